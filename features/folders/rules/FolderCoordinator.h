#pragma once

#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "features/folders/rules/FolderChatContext.h"
#include "features/folders/rules/FolderCommands.h"
#include "features/folders/rules/FolderNavigationCurrent.h"

namespace norvale {

// The folders screen as the home list, the chat and the navigation use it:
// which folder is shown, whether the screen may be left, its state for the
// shell page, and showing or ending it. FolderPaneCoordinator implements
// it.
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
  virtual std::optional<std::string> openingTarget(const FolderCommand& command) const = 0;
  // Carries out a folder, hierarchy or deletion command of the shell page;
  // one that does not fit the pane's state is ignored without a trace.
  virtual void handle(const FolderCommand& command) = 0;
  // The user tried to leave while canLeave() was false: says why.
  virtual void departureBlocked() = 0;
  // A folder entry the application ran for the pane failed with `error`.
  virtual void navigationOpenFailed(std::exception_ptr error) = 0;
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
  // That folder as the folder navigation attaches to it.
  virtual std::optional<FolderNavigationCurrent> navigationCurrentRecord() const = 0;
};

}  // namespace norvale
