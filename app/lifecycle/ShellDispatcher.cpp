#include "app/lifecycle/ShellDispatcher.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "app/lifecycle/DispatchLists.h"
#include "base/bridge/ShellCommand.h"
#include "base/check/Verify.h"
#include "base/log/Log.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/folders/navigation/FolderNavigationWire.h"
#include "features/folders/navigation/NoteFolderWire.h"
#include "features/folders/rules/FolderWire.h"
#include "features/home/flows/DispatchContext.h"
#include "features/home/rules/HomeListCommands.h"
#include "features/home/rules/NoteTrashWire.h"
#include "features/settings/rules/OpenSettingsPayload.h"

namespace norvale {

namespace {

constexpr log::Domain kShellLogDomain = log::Domain::shell;

int stepNumber(DispatchStep step) {
  return static_cast<int>(step);
}

bool folderDocumentAction(std::string_view action) {
  return FolderFilesWire::actions().contains(action) ||
         FolderFilesWire::textActions().contains(action);
}

// Step 19's rows after the folder chat departure: the folders pane's own
// actions, except the folder opening pair, which comes before it.
bool afterDepartureDeferral(const ShellActionRow& row) {
  return row.step == DispatchStep::setRouting && FolderWire::actions().contains(row.action) &&
         !DispatchLists::folderOpening(row.action);
}

}  // namespace

ShellDispatcher::ShellDispatcher(DispatchContext& context) : context_(context) {}

void ShellDispatcher::bind(std::string_view action, ActionHandler handler) {
  const ShellActionRow* row = ShellActionTable::find(action);
  VERIFY(row != nullptr);
  VERIFY(row->kind == RowKind::real);
  VERIFY(handler);
  const bool inserted = handlers_.emplace(std::string(action), std::move(handler)).second;
  VERIFY(inserted);
}

void ShellDispatcher::bindAfterSignedInGate(std::string_view action, ActionHandler handler) {
  VERIFY(ShellActionTable::find(action) != nullptr);
  VERIFY(handler);
  const bool inserted = afterGate_.emplace(std::string(action), std::move(handler)).second;
  VERIFY(inserted);
}

bool ShellDispatcher::everyRealRowBound() const {
  return unboundRealRows().empty();
}

std::vector<std::string_view> ShellDispatcher::unboundRealRows() const {
  std::vector<std::string_view> unbound;
  for (const ShellActionRow& row : ShellActionTable::rows()) {
    if (row.kind == RowKind::real && !handlers_.contains(row.action)) unbound.push_back(row.action);
  }
  return unbound;
}

DispatchResult ShellDispatcher::publishAt(int step, std::optional<RowKind> kind) {
  context_.publish();
  return {DispatchOutcome::published, step, kind};
}

// Runs a row's clause. Publishes at the row's step unless the clause sends
// the command on down the order (`continueDown`).
DispatchResult ShellDispatcher::runRow(const ShellActionRow& row, const ShellCommand& command,
                                       bool popupOnly, bool* continueDown) {
  *continueDown = false;
  const int step = stepNumber(row.step);
  switch (row.kind) {
    case RowKind::publishOnly:
      break;
    case RowKind::real: {
      const auto handler = handlers_.find(row.action);
      if (handler == handlers_.end()) {
        // An unbound real row is a wiring fault of the application; it
        // changes nothing rather than stopping the run.
        if (logged_.emplace(std::string(row.action)).second) {
          log::error(kShellLogDomain,
                     std::string("shell action ") + std::string(row.action) + " has no handler");
        }
        break;
      }
      try {
        if (handler->second(command, popupOnly) == HandlerResult::continueDown) {
          *continueDown = true;
          return {DispatchOutcome::published, step, row.kind};
        }
      } catch (...) {
        log::caught(kShellLogDomain, std::string("handling ") + command.action(),
                    std::current_exception());
      }
      break;
    }
  }
  return publishAt(step, row.kind);
}

DispatchResult ShellDispatcher::dispatch(const ShellCommand& command,
                                         bool folderNavigationPopupOnly) {
  const std::string& action = command.action();
  const nlohmann::json& payload = command.payload();

  // 1. Guides first.
  if (context_.guidePresented()) return {DispatchOutcome::dropped, 1, std::nullopt};
  // 2, 3. The context, then a stale command only republishes.
  context_.refreshShellContext();
  if (command.contextEpoch() != context_.shellContextEpoch()) {
    context_.publish();
    return {DispatchOutcome::republishedStale, 3, std::nullopt};
  }
  // 4.
  const bool chatLayout = DispatchLists::chatLayout(action);
  if (!chatLayout) context_.cancelActivityStart();
  // 5.
  if (context_.noteFolderOpening()) return {DispatchOutcome::dropped, 5, std::nullopt};
  // 6, 7. An open panel takes its own non-opening actions and swallows the rest.
  if (!chatLayout) {
    DispatchContext::Panel trash = context_.trashPanel();
    if (trash.open) {
      if (NoteTrashWire::actions().contains(action) && !NoteTrashWire::opening().contains(action) &&
          trash.handle) {
        trash.handle(action, payload);
      }
      return {DispatchOutcome::panelRouted, 6, std::nullopt};
    }
    DispatchContext::Panel folder = context_.noteFolderPanel();
    if (folder.open) {
      if (NoteFolderWire::actions().contains(action) &&
          !NoteFolderWire::opening().contains(action) && folder.handle) {
        folder.handle(action, payload);
      }
      return {DispatchOutcome::panelRouted, 7, std::nullopt};
    }
  }
  // 8.
  if (!context_.available()) return {DispatchOutcome::dropped, 8, std::nullopt};
  // 9. A folders screen that cannot be left answers with its own feedback.
  if (!chatLayout) {
    DispatchContext::FoldersLock lock = context_.foldersLock();
    if (lock.onFolders) {
      if (lock.filesCannotLeave && !folderDocumentAction(action)) {
        context_.filesDepartureBlocked();
        return {DispatchOutcome::departureBlocked, 9, std::nullopt};
      }
      if (lock.foldersCannotLeave && !folderDocumentAction(action) &&
          !FolderWire::actions().contains(action) &&
          !FolderNavigationWire::actions().contains(action)) {
        if (!context_.giveUpFolderChange()) {
          context_.foldersDepartureBlocked();
          return {DispatchOutcome::departureBlocked, 9, std::nullopt};
        }
        // Given up after its question, whose alert advanced the context: the
        // confirmed command runs again from the top in the context now
        // (a later replay of it, as a deferred departure, stays current).
        context_.refreshShellContext();
        return dispatch(command.confirmedIn(context_.shellContextEpoch()),
                        folderNavigationPopupOnly);
      }
    }
  }
  // 10. While a recipe editor is open or opening only four actions act.
  {
    DispatchContext::RecipeEditorMode mode = context_.recipeEditorMode();
    if (mode.active) {
      if (action == "VIEW") {
        const std::optional<ListViewPayload> view = ListViewPayload::read(payload);
        if (mode.onRecipes && view) {
          context_.leaveRecipesToList(std::string(wireName(view->view)));
          return {DispatchOutcome::recipeEditorRouted, 10, std::nullopt};
        }
      } else if (action == "CLOSE_RECIPES") {
        context_.leaveRecipesToEntry();
        return {DispatchOutcome::recipeEditorRouted, 10, std::nullopt};
      } else if (action == "HOME") {
        context_.leaveRecipesToList("ALL");
        return {DispatchOutcome::recipeEditorRouted, 10, std::nullopt};
      } else if (action == "OPEN_SETTINGS") {
        if (const std::optional<OpenSettingsPayload> open = OpenSettingsPayload::read(payload)) {
          context_.openSettingsSection(open->section);
          return {DispatchOutcome::recipeEditorRouted, 10, std::nullopt};
        }
      }
      return {DispatchOutcome::dropped, 10, std::nullopt};
    }
  }
  // 11.
  if (context_.recordingPanelBlocks()) return {DispatchOutcome::dropped, 11, std::nullopt};

  // From here on every path publishes exactly once.
  const ShellActionRow* row = ShellActionTable::find(action);
  if (row == nullptr) return publishAt(21, std::nullopt);
  // A row's clause runs at most once; a clause whose preconditions failed
  // sends the command on down the order, where the remaining gates still
  // apply and step 21 publishes.
  std::optional<RowKind> reached;
  const auto clause = [&](bool applies) -> std::optional<DispatchResult> {
    if (!applies || reached) return std::nullopt;
    reached = row->kind;
    bool continueDown = false;
    DispatchResult result = runRow(*row, command, folderNavigationPopupOnly, &continueDown);
    if (continueDown) return std::nullopt;
    return result;
  };

  // 12, 13. Local backend and recovery, with or without a session.
  if (auto r =
          clause(row->step == DispatchStep::localBackend || row->step == DispatchStep::recovery)) {
    return *r;
  }
  // 14.
  if (DispatchLists::audioCloseNotice(action) && context_.audioCloseNoticeApplies()) {
    context_.showAudioCloseNotice();
    return publishAt(14, reached);
  }
  // 15.
  if (auto r = clause(row->step == DispatchStep::settingsOpenClose)) return *r;
  // 16.
  if (context_.settingsOpen() && !DispatchLists::settingsActions().contains(action)) {
    return publishAt(16, reached);
  }
  // 17.
  if (auto r = clause(row->step == DispatchStep::beforeSignedInGate)) return *r;
  // 18.
  if (!context_.sessionUsable()) return publishAt(18, reached);
  // 19. Set routing, the folder chat departure among it.
  if (auto r = clause(row->step == DispatchStep::setRouting && !afterDepartureDeferral(*row))) {
    return *r;
  }
  const bool mineScope = row->has(Trait::departsFolderChatWhenMine) && context_.chatScopeIsMine();
  if (DispatchLists::departureDeferral(action, mineScope) &&
      context_.deferFolderChatDeparture(command)) {
    context_.publish();
    return {DispatchOutcome::deferred, 19, reached};
  }
  if (auto r = clause(row->step == DispatchStep::setRouting && afterDepartureDeferral(*row))) {
    return *r;
  }
  // 20. Named actions, the second sign-out clause last of them.
  if (auto r = clause(row->step == DispatchStep::named)) return *r;
  const auto afterGate = afterGate_.find(action);
  if (afterGate != afterGate_.end()) {
    try {
      afterGate->second(command, folderNavigationPopupOnly);
    } catch (...) {
      log::caught(kShellLogDomain, std::string("handling ") + action, std::current_exception());
    }
    return publishAt(20, row->kind);
  }
  // 21.
  if (auto r = clause(row->step == DispatchStep::other)) return *r;
  return publishAt(21, reached);
}

}  // namespace norvale
