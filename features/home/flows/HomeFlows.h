#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/async/Task.h"
#include "base/bridge/ShellPayload.h"
#include "features/home/flows/DispatchContext.h"
#include "features/home/flows/HomeState.h"
#include "features/home/flows/SearchSession.h"
#include "features/home/rules/HomeCacheLifetime.h"

namespace norvale {

class ChatCoordinator;
class ChatHost;
class SelectedNoteSelection;
struct FolderChatLayoutPayload;
class ShellCommand;

// What the application lifecycle asks of the home list, its panels, the home
// and note chats and the search factory. Main thread only; nothing is
// thrown.
//
// The home list's state and the search inputs kept with it are the
// implementation's own: others read them through homeState() and change
// them only by the named steps below, which every implementation shares.
class HomeFlows {
 public:
  virtual ~HomeFlows() = default;

  // --- the home state ---
  virtual const HomeState& homeState() const = 0;
  // The search results screen's conditions, each as the page or a way back
  // chose it.
  void setSearchFilter(SearchFilter filter) { ownHomeState().searchFilter = filter; }
  void setSearchDateFilter(SearchDateFilter filter) {
    ownHomeState().searchDateFilter = std::move(filter);
  }
  void setSearchScope(SearchFolderScope scope) { ownHomeState().searchScope = std::move(scope); }
  void setSearchSourceKind(SearchSourceKind kind) { ownHomeState().searchSourceKind = kind; }
  // Whether the open note goes back to the results it was opened from.
  void setSearchCanReturn(bool canReturn) { ownHomeState().searchCanReturn = canReturn; }
  // The query the results screen shows; a new one has no note to go back
  // from.
  void commitSearchQuery(std::string query) {
    HomeState& home = ownHomeState();
    home.searchCommittedQuery = std::move(query);
    home.searchCanReturn = false;
  }
  // Keeps the search coordinator made for `binding`.
  void bindSearch(std::unique_ptr<SearchSession> coordinator, std::string binding) {
    HomeState& home = ownHomeState();
    home.searchCoordinator = std::move(coordinator);
    home.searchBinding = std::move(binding);
  }
  // Hands the search coordinator over (for its caller to close) and forgets
  // its binding.
  std::unique_ptr<SearchSession> releaseSearch() {
    HomeState& home = ownHomeState();
    home.searchBinding.clear();
    return std::move(home.searchCoordinator);
  }
  // The signed-in memory of the home list goes: the kept list and chat, and
  // the cache's owner (kept as denied when `denied`, so the same owner is
  // not shown the list again).
  void forgetHomeMemory(bool denied) {
    HomeState& home = ownHomeState();
    if (denied) {
      home.homeLifetime.owner = currentHomeOwner();
      home.homeLifetime.denied = true;
      home.homeLifetime.key.reset();
    } else {
      home.homeLifetime = HomeCacheLifetime{};
    }
    discardRetainedHomeChat();
    home.retainedHomePages.reset();
    home.setListHasLoaded(false);
  }
  // A renamed note shows its new title in the list and the kept list, and
  // the list is read again so it shows what the service now holds.
  void showRenamedNote(const nlohmann::json& record) {
    HomeState& home = ownHomeState();
    home.pages.updateVisibleTitle(record);
    if (home.retainedHomePages) home.retainedHomePages->updateVisibleTitle(record);
    abandonListRead();
    home.setListBusy(false);
    refreshList();
  }
  // A list read under way lands nowhere.
  void abandonListRead() { ownHomeState().listReadToken.reset(); }
  void setListStatus(std::string text) { ownHomeState().setListStatus(std::move(text)); }

  virtual void refreshList() = 0;
  // The timed re-read of the home list: as refreshList, but the list is not
  // shown busy, and rows read as they are shown change nothing.
  virtual void recheckList() = 0;
  virtual void updateHomeChat() = 0;
  // Binds the home cache to the current home owner (every publication).
  virtual void synchronizeHomeOwner() = 0;
  virtual void refreshNoteSelection() = 0;
  virtual void bindNoteRewriteToCurrentChat() = 0;
  virtual void closeNoteRewriteReview() = 0;
  virtual void closeChat(bool forget) = 0;
  // The chat pane shown now and its coordinator (the note's or the home's),
  // or none; a build without the chat shows none.
  virtual std::pair<std::shared_ptr<ChatHost>, std::shared_ptr<ChatCoordinator>> shownChat() = 0;
  // Empties the home list (`view` none keeps the view).
  virtual void clearMeetingList(std::optional<HomeListView> view, bool homeDenied) = 0;
  // True when an open folder chat took the command; it dispatches it again
  // through `resume` once settled.
  virtual bool deferFolderChatDeparture(const ShellCommand& command,
                                        std::function<void()> resume) = 0;
  // The same for the own-notes chat alone (opening the recipes screen); a
  // build without the chat has none to settle.
  virtual bool deferMineChatDeparture(std::function<void()> resume) = 0;
  // A folder navigation's return leaves the inline folder or mine chat:
  // the chat hands over its draft and closes, then `commit` navigates; true
  // only when it ran and landed. A build without the chat just commits.
  virtual Task<bool> settleFolderChatReturn(std::function<bool()> isCurrent,
                                            std::function<bool()> commit) = 0;
  virtual void invalidateFolders() = 0;
  virtual void goHome() = 0;
  // Closes the chat over the selected notes; `after` runs once it closed.
  virtual void closeSelectedChat(std::function<void()> after,
                                 std::function<void(bool closed)> completion) = 0;
  // Closes an open note folder or trash panel that has no snapshot.
  virtual void invalidateNoteFolderAction() = 0;

