#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// What the open folder's note list asks of the folders pane it belongs to.
// Main thread only.
class FolderOpenNotesHost {
 public:
  virtual ~FolderOpenNotesHost() = default;

  // The pane is live, signed in and shown.
  virtual bool active() const = 0;
  // The pane's epoch: a read begun under another one is stale.
  virtual std::int64_t epoch() const = 0;
  // The folder the pane has open, if any.
  virtual std::optional<std::string> openFolder() const = 0;
  // The open folder's row as the pane shows it; null when it shows none.
  virtual const nlohmann::json* openFolderRow() const = 0;
  // The list changed: the pane publishes its state (the chat reads the
  // folder's context from it).
  virtual void publish() = 0;
  // A read failed: the pane shows `message`.
  virtual void showFailure(std::string message) = 0;
};

}  // namespace norvale
