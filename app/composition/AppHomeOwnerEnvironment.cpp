/*
 * Carries out the home owner's requests on the other owners, the window state and the delegate.
 * The owners are reached through a reference to their common set, so they may be made after this
 * object but must be there when a call needs them. Revoking the editor is the one request that
 * allows for its target being absent.
 */
#include "app/composition/AppHomeOwnerEnvironment.h"

#include "app/AppOwners.h"
#include "app/DelegateOperations.h"
#include "app/WindowState.h"
#include "features/folders/flows/FolderState.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "platform/ui/UITextField.h"

namespace norvale {

ShellScreen AppHomeOwnerEnvironment::shellScreen() const {
  return parts_.delegate.shellScreen();
}

void AppHomeOwnerEnvironment::setShellScreen(ShellScreen screen) {
  parts_.delegate.setShellScreen(screen);
}

// Read from the account session held in the parts, so it does not depend on the account owner
// having been made.
std::string AppHomeOwnerEnvironment::workspace() const {
  return parts_.account.workspace();
}

void AppHomeOwnerEnvironment::forgetFolderEntry() {
  parts_.owners.folders->setFolderEntryPending(std::nullopt);
}

void AppHomeOwnerEnvironment::closeFolderNavigationPopup() {
  parts_.owners.folders->closeFolderNavigationPopup();
}

// hideFolders() runs with the folder navigation already detached; keep the two in this order.
void AppHomeOwnerEnvironment::leaveFolderScreens() {
  parts_.owners.folders->detachFolderNavigation();
  parts_.owners.folders->hideFolders();
}

void AppHomeOwnerEnvironment::leaveRecipesToList() {
  parts_.owners.recipes->leaveRecipesToList("ALL", nullptr);
}

bool AppHomeOwnerEnvironment::deferTemplateNavigation(std::function<void()> resume) {
  return parts_.owners.recipes->deferTemplateNavigation(std::move(resume));
}

bool AppHomeOwnerEnvironment::confirmNoteDiscard() {
  return parts_.owners.notes->confirmDiscard(false);
}

void AppHomeOwnerEnvironment::releaseOpenNote() {
  parts_.owners.notes->forgetOpenNote();
}

void AppHomeOwnerEnvironment::resetNoteHeader() {
  parts_.owners.notes->resetNoteHeader();
}

// With no editor there is nothing to revoke, so the call does nothing.
void AppHomeOwnerEnvironment::revokeEditor() {
  if (parts_.windows.editor) parts_.windows.editor->revoke(EditorRevokeReason::navigated);
}

void AppHomeOwnerEnvironment::resetSearch() {
  parts_.delegate.resetSearch();
}

void AppHomeOwnerEnvironment::closeAuxiliaryPresentationOnly() {
  parts_.delegate.closeAuxiliaryPresentationOnly();
}

void AppHomeOwnerEnvironment::advanceRequestGeneration() {
  parts_.delegate.advanceRequestGeneration();
}

void AppHomeOwnerEnvironment::disableSharing() {
  parts_.owners.account->setSharingEnabled(false);
}

void AppHomeOwnerEnvironment::refreshCalendarIfDue() {
  parts_.owners.calendar->refreshCalendarIfDue();
}

// The false says that the audio does not own this transition, as the parameter is named in
// AppMeetingActivityEnvironment::publishShell().
void AppHomeOwnerEnvironment::publishShell() {
  parts_.delegate.publishShell(false);
}

}  // namespace norvale
