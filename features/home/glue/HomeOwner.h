#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/check/WeakPtr.h"
#include "features/home/flows/HomeFlows.h"
#include "features/home/glue/HomeChat.h"
#include "features/home/glue/HomeNoteSelection.h"
#include "features/home/glue/HomeOwnerEnvironments.h"
#include "features/home/glue/MeetingListFlow.h"
#include "features/home/glue/NoteFolderAction.h"
#include "features/home/glue/NoteTrashAction.h"

namespace norvale {

// The home owner of the application: the paged meeting list in its four
// views with the home cache, going home, the multi-note selection of the
// home list (shared with the chat owner, which answers about the selected
// notes), the trash and restore panel and the note folder panel. What the
// home list's shell asks of the chat it hands to the chat it is given,
// and keeps that chat for as long as it lives.
//
// Main thread only. Made once by the composition and lives no longer than
// the application its environments reach; everything it starts belongs to
// its parts' scopes.
class HomeOwner final : public HomeFlows {
 public:
  HomeOwner(std::shared_ptr<HomeNoteSelection> selection, std::unique_ptr<HomeChat> chat,
            HomeOwnerEnvironments environments);
  ~HomeOwner() override;
  HomeOwner(const HomeOwner&) = delete;
  HomeOwner& operator=(const HomeOwner&) = delete;

  void refreshList() override { list_.refreshList(); }
  void recheckList() override { list_.recheckList(); }
  // The "ALL" view of the home list shows the workspace chat's composer and
  // the "MINE" view its chat over the user's own notes, each opened by itself;
  // leaving the list parks the one and closes the other.
  void updateHomeChat() override { chat_->updateHomeChat(); }
  void synchronizeHomeOwner() override { list_.synchronizeHomeOwner(); }
  void refreshNoteSelection() override { selection_->refresh(); }
  void bindNoteRewriteToCurrentChat() override { chat_->bindNoteRewriteToCurrentChat(); }
  void closeNoteRewriteReview() override { chat_->closeNoteRewriteReview(); }
  void closeChat(bool forget) override { chat_->closeChat(forget); }
  std::pair<std::shared_ptr<ChatHost>, std::shared_ptr<ChatCoordinator>> shownChat() override {
    return {chat_->chatPanel(), chat_->chatCoordinator()};
  }
  void clearMeetingList(std::optional<HomeListView> view, bool homeDenied) override {
    list_.clearMeetingList(view, homeDenied);
  }
  bool deferFolderChatDeparture(const ShellCommand&, std::function<void()> resume) override {
    return chat_->deferFolderChatDeparture(std::move(resume));
  }
  bool deferMineChatDeparture(std::function<void()> resume) override {
    return chat_->deferMineChatDeparture(std::move(resume));
  }
  Task<bool> settleFolderChatReturn(std::function<bool()> isCurrent,
                                    std::function<bool()> commit) override {
    return chat_->settleFolderChatReturn(std::move(isCurrent), std::move(commit));
  }
  void invalidateFolders() override;
  void goHome() override;
  void closeSelectedChat(std::function<void()> after,
                         std::function<void(bool)> completion) override;
  bool deferSelectedChatNavigation(std::function<void()> navigation) override {
    return chat_->deferSelectedChatNavigation(std::move(navigation));
  }
  bool selectedChatOwnsNavigation() override { return chat_->selectedChatNavigationOwned(); }
  void invalidateNoteFolderAction() override {
    trash_.invalidate();
    folder_.invalidate();
  }
  DispatchContext::Panel trashPanel() override { return trash_.panel(); }
  DispatchContext::Panel noteFolderPanel() override { return folder_.panel(); }
  void noteFolderDepartureBlocked() override { folder_.departureBlocked(); }
  void noteTrashDepartureBlocked() override { trash_.departureBlocked(); }
  std::optional<nlohmann::json> noteSelectionSnapshot() override;
  std::string noteSelectionStamp() override { return selection_->selection().stamp(); }
  std::string noteSelectionRowsStamp() override { return selection_->selection().rowsStamp(); }
  std::optional<nlohmann::json> noteSelectionWithoutRows() override {
    return selection_->selection().snapshotWithoutRows();
  }
  std::optional<nlohmann::json> noteFolderActionSnapshot() override { return folder_.snapshot(); }
  std::optional<nlohmann::json> noteTrashActionSnapshot() override { return trash_.snapshot(); }
  std::optional<nlohmann::json> mineChatSlot() override { return chat_->mineChatSlot(); }
  void updateFolderChat() override;
  std::optional<nlohmann::json> folderChatSlot() override { return chat_->folderChatSlot(); }
  bool showChatRecordingNotes(const std::optional<nlohmann::json>& notes,
                              const std::optional<std::string>& noteID) override {
    return chat_->showRecordingNotes(notes, noteID);
  }
  bool mineChatFailureCurrent() override { return chat_->mineChatFailureCurrent(); }
  std::unique_ptr<SearchSession> makeSearch(SearchSessionParameters parameters) override;
  std::optional<HomeCacheOwner> currentHomeOwner() override { return list_.currentHomeOwner(); }
  void discardRetainedHomeChat() override { chat_->discardRetainedHomeChat(); }
  void invalidateSelection() override { selection_->selection().invalidate(); }
  void selectView(HomeListView view) override;
  void moreMeetings() override { list_.moreMeetings(); }
  void changeSelection(const std::function<void(SelectedNoteSelection&)>& change) override;
  void trashSelectedNotes(const EpochRevisionPayload& selection) override;
  void restoreTrashedNote(const IDPayload& note) override;
  void openNoteFolderAction(const EpochRevisionPayload& selection, bool create) override;
  void showChat() override;
  void homeChatLayout(bool sidebar, bool obscured) override {
    chat_->homeChatLayout(sidebar, obscured);
  }
  void openSelectedChat(const EpochRevisionPayload& selection) override;
  void folderChatLayout(const FolderChatLayoutPayload& layout) override {
    chat_->folderChatLayout(layout);
  }
  void clearChatFailures() override { chat_->clearFailedBindings(); }
  void forgetChatResumes() override { chat_->forgetResumes(); }
  const HomeState& homeState() const override { return state_; }

  // For tests: the list flow and the trash panel.
  MeetingListFlow& listForTesting() { return list_; }
  NoteTrashAction& trashForTesting() { return trash_; }

 protected:
  HomeState& ownHomeState() override { return state_; }

 private:
  std::unique_ptr<HomeOwnerEnvironment> environment_;
  // The list, its panels' tokens and the search inputs; before the parts
  // below, which hold it.
  HomeState state_;
  // Declared first: the chat and the home parts below hold both.
  std::shared_ptr<HomeNoteSelection> selection_;
  std::unique_ptr<HomeChat> chat_;
  // Binding the folder chat publishes the shell, which asks again.
  bool updatingFolderChat_ = false;
  MeetingListFlow list_;
  // The panels' openings reach the application through it.
  std::unique_ptr<NoteSelectionPanelOpeningEnvironment> opening_;
  NoteTrashAction trash_;
  NoteFolderAction folder_;
  // Turns null with the owner, for the navigations it defers.
  WeakPtrFactory<HomeOwner> weak_{this};
};

}  // namespace norvale
