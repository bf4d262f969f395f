#include "app/owners/home/HomeOwner.h"

#include <nlohmann/json.hpp>

#include "app/AppDelegate.h"
#include "app/owners/home/HomeSearchSession.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ChatScope.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "platform/ui/UITextField.h"

namespace norvale {

HomeOwner::HomeOwner(AppDelegate& delegate, std::shared_ptr<HomeNoteSelection> selection,
                     std::shared_ptr<ChatOwner> chat, HomeOwnerEnvironments environments)
    : delegate_(delegate),
      selection_(std::move(selection)),
      chatOwner_(std::move(chat)),
      chat_(chatOwner_->presenter()),
      list_(delegate),
      trash_(delegate, std::move(environments.trash), *selection_, chat_),
      folder_(delegate, std::move(environments.folder), *selection_, chat_) {
  list_.onSelectionInvalid = [this] { selection_->selection().invalidate(); };
  // The selected-notes chat answers about the notes it was opened with: once
  // the selection no longer holds them it closes, its conversation kept.
  selection_->onRefreshed = [this] {
    const auto& presentation = chat_.selectedChatPresentation();
    if (presentation && !selection_->selection().isCurrent(presentation->selection))
      chat_.closeChat(false);
  };
  list_.onHomeOwnerChanged = [this] { chat_.homeOwnerChanged(); };
}

HomeOwner::~HomeOwner() = default;

void HomeOwner::invalidateFolders() {
  trash_.invalidate();
  folder_.invalidate();
  AppDelegate& d = delegate_;
  d.folders().folderEntryPending.reset();
  if (d.shellScreen() == ShellScreen::folders) d.setShellScreen(ShellScreen::list);
}

void HomeOwner::closeSelectedChat(std::function<void()> after,
                                  std::function<void(bool)> completion) {
  if (chat_.selectedChatPresentation()) {
    chat_.closeSelectedChat(std::move(after), std::move(completion));
    return;
  }
  // Nothing to close: the caller's navigation goes on.
  if (after) after();
  if (completion) completion(true);
}

void HomeOwner::showChat() {
  AppDelegate& d = delegate_;
  if (d.shellScreen() == ShellScreen::note) {
    chat_.showChat();
  } else if (d.shellScreen() == ShellScreen::list && d.home().pages.view == "ALL") {
    // The home list's chat opener brings the home chat forward.
    chat_.showChat(ChatScope::workspace(), d.account().workspace, true);
  }
}

void HomeOwner::openSelectedChat(const EpochRevisionPayload& selection) {
  selection_->refresh();
  chat_.openSelectedChat(selection);
}

std::optional<nlohmann::json> HomeOwner::noteSelectionSnapshot() {
  return selection_->selection().snapshot();
}

std::unique_ptr<SearchSession> HomeOwner::makeSearch(SearchSessionParameters parameters) {
  return std::make_unique<HomeSearchSession>(delegate_.services().main, std::move(parameters));
}

void HomeOwner::selectView(const std::string& view) {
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
  if (chat_.selectedChatNavigationOwned()) return;
  updatingFolderChat_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{updatingFolderChat_};
  chat_.bindFolderChat(delegate_.owners().folders->folderChatContext());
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
  AppDelegate& d = delegate_;
  AppOwners& owners = d.owners();
  WeakPtr<AppDelegate> weak = d.weakPtr();
  // Whoever goes home (the home control, a reminder, a way back from the
  // recipes or a folder route), an inline folder chat hands over its draft
  // first.
  if (chat_.deferFolderChatDeparture([weak] {
        if (AppDelegate* self = weak.get()) self->owners().home->goHome();
      }))
    return;
  owners.folders->closeFolderNavigationPopup();
  if (chat_.deferSelectedChatNavigation([weak] {
        if (AppDelegate* self = weak.get()) self->owners().home->goHome();
      }))
    return;
  if (d.shellScreen() == ShellScreen::recipes) {
    owners.recipes->leaveRecipesToList("ALL", nullptr);
    return;
  }
  if (owners.recipes->deferTemplateNavigation([weak] {
        if (AppDelegate* self = weak.get()) self->owners().home->goHome();
      }))
    return;
  if (!owners.notes->confirmDiscard(false)) return;
  d.resetSearch();
  owners.folders->closeFolderNavigationPopup();
  closeChat(false);
  d.closeAuxiliaryPresentationOnly();
  d.advanceRequestGeneration();
  if (d.windows().editor) d.windows().editor->revoke(EditorRevokeReason::navigated);
  NoteState& note = d.note();
  note.open.reset();
  owners.account->setSharingEnabled(false);
  owners.folders->detachFolderNavigation();
  owners.folders->hideFolders();
  note.title = "ノート";
  note.metadataButtonTitle = "日時・参加者";
  if (note.meetingInput) note.meetingInput->setText("");
  d.setShellScreen(ShellScreen::list);
  list_.selectView("ALL");
  list_.refreshList();
  owners.calendar->refreshCalendarIfDue();
  d.publishShell(false);
  updateHomeChat();
}

}  // namespace norvale
