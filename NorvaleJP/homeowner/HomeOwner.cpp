/*
 * Joins the list, selection and trash parts of the home screen behind one object and carries out
 * the return to the home list. The trash part works on the selection part, and the list reports an
 * invalid selection through a callback. goHome first handles the cases that leave early, then asks
 * about unsaved work, and only then resets search, chat, editor and note state before it refreshes
 * and publishes the list.
 */
#include "NorvaleJP/homeowner/HomeOwner.h"

#include <nlohmann/json.hpp>

#include "NorvaleJP/app/AppDelegate.h"
#include "NorvaleJP/editor/NoteEditorHost.h"
#include "NorvaleJP/homeowner/HomeSearchSession.h"
#include "platform/ui/UITextField.h"

namespace norvale {

HomeOwner::HomeOwner(AppDelegate& delegate)
    : delegate_(delegate), list_(delegate), selection_(delegate), trash_(delegate, selection_) {
  list_.onSelectionInvalid = [this] { selection_.selection().invalidate(); };
}

HomeOwner::~HomeOwner() = default;

void HomeOwner::invalidateFolders() {
  trash_.invalidate();
  AppDelegate& d = delegate_;
  d.folders().folderEntryPending.reset();
  if (d.shellScreen() == "FOLDERS") d.setShellScreen("LIST");
}

// Both callbacks run before this returns, after first and completion second, and either may be
// empty.
void HomeOwner::closeSelectedChat(std::function<void()> after,
                                  std::function<void(bool)> completion) {
  // No selected-notes chat can be open in this build.
  if (after) after();
  if (completion) completion(true);
}

std::optional<nlohmann::json> HomeOwner::noteSelectionSnapshot() {
  return selection_.selection().snapshot();
}

std::unique_ptr<SearchSession> HomeOwner::makeSearch(SearchSessionParameters parameters) {
  return std::make_unique<HomeSearchSession>(delegate_.services().main, std::move(parameters));
}

void HomeOwner::selectView(const std::string& view) {
  list_.selectView(view);
  list_.refreshList();
}

void HomeOwner::handleSelection(const std::string& action, const nlohmann::json& payload) {
  // Refreshed first, so the action is handled on the selection as it stands after the refresh.
  selection_.refresh();
  selection_.selection().handle(action, payload);
}

void HomeOwner::openNoteTrashAction(const nlohmann::json& payload, bool restore) {
  selection_.refresh();
  trash_.open(payload, restore);
}

void HomeOwner::goHome() {
  AppDelegate& d = delegate_;
  AppOwners& owners = d.owners();
  owners.folders->closeFolderNavigationPopup();
  if (d.shellScreen() == "RECIPES") {
    owners.recipes->leaveRecipesToList("ALL");
    return;
  }
  WeakPtr<AppDelegate> weak = d.weakPtr();
  // A deferred return starts goHome again from the top, so its checks are made anew, and the weak
  // pointer turns it into nothing if the delegate has gone.
  if (owners.recipes->deferTemplateNavigation([weak] {
        if (AppDelegate* self = weak.get()) self->owners().home->goHome();
      }))
    return;
  // Apart from the closed folder popup, goHome itself has reset nothing up to here, so a refusal
  // leaves the open note and the search in place.
  if (!owners.notes->confirmDiscard(false)) return;
  d.resetSearch();
  owners.folders->closeFolderNavigationPopup();
  closeChat(false);
  d.closeAuxiliaryPresentationOnly();
  d.advanceRequestGeneration();
  if (d.windows().editor) d.windows().editor->revoke(EditorRevokeReason::navigated);
  NoteState& note = d.note();
  note.meeting.reset();
  owners.account->setSharingEnabled(false);
  owners.folders->detachFolderNavigation();
  owners.folders->hideFolders();
  note.title = "ノート";
  note.metadataButtonTitle = "日時・参加者";
  if (note.meetingInput) note.meetingInput->setText("");
  d.setShellScreen("LIST");
  list_.selectView("ALL");
  list_.refreshList();
  owners.calendar->refreshCalendarIfDue();
  d.publishShell(false);
  updateHomeChat();
}

}  // namespace norvale
