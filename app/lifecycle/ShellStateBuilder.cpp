#include "app/lifecycle/ShellStateBuilder.h"

#include <utility>

namespace norvale {

namespace {

constexpr const char* kChatRetryMessage = "チャットを読み込めませんでした。再試行してください。";

}  // namespace

ListDerivation deriveListValues(ShellScreen screen, const std::string& view,
                                const ListInputs& list) {
  ListDerivation derived;
  // While the ALL view reloads, the retained pages keep offering more.
  derived.hasMore = list.cursorPresent || (list.listBusy && view == "ALL" && !list.homeDenied &&
                                           list.retainedCursorPresent);
  const bool homeChatFailed =
      screen == ShellScreen::list && view == "ALL" && list.homeChatFailedBindingPresent;
  derived.listCanRetryLoad = list.listCanRetryLoad || list.mineChatFailure || homeChatFailed;
  derived.listStatus = !list.listCanRetryLoad && (list.mineChatFailure || homeChatFailed)
                           ? kChatRetryMessage
                           : list.listStatusText;
  return derived;
}

nlohmann::json buildShellState(ShellStateInputs in) {
  using nlohmann::json;
  const ListDerivation list = deriveListValues(in.shellScreen, in.view, in.list);
  const bool onFolders = !in.settingsOpen && in.shellScreen == ShellScreen::folders;
  bool canManage = false;
  if (in.meeting != nullptr && in.meeting->is_object()) {
    const auto value = in.meeting->find("can_manage");
    canManage = value != in.meeting->end() && value->is_boolean() && value->get<bool>();
  }
  json state = json::object();
  state["localBackend"] = std::move(in.localBackend);
  state["connectionState"] = std::move(in.connectionState);
  state["noteRecoveryState"] = std::move(in.noteRecoveryState);
  state["noteSelection"] = std::move(in.noteSelection);
  state["noteFolderAction"] = std::move(in.noteFolderAction);
  state["noteTrashAction"] = std::move(in.noteTrashAction);
  state["loginAvailability"] = std::move(in.loginAvailability);
  state["folderNavigationState"] = std::move(in.folderNavigationState);
  state["folderState"] = onFolders && in.active ? std::move(in.folderState) : json(nullptr);
  state["mineChatSlot"] = std::move(in.mineChatSlot);
  state["folderFiles"] = onFolders ? std::move(in.folderFiles) : json(nullptr);
  state["recipeState"] = in.settingsOpen ? json(nullptr) : std::move(in.recipeState);
  state["recording"] = std::move(in.recording);
  state["startup"] = std::move(in.startup);
  state["settings"] = std::move(in.settings);
  state["search"] = std::move(in.search);
  state["calendar"] = std::move(in.calendar);
  state["account"] = in.active && in.account ? std::move(*in.account) : json(nullptr);
  state["contextEpoch"] = in.contextEpoch;
  state["screen"] =
      in.settingsOpen ? std::string("SETTINGS") : std::string(rawValue(in.shellScreen));
  state["view"] = in.view;
  state["meetings"] = std::move(in.meetings);
  state["loading"] = in.list.listBusy;
  state["homeCacheKey"] = in.homeCacheKey ? json(*in.homeCacheKey) : json(nullptr);
  state["listHasLoaded"] = in.list.listHasLoaded;
  state["hasMore"] = list.hasMore;
  state["listLoadFailed"] = in.list.listLoadFailed;
  state["listCanRetryLoad"] = list.listCanRetryLoad;
  state["listStatus"] = list.listStatus;
  state["sessionStatus"] = in.sessionStatus;
  state["noteTitle"] = in.noteTitle ? std::move(*in.noteTitle) : json(nullptr);
  state["status"] = in.status;
  state["title"] = in.title;
  state["metadata"] = in.metadataButtonTitle ? *in.metadataButtonTitle : "日時・参加者";
  state["kind"] = in.loadedKind;
  state["canManage"] = canManage;
  state["fixtureMode"] = in.fixtureMode;
  state["active"] = in.active;
  return state;
}

}  // namespace norvale
