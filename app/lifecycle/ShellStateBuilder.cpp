/*
 * Builds the shell page's state as one JSON object, put together from groups of keys.
 * buildShellState takes the inputs by value and lends that one object to shellStateGroup for each
 * group in turn, merging the results. Many groups move their values out of the inputs, so a group
 * can be built only once from the same inputs; a second build would read moved-from values. The
 * list group first derives its paging and retry values from several inputs.
 */
#include "app/lifecycle/ShellStateBuilder.h"

#include <utility>

namespace norvale {

namespace {

constexpr const char* kChatRetryMessage = "チャットを読み込めませんでした。再試行してください。";

}  // namespace

ListDerivation deriveListValues(ShellScreen screen, HomeListView view, const ListInputs& list) {
  ListDerivation derived;
  // While the ALL view reloads, the retained pages keep offering more.
  derived.hasMore = list.cursorPresent || (list.listBusy && view == HomeListView::all &&
                                           !list.homeDenied && list.retainedCursorPresent);
  // A failed home chat counts only on the list screen in the ALL view, while mineChatFailure
  // counts on every screen and view.
  const bool homeChatFailed =
      screen == ShellScreen::list && view == HomeListView::all && list.homeChatFailedBindingPresent;
  derived.listCanRetryLoad = list.listCanRetryLoad || list.mineChatFailure || homeChatFailed;
  // The list's own failure keeps its text: with listCanRetryLoad and mineChatFailure both true,
  // listStatusText is shown. The chat message appears only when a chat failure alone is the reason
  // for the retry.
  derived.listStatus = !list.listCanRetryLoad && (list.mineChatFailure || homeChatFailed)
                           ? kChatRetryMessage
                           : list.listStatusText;
  return derived;
}

// Null, a non-object, a missing key and a value of another type, such as 1 or "true", all give
// false. The type is checked first because get<bool> throws on a non-boolean.
bool meetingCanManage(const nlohmann::json* meeting) {
  if (meeting == nullptr || !meeting->is_object()) return false;
  const auto value = meeting->find("can_manage");
  return value != meeting->end() && value->is_boolean() && value->get<bool>();
}

// The keys of a group don't depend on the inputs: a value that is absent or doesn't apply goes out
// as null, not as a missing key.
nlohmann::json shellStateGroup(ShellStateGroup group, ShellStateInputs& in) {
  using nlohmann::json;
  // Open settings hide the folders screen: the frame group then reports "SETTINGS", and both
  // folder slots below are null even if shellScreen is folders.
  const bool onFolders = !in.settingsOpen && in.shellScreen == ShellScreen::folders;
  json state = json::object();
  switch (group) {
    case ShellStateGroup::frame:
      state["contextEpoch"] = in.contextEpoch;
      state["screen"] =
          in.settingsOpen ? std::string("SETTINGS") : std::string(rawValue(in.shellScreen));
      state["fixtureMode"] = in.fixtureMode;
      state["active"] = in.active;
      break;
    case ShellStateGroup::list: {
      const ListDerivation list = deriveListValues(in.shellScreen, in.view, in.list);
      state["view"] = wireName(in.view);
      state["loading"] = in.list.listBusy;
      state["homeCacheKey"] = in.homeCacheKey ? json(*in.homeCacheKey) : json(nullptr);
      state["listHasLoaded"] = in.list.listHasLoaded;
      state["hasMore"] = list.hasMore;
      state["listLoadFailed"] = in.list.listLoadFailed;
      state["listCanRetryLoad"] = list.listCanRetryLoad;
      state["listStatus"] = list.listStatus;
      break;
    }
    case ShellStateGroup::note:
      state["noteTitle"] = in.noteTitle ? std::move(*in.noteTitle) : json(nullptr);
      state["status"] = in.status;
      state["title"] = in.title;
      state["metadata"] = in.metadataButtonTitle ? *in.metadataButtonTitle : "日時・参加者";
      state["kind"] = std::string(rawValue(in.loadedKind));
      state["canManage"] = meetingCanManage(in.meeting);
      break;
    case ShellStateGroup::account:
      state["account"] = in.active && in.account ? std::move(*in.account) : json(nullptr);
      state["sessionStatus"] = in.sessionStatus;
      state["loginAvailability"] = std::move(in.loginAvailability);
      break;
    case ShellStateGroup::notices:
      state["localBackend"] = std::move(in.localBackend);
      state["connectionState"] = std::move(in.connectionState);
      state["noteRecoveryState"] = std::move(in.noteRecoveryState);
      break;
    case ShellStateGroup::homePanes:
      state["noteFolderAction"] = std::move(in.noteFolderAction);
      state["noteTrashAction"] = std::move(in.noteTrashAction);
      state["mineChatSlot"] = std::move(in.mineChatSlot);
      break;
    case ShellStateGroup::recording:
      state["recording"] = std::move(in.recording);
      break;
    case ShellStateGroup::recipes:
      state["recipeState"] = in.settingsOpen ? json(nullptr) : std::move(in.recipeState);
      break;
    case ShellStateGroup::startup:
      state["startup"] = std::move(in.startup);
      break;
    case ShellStateGroup::search:
      state["search"] = std::move(in.search);
      break;
    case ShellStateGroup::ownSlots:
      state["noteSelection"] = std::move(in.noteSelection);
      state["folderNavigationState"] = std::move(in.folderNavigationState);
      // Needs an active session state as well as the folders screen, while folderFiles needs the
      // screen alone.
      state["folderState"] = onFolders && in.active ? std::move(in.folderState) : json(nullptr);
      state["folderFiles"] = onFolders ? std::move(in.folderFiles) : json(nullptr);
      state["settings"] = std::move(in.settings);
      state["calendar"] = std::move(in.calendar);
      state["meetings"] = std::move(in.meetings);
      break;
  }
  return state;
}

nlohmann::json buildShellState(ShellStateInputs in) {
  nlohmann::json state = nlohmann::json::object();
  // update overwrites an equal key, so two groups must not share a key name, or the later one
  // would win.
  for (const ShellStateGroup group : kShellStateGroups) state.update(shellStateGroup(group, in));
  return state;
}

}  // namespace norvale
