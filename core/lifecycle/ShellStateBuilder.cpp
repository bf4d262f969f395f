/*
 * Assembles the shell page's JSON state from one set of inputs. deriveListValues first works out
 * the list values that depend on several inputs at once; buildShellState then writes them beside
 * the rest and puts null where a part does not apply to the current screen. Nothing is kept
 * between calls.
 */
#include "core/lifecycle/ShellStateBuilder.h"

namespace norvale {

namespace {

constexpr const char* kChatRetryMessage = "チャットを読み込めませんでした。再試行してください。";

}  // namespace

ListDerivation deriveListValues(const std::string& screen, const std::string& view,
                                const ListInputs& list) {
  ListDerivation derived;
  // While the ALL view reloads, the retained pages keep offering more.
  derived.hasMore = list.cursorPresent || (list.listBusy && view == "ALL" && !list.homeDenied &&
                                           list.retainedCursorPresent);
  // A failed home chat counts only on the ALL list, so it does not disturb the status of another
  // screen or view.
  const bool homeChatFailed =
      screen == "LIST" && view == "ALL" && list.homeChatFailedBindingPresent;
  derived.listCanRetryLoad = list.listCanRetryLoad || list.mineChatFailure || homeChatFailed;
  // The list's own failure keeps its own text. If it and a chat failure are both set,
  // listStatusText is shown; the chat message appears only when the chat alone is the reason to
  // retry.
  derived.listStatus = !list.listCanRetryLoad && (list.mineChatFailure || homeChatFailed)
                           ? kChatRetryMessage
                           : list.listStatusText;
  return derived;
}

nlohmann::json buildShellState(const ShellStateInputs& in) {
  using nlohmann::json;
  const ListDerivation list = deriveListValues(in.shellScreen, in.view, in.list);
  // Open settings take precedence over the shell screen, whose value may still be FOLDERS
  // underneath.
  const bool onFolders = !in.settingsOpen && in.shellScreen == "FOLDERS";
  // The meeting may be absent or of the wrong shape, and anything but a boolean true leaves this
  // off. The type test must come before get<bool>(), which throws on a value that is not a
  // boolean.
  bool canManage = false;
  if (in.meeting != nullptr && in.meeting->is_object()) {
    const auto value = in.meeting->find("can_manage");
    canManage = value != in.meeting->end() && value->is_boolean() && value->get<bool>();
  }
  json state = json::object();
  state["localBackend"] = in.localBackend;
  state["connectionState"] = in.connectionState;
  state["noteRecoveryState"] = in.noteRecoveryState;
  state["noteSelection"] = in.noteSelection;
  state["noteFolderAction"] = in.noteFolderAction;
  state["noteTrashAction"] = in.noteTrashAction;
  state["loginAvailability"] = in.loginAvailability;
  state["folderNavigationState"] = in.folderNavigationState;
  // The folder state also needs `active`, while folderFiles depends on the screen alone. Wrapping
  // the null in json gives both arms of the conditional one type.
  state["folderState"] = onFolders && in.active ? in.folderState : json(nullptr);
  state["mineChatSlot"] = in.mineChatSlot;
  state["folderFiles"] = onFolders ? in.folderFiles : json(nullptr);
  state["recipeState"] = in.settingsOpen ? json(nullptr) : in.recipeState;
  state["recording"] = in.recording;
  state["startup"] = in.startup;
  state["settings"] = in.settings;
  state["search"] = in.search;
  state["calendar"] = in.calendar;
  // An account that is still set while `active` is false is not sent.
  state["account"] = in.active && in.account ? *in.account : json(nullptr);
  state["contextEpoch"] = in.contextEpoch;
  state["screen"] = in.settingsOpen ? "SETTINGS" : in.shellScreen;
  state["view"] = in.view;
  state["meetings"] = in.meetings;
  state["loading"] = in.list.listBusy;
  // A missing optional is written as null, so the key is present either way.
  state["homeCacheKey"] = in.homeCacheKey ? json(*in.homeCacheKey) : json(nullptr);
  state["listHasLoaded"] = in.list.listHasLoaded;
  state["hasMore"] = list.hasMore;
  state["listLoadFailed"] = in.list.listLoadFailed;
  state["listCanRetryLoad"] = list.listCanRetryLoad;
  state["listStatus"] = list.listStatus;
  state["sessionStatus"] = in.sessionStatus;
  state["noteTitle"] = in.noteTitle ? *in.noteTitle : json(nullptr);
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
