#include "app/AppSearchEntryEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"

namespace norvale {

AppSearchEntryEnvironment::AppSearchEntryEnvironment(AppDelegate& delegate) : delegate_(delegate) {}

AppSearchEntryEnvironment::~AppSearchEntryEnvironment() = default;

WeakPtr<SearchEntryEnvironment> AppSearchEntryEnvironment::weakPtr() {
  return weak_.weakPtr();
}

HomeState& AppSearchEntryEnvironment::home() {
  return delegate_.home();
}

const AccountState& AppSearchEntryEnvironment::account() const {
  return delegate_.account();
}

bool AppSearchEntryEnvironment::sessionUsable() const {
  return delegate_.sessionUsable();
}

const NoteState& AppSearchEntryEnvironment::note() const {
  return delegate_.note();
}

NoteEditorHost* AppSearchEntryEnvironment::editor() const {
  return delegate_.windows().editor.get();
}

bool AppSearchEntryEnvironment::shellOperational() const {
  return delegate_.windows().shellOperational;
}

ShellScreen AppSearchEntryEnvironment::shellScreen() const {
  return delegate_.shellScreen();
}

std::int64_t AppSearchEntryEnvironment::searchRouteEpoch() const {
  return delegate_.launch().shellContext.searchRouteEpoch();
}

void AppSearchEntryEnvironment::setShellScreen(ShellScreen screen) {
  delegate_.setShellScreen(screen);
}

void AppSearchEntryEnvironment::advanceRequestGeneration() {
  delegate_.advanceRequestGeneration();
}

void AppSearchEntryEnvironment::forgetOpenNote() {
  delegate_.note().open.reset();
}

void AppSearchEntryEnvironment::refreshShellContext() {
  delegate_.refreshShellContext();
}

void AppSearchEntryEnvironment::closeAuxiliaryPresentationOnly() {
  delegate_.closeAuxiliaryPresentationOnly();
}

void AppSearchEntryEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

void AppSearchEntryEnvironment::prepareSearch() {
  delegate_.prepareSearch();
}

void AppSearchEntryEnvironment::showSearchResults(const std::string& query) {
  delegate_.showSearchResults(query);
}

AccountFlows& AppSearchEntryEnvironment::accountFlows() {
  return *delegate_.owners().account;
}

FolderFlows& AppSearchEntryEnvironment::folderFlows() {
  return *delegate_.owners().folders;
}

HomeFlows& AppSearchEntryEnvironment::homeFlows() {
  return *delegate_.owners().home;
}

std::shared_ptr<NoteDocumentFlows> AppSearchEntryEnvironment::noteDocuments() {
  return delegate_.owners().notes;
}

RecipeFlows& AppSearchEntryEnvironment::recipeFlows() {
  return *delegate_.owners().recipes;
}

}  // namespace norvale
