#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// The panel that adds the selected notes to a folder or makes a folder
// holding them. The folder navigation subsystem implements it; a build
// without it never opens the panel.
//
// Main thread only; members never throw.
class NoteFolderCoordinator {
 public:
  virtual ~NoteFolderCoordinator() = default;

  virtual void start() = 0;
  // The panel's "NOTE_FOLDER_" commands.
  virtual void handle(const std::string& action, const nlohmann::json& payload) = 0;
  virtual bool hasPending() const = 0;
  // None once ended or not authorised.
  virtual std::optional<nlohmann::json> snapshot() const = 0;
  virtual void invalidate() = 0;
  // The user tried to leave while the panel is open: says why they cannot.
  virtual void departureBlocked() = 0;

  std::function<void()> onChange;
  std::function<void()> onClose;
  // "ADD" or "CREATE" and the folder id, once the service acknowledged it.
  std::function<void(const std::string& kind, const std::string& folderID)> onMutation;
};

}  // namespace norvale
