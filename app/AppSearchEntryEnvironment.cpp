/*
 * Answers the search entry's questions and carries out its requests by forwarding each to the
 * window state, the launch state, the delegate's operations or a feature owner. Nothing is cached
 * beyond the account and the references, so each forwarded read sees the current state. Members
 * that go through an owner need its slot filled first.
 */
#include "app/AppSearchEntryEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/home/flows/HomeFlows.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"

namespace norvale {

// The base is initialized before parts_, so its arguments must come from the parameter, not from
// the member.
AppSearchEntryEnvironment::AppSearchEntryEnvironment(const Parts& parts)
    : AppSessionReads(parts.account, parts.operations), parts_(parts) {}

AppSearchEntryEnvironment::~AppSearchEntryEnvironment() = default;

WeakPtr<SearchEntryEnvironment> AppSearchEntryEnvironment::weakPtr() {
  return weak_.weakPtr();
}

// The reference points into the home owner's state and is valid no longer than that owner.
const HomeState& AppSearchEntryEnvironment::home() const {
  return parts_.homeFlows->homeState();
}

// A borrowed pointer, null while there is no editor; the window state keeps ownership, so ask
// again rather than store it.
NoteEditorHost* AppSearchEntryEnvironment::editor() const {
  return parts_.windows.editor.get();
}

bool AppSearchEntryEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

std::int64_t AppSearchEntryEnvironment::searchRouteEpoch() const {
  return parts_.launch.shellContext.searchRouteEpoch();
}

void AppSearchEntryEnvironment::setShellScreen(ShellScreen screen) {
  parts_.operations.setShellScreen(screen);
}

void AppSearchEntryEnvironment::advanceRequestGeneration() {
  parts_.operations.advanceRequestGeneration();
}

// Goes straight to the note owner, unlike the neighbouring requests, which pass through the
// delegate's operations.
void AppSearchEntryEnvironment::forgetOpenNote() {
  parts_.noteDocuments->forgetOpenNote();
}

void AppSearchEntryEnvironment::refreshShellContext() {
  parts_.operations.refreshShellContext();
}

void AppSearchEntryEnvironment::closeAuxiliaryPresentationOnly() {
  parts_.operations.closeAuxiliaryPresentationOnly();
}

void AppSearchEntryEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

void AppSearchEntryEnvironment::prepareSearch() {
  parts_.operations.prepareSearch();
}

void AppSearchEntryEnvironment::showSearchResults(const std::string& query) {
  parts_.operations.showSearchResults(query);
}

// An empty slot must not be dereferenced, so call this and the other reference getters only after
// the composition has filled the slots.
AccountFlows& AppSearchEntryEnvironment::accountFlows() {
  return *parts_.accountFlows;
}

FolderFlows& AppSearchEntryEnvironment::folderFlows() {
  return *parts_.folderFlows;
}

HomeFlows& AppSearchEntryEnvironment::homeFlows() {
  return *parts_.homeFlows;
}

// Copies the shared_ptr: the caller keeps the owner alive even if the slot is reset, and an empty
// slot comes back as null.
std::shared_ptr<NoteDocumentFlows> AppSearchEntryEnvironment::noteDocuments() {
  return parts_.noteDocuments;
}

RecipeFlows& AppSearchEntryEnvironment::recipeFlows() {
  return *parts_.recipeFlows;
}

}  // namespace norvale