  // The trash and note-folder panels, for the dispatch frame.
  virtual DispatchContext::Panel trashPanel() = 0;
  virtual DispatchContext::Panel noteFolderPanel() = 0;
  virtual void noteFolderDepartureBlocked() = 0;
  virtual void noteTrashDepartureBlocked() = 0;

  // Slot sources: none where the shell falls back to null.
  virtual std::optional<nlohmann::json> noteSelectionSnapshot() = 0;
  // Equal stamps mean equal note selection snapshots; cheap to read.
  virtual std::string noteSelectionStamp() = 0;
  // Equal stamps mean equal rows of the snapshot; empty when it has none to
  // keep. The snapshot without its rows, for a publication that keeps them.
  virtual std::string noteSelectionRowsStamp() = 0;
  virtual std::optional<nlohmann::json> noteSelectionWithoutRows() = 0;
  virtual std::optional<nlohmann::json> noteFolderActionSnapshot() = 0;
  virtual std::optional<nlohmann::json> noteTrashActionSnapshot() = 0;
  virtual std::optional<nlohmann::json> mineChatSlot() = 0;
  // Binds the open folder's chat on the folders screen and closes it off
  // it; a build without the chat has none.
  virtual void updateFolderChat() = 0;
  // The folders screen's chat slot (null: no chat shows); none where the
  // folder state has no chat member.
  virtual std::optional<nlohmann::json> folderChatSlot() = 0;
  // Hands the open note's chat the recording notes (none when `noteID` is
  // not the chat's note); true when that chat shows them on screen, so the
  // shell's footer need not. A build without the chat shows none.
  virtual bool showChatRecordingNotes(const std::optional<nlohmann::json>& notes,
                                      const std::optional<std::string>& noteID) = 0;
  // Whether the failed MINE chat binding is the current client's.
  virtual bool mineChatFailureCurrent() = 0;

  // A search coordinator for the current context; none when search is not
  // available.
  virtual std::unique_ptr<SearchSession> makeSearch(SearchSessionParameters parameters) = 0;
  // The owner of the signed-in, operational, non-terminating application.
  virtual std::optional<HomeCacheOwner> currentHomeOwner() = 0;
  virtual void discardRetainedHomeChat() = 0;
  // Drops the home multi-note selection.
  virtual void invalidateSelection() = 0;

  // --- the shell's home list commands ---
  // Selects `view` for the list and reloads it.
  virtual void selectView(HomeListView view) = 0;
  // Reads the next page of the list shown.
  virtual void moreMeetings() = 0;
  // A command of the multi-note selection other than opening the selected
  // chat: `change` is applied to the selection once it holds the rows shown
  // now.
  virtual void changeSelection(const std::function<void(SelectedNoteSelection&)>& change) = 0;
  // "TRASH_SELECTED_NOTES": opens the trash panel on the selection at these
  // counters.
  virtual void trashSelectedNotes(const EpochRevisionPayload& selection) = 0;
  // "RESTORE_NOTE": opens the restore panel on one trashed note of the trash
  // view.
  virtual void restoreTrashedNote(const IDPayload& note) = 0;
  // "ADD_SELECTED_TO_FOLDER" (create false) or "CREATE_SELECTED_FOLDER".
  virtual void openNoteFolderAction(const EpochRevisionPayload& selection, bool create) = 0;

  // --- the chat pane's commands ---
  // "CHAT": the open note's chat, or the home chat on the home list.
  virtual void showChat() = 0;
  // "HOME_CHAT_LAYOUT": the shell page's layout of the home chat area.
  virtual void homeChatLayout(bool sidebar, bool obscured) = 0;
  // "FOLDER_CHAT_LAYOUT": the shell page laid out the inline chat's slot.
  virtual void folderChatLayout(const FolderChatLayoutPayload& layout) = 0;
  // "OPEN_SELECTED_CHAT": a chat over the selection the payload names.
  virtual void openSelectedChat(const EpochRevisionPayload& selection) = 0;
  // A navigation the chat over the selected notes stands in the way of:
  // true when the chat took it over (it runs `navigation` once it closed).
  virtual bool deferSelectedChatNavigation(std::function<void()> navigation) = 0;
  // The chat over the selected notes is entering, shown, closing or
  // returning: it owns where the window goes.
  virtual bool selectedChatOwnsNavigation() = 0;
  // The list was reloaded on the user's request: chats that failed to open
  // may be tried again.
  virtual void clearChatFailures() = 0;
  // A new client or an ended session: every kept chat, the folder chats'
  // keys and the failed home chat are forgotten.
  virtual void forgetChatResumes() = 0;

 protected:
  // The state the steps above change: the implementation's own.
  virtual HomeState& ownHomeState() = 0;

 private:
  // Test support (HomeStateForTesting.h) sets the state up directly.
  friend HomeState& homeStateForTesting(HomeFlows& flows);
};

}  // namespace norvale
