#include "app/AppRecipeEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"
#include "features/chat/glue/ChatOwner.h"

namespace norvale {

AppRecipeEnvironment::AppRecipeEnvironment(AppDelegate& delegate, AppOwners& owners)
    : delegate_(delegate) {
  owners.onDelegateGone.push_back([weak = weak_.weakPtr()] {
    if (RecipeEnvironment* held = weak.get()) {
      auto* self = static_cast<AppRecipeEnvironment*>(held);
      self->delegateGone_ = true;
      self->weak_.invalidateWeakPtrs();
    }
  });
}

AppRecipeEnvironment::~AppRecipeEnvironment() = default;

WeakPtr<RecipeEnvironment> AppRecipeEnvironment::weakPtr() {
  return delegateGone_ ? WeakPtr<RecipeEnvironment>() : weak_.weakPtr();
}

AppServices& AppRecipeEnvironment::services() {
  return delegate_.services();
}

RecipeState& AppRecipeEnvironment::recipes() {
  return delegate_.recipes();
}

const AccountState& AppRecipeEnvironment::account() const {
  return delegate_.account();
}

bool AppRecipeEnvironment::sessionUsable() const {
  return delegate_.sessionUsable();
}

const NoteState& AppRecipeEnvironment::note() const {
  return delegate_.note();
}

void AppRecipeEnvironment::setNoteStatus(std::string status) {
  delegate_.note().status = std::move(status);
}

void AppRecipeEnvironment::setNoteKindSegment(int segment) {
  delegate_.note().kindSegment = segment;
}

void AppRecipeEnvironment::setNoteMeetingInput(const std::string& meeting) {
  if (delegate_.note().meetingInput) delegate_.note().meetingInput->setText(meeting);
}

void AppRecipeEnvironment::forgetOpenNote() {
  delegate_.note().open.reset();
}

void AppRecipeEnvironment::resetNoteHeader() {
  NoteState& note = delegate_.note();
  note.title = "ノート";
  note.metadataButtonTitle = "日時・参加者";
  if (note.meetingInput) note.meetingInput->setText("");
}

void AppRecipeEnvironment::advanceRequestGeneration() {
  delegate_.advanceRequestGeneration();
}

const HomeState& AppRecipeEnvironment::home() const {
  return delegate_.home();
}

void AppRecipeEnvironment::resetSearch() {
  delegate_.resetSearch();
}

const std::optional<std::string>& AppRecipeEnvironment::folderEntryPending() const {
  return delegate_.folders().folderEntryPending;
}

void AppRecipeEnvironment::setFolderEntryPending(std::optional<std::string> ticket) {
  delegate_.folders().folderEntryPending = std::move(ticket);
}

ShellScreen AppRecipeEnvironment::shellScreen() const {
  return delegate_.shellScreen();
}

void AppRecipeEnvironment::setShellScreen(ShellScreen screen) {
  delegate_.setShellScreen(screen);
}

bool AppRecipeEnvironment::settingsOpen() const {
  return delegate_.settings().settingsOpen;
}

bool AppRecipeEnvironment::modalSurfaceUp() const {
  return delegate_.modalSurfaceUp();
}

bool AppRecipeEnvironment::auxiliaryPanelUp() const {
  return delegate_.windows().auxiliaryPanel != nullptr;
}

bool AppRecipeEnvironment::terminating() const {
  return delegate_.launch().terminating;
}

ShellHost* AppRecipeEnvironment::shell() const {
  return delegate_.windows().shell.get();
}

std::uint64_t AppRecipeEnvironment::shellSerial() const {
  return delegate_.windows().shellSerial;
}

bool AppRecipeEnvironment::shellOperational() const {
  return delegate_.windows().shellOperational;
}

NoteEditorHost* AppRecipeEnvironment::editor() const {
  return delegate_.windows().editor.get();
}

const std::optional<NativeLaunchConfiguration>& AppRecipeEnvironment::launchConfiguration() const {
  return delegate_.launch().launchConfiguration;
}

std::int64_t AppRecipeEnvironment::shellContextEpoch() const {
  return delegate_.launch().shellContext.epoch();
}

void AppRecipeEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

bool AppRecipeEnvironment::suppressShellProjection(bool suppressed) {
  const bool before = delegate_.windows().suppressShellProjection;
  delegate_.windows().suppressShellProjection = suppressed;
  return before;
}

void AppRecipeEnvironment::closeAuxiliaryPresentationOnly() {
  delegate_.closeAuxiliaryPresentationOnly();
}

AccountFlows& AppRecipeEnvironment::accountFlows() {
  return *delegate_.owners().account;
}

CalendarFlows& AppRecipeEnvironment::calendar() {
  return *delegate_.owners().calendar;
}

FolderFlows& AppRecipeEnvironment::folderFlows() {
  return *delegate_.owners().folders;
}

HomeFlows& AppRecipeEnvironment::homeFlows() {
  return *delegate_.owners().home;
}

ChatPresenter* AppRecipeEnvironment::chatPresenter() {
  auto* owner = dynamic_cast<ChatOwner*>(delegate_.owners().chat.get());
  return owner != nullptr ? &owner->presenter() : nullptr;
}

MeetingActivityFlows& AppRecipeEnvironment::meetingActivity() {
  return *delegate_.owners().activity;
}

std::shared_ptr<NoteDocumentFlows> AppRecipeEnvironment::noteDocuments() {
  return delegate_.owners().notes;
}

RecipeFlows& AppRecipeEnvironment::recipeFlows() {
  return *delegate_.owners().recipes;
}

SettingsFlows& AppRecipeEnvironment::settingsFlows() {
  return *delegate_.owners().settings;
}

}  // namespace norvale
