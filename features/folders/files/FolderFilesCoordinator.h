// Not built yet: an interface with no implementation until folder documents are built.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// A folder's documents as the chat and the navigation use them. The folder
// documents subsystem implements it.
//
// Main thread only; members never throw.
class FolderFilesCoordinator {
 public:
  virtual ~FolderFilesCoordinator() = default;

  virtual std::string folderID() const = 0;
  // Whether the folder has read documents; none while unknown.
  virtual std::optional<bool> hasAvailableSources() const = 0;
  virtual bool hasModal() const = 0;
  // The documents chosen to go with the folder chat.
  virtual std::vector<std::string> documentSelection() const = 0;
  // Key read here: "tab".
  virtual nlohmann::json snapshot() const = 0;
  virtual void invalidate() = 0;
};

}  // namespace norvale
