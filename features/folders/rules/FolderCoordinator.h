// Not built yet: an interface with no implementation until the folders screen is built.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/folders/rules/FolderChatContext.h"

namespace norvale {

// The folders screen as the home list, the chat and the navigation use it:
// which folder is shown, whether the screen may be left, its state for the
// shell page, and showing or ending it. The folders subsystem implements it;
// a build without the folders screen has none.
//
// Main thread only; members never throw.
class FolderCoordinator {
 public:
  virtual ~FolderCoordinator() = default;

  // The folder shown as a chat scope, or none.
  virtual std::optional<FolderChatContext> chatContext() const = 0;
  // False while a folder save is pending or a folder dialog is open.
  virtual bool canLeave() const = 0;
  virtual bool hasPendingOperation() const = 0;
  // Keys read here: "loading", "notesLoading", "modal", "notes",
  // "currentID", "revision".
  virtual nlohmann::json snapshot() const = 0;
  // The folder an "OPEN_FOLDER" or "FOLDER_BREADCRUMB" command opens.
  virtual std::optional<std::string> openingTarget(const nlohmann::json& command) const = 0;
  virtual void show() = 0;
  virtual void showList() = 0;
  virtual void hide() = 0;
  // Ends the coordinator for good.
  virtual void invalidate() = 0;

  // Entering a folder in two steps: the folder is read from the service
  // (throws on refusal) and then made the shown one; both stop with the
  // session's "ended" failure once `isCurrent` fails.
  virtual Task<nlohmann::json> prepareNavigationTarget(std::string folderID, bool requirePrivate,
                                                       std::function<bool()> isCurrent) = 0;
  virtual Task<void> commitNavigationTarget(nlohmann::json receipt,
                                            std::function<bool()> isCurrent) = 0;
  virtual void finishNavigationCommit() = 0;
  // The folder the folders screen stands in; none at the top.
  virtual std::optional<std::string> navigationCurrent() const = 0;
};

}  // namespace norvale
