#include "features/home/glue/HomeOwner.h"

#include <nlohmann/json.hpp>

#include "features/home/glue/HomeSearchSession.h"
#include "features/home/rules/CurrentTimeZone.h"

namespace norvale {

HomeOwner::HomeOwner(std::shared_ptr<HomeNoteSelection> selection, std::unique_ptr<HomeChat> chat,
                     HomeOwnerEnvironments environments)
    : environment_(std::move(environments.home)),
      state_(currentTimeZoneID()),
      selection_(std::move(selection)),
      chat_(std::move(chat)),
      list_(state_, std::move(environments.list)),
      opening_(std::move(environments.opening)),
      trash_(state_, *opening_, std::move(environments.trash), *selection_, *chat_),
      folder_(state_, *opening_, std::move(environments.folder), *selection_, *chat_) {
  list_.onSelectionInvalid = [this] { selection_->selection().invalidate(); };
  // The selected-notes chat answers about the notes it was opened with: once
  // the selection no longer holds them it closes, its conversation kept.
  selection_->onRefreshed = [this] {
    if (chat_->selectedChatOutlived(selection_->selection())) chat_->closeChat(false);
  };
  list_.onHomeOwnerChanged = [this] { chat_->homeOwnerChanged(); };
}

HomeOwner::~HomeOwner() = default;

void HomeOwner::invalidateFolders() {
  trash_.invalidate();
  folder_.invalidate();
  HomeOwnerEnvironment& d = *environment_;
  d.forgetFolderEntry();
  if (d.shellScreen() == ShellScreen::folders) d.setShellScreen(ShellScreen::list);
}

void HomeOwner::closeSelectedChat(std::function<void()> after,
                                  std::function<void(bool)> completion) {
  if (chat_->selectedChatShown()) {
    chat_->closeSelectedChat(std::move(after), std::move(completion));
    return;
  }
  // Nothing to close: the caller's navigation goes on.
  if (after) after();
  if (completion) completion(true);
}

void HomeOwner::showChat() {
  HomeOwnerEnvironment& d = *environment_;
  if (d.shellScreen() == ShellScreen::note) {
    chat_->showNoteChat();
  } else if (d.shellScreen() == ShellScreen::list && state_.pages.view == HomeListView::all) {
    // The home list's chat opener brings the home chat forward.
    chat_->showWorkspaceChat(d.workspace());
  }
}

void HomeOwner::openSelectedChat(const EpochRevisionPayload& selection) {
  selection_->refresh();
  chat_->openSelectedChat(selection);
}

std::optional<nlohmann::json> HomeOwner::noteSelectionSnapshot() {
  return selection_->selection().snapshot();
}

std::unique_ptr<SearchSession> HomeOwner::makeSearch(SearchSessionParameters parameters) {
  return std::make_unique<HomeSearchSession>(environment_->executor(), std::move(parameters));
}

void HomeOwner::selectView(HomeListView view) {
  list_.selectView(view);
  list_.refreshList();
}

void HomeOwner::changeSelection(const std::function<void(SelectedNoteSelection&)>& change) {
  selection_->refresh();
  change(selection_->selection());
}

void HomeOwner::openNoteFolderAction(const EpochRevisionPayload& selection, bool create) {
  selection_->refresh();
  folder_.open(selection, create);
}

void HomeOwner::updateFolderChat() {
  if (updatingFolderChat_) return;
  // A chat over notes selected in the folder takes the folder chat's place
  // until it has closed and its way back is settled; the folder's own chat
  // is bound again after.
  if (chat_->selectedChatNavigationOwned()) return;
  updatingFolderChat_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{updatingFolderChat_};
  chat_->bindFolderChat();
}

void HomeOwner::trashSelectedNotes(const EpochRevisionPayload& selection) {
  selection_->refresh();
  trash_.trashSelected(selection);
}

void HomeOwner::restoreTrashedNote(const IDPayload& note) {
  selection_->refresh();
  trash_.restore(note.id);
}

void HomeOwner::goHome() {
  HomeOwnerEnvironment& d = *environment_;
  const auto again = [weak = weak_.weakPtr()] {
    if (HomeOwner* self = weak.get()) self->goHome();
  };
  // Whoever goes home (the home control, a reminder, a way back from the
  // recipes or a folder route), an inline folder chat hands over its draft
  // first.
  if (chat_->deferFolderChatDeparture(again)) return;
  d.closeFolderNavigationPopup();
  if (chat_->deferSelectedChatNavigation(again)) return;
  if (d.shellScreen() == ShellScreen::recipes) {
    d.leaveRecipesToList();
    return;
  }
  if (d.deferTemplateNavigation(again)) return;
  if (!d.confirmNoteDiscard()) return;
  d.resetSearch();
  d.closeFolderNavigationPopup();
  closeChat(false);
  d.closeAuxiliaryPresentationOnly();
  d.advanceRequestGeneration();
  d.revokeEditor();
  d.releaseOpenNote();
  d.disableSharing();
  d.leaveFolderScreens();
  d.resetNoteHeader();
  d.setShellScreen(ShellScreen::list);
  list_.selectView(HomeListView::all);
  list_.refreshList();
  d.refreshCalendarIfDue();
  d.publishShell();
  updateHomeChat();
}

}  // namespace norvale
