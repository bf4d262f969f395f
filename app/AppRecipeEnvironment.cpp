/*
 * Answers the recipe feature's questions about the application and carries out its requests by
 * passing each to the part that holds the state: the services, the window and launch state, the
 * delegate's operations or another feature's owner. Answers are read at the moment of the call.
 * The object's own changing state is a flag and a weak pointer factory, which together cut off
 * existing and later weak pointers once the delegate goes. An owner's slot must be filled before a
 * method that dereferences it is called.
 */
#include "app/AppRecipeEnvironment.h"

#include <utility>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "app/lifecycle/DeveloperCheckout.h"
#include "features/account/flows/AccountFlows.h"
#include "features/calendar/flows/CalendarFlows.h"
#include "features/chat/glue/ChatOwner.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/flows/HomeFlows.h"
#include "features/launch/rules/NativeLaunchConfiguration.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/shell/host/ShellHost.h"
#include "platform/panes/WKDocumentModality.h"

namespace norvale {

// The callback captures a weak pointer instead of `this` because the list in `owners` can outlive
// this environment; once the environment is destroyed the callback finds null and does nothing.
// The factory is typed on the interface, hence the static_cast back to this class.
AppRecipeEnvironment::AppRecipeEnvironment(const Parts& parts, AppOwners& owners) : parts_(parts) {
  owners.onDelegateGone.push_back([weak = weak_.weakPtr()] {
    if (RecipeEnvironment* held = weak.get()) {
      auto* self = static_cast<AppRecipeEnvironment*>(held);
      // Invalidating reaches just the pointers already handed out, so the flag stays set for
      // weakPtr() to refuse new ones.
      self->delegateGone_ = true;
      self->weak_.invalidateWeakPtrs();
    }
  });
}

AppRecipeEnvironment::~AppRecipeEnvironment() = default;

WeakPtr<RecipeEnvironment> AppRecipeEnvironment::weakPtr() {
  // A default-constructed pointer is null, so asking late gives the same result as holding a
  // pointer that was invalidated.
  return delegateGone_ ? WeakPtr<RecipeEnvironment>() : weak_.weakPtr();
}

Executor& AppRecipeEnvironment::main() {
  return parts_.services.main;
}

WebViewFactory& AppRecipeEnvironment::webViews() {
  return parts_.services.webViews;
}

AlertPresenter& AppRecipeEnvironment::alerts() {
  return parts_.services.alerts;
}

DesktopSettings& AppRecipeEnvironment::desktop() {
  return parts_.services.desktop;
}

std::shared_ptr<ChatPanePlatform> AppRecipeEnvironment::chatPanes() {
  return parts_.services.chat;
}

std::shared_ptr<RecipeEditorPlatform> AppRecipeEnvironment::recipeEditor() {
  return parts_.services.recipeEditor;
}

std::optional<std::filesystem::path> AppRecipeEnvironment::developerCheckout() {
  AppServices& services = parts_.services;
  // A test's hook replaces the whole search, even when it finds nothing: locate() is then not
  // called.
  if (services.developerCheckoutForTesting) return services.developerCheckoutForTesting();
  const std::optional<NativeLaunchConfiguration>& launch = parts_.launch.launchConfiguration;
  // The first argument is true just when a launch configuration exists and its mode is local.
  // `launch` is tested first because the optional may be empty; with no configuration the argument
  // is false.
  return DeveloperCheckout::locate(
      launch && launch->mode() == NativeLaunchConfiguration::Mode::local, services.environment);
}

std::shared_ptr<GenericPasswordStore> AppRecipeEnvironment::draftKeychain() {
  AppServices& services = parts_.services;
  const auto& keychain = services.spoolKeychain ? services.spoolKeychain : services.keychain;
  // Calling an empty std::function throws, so with neither factory set the answer is a null store,
  // which the caller has to expect.
  return keychain ? keychain() : nullptr;
}

std::function<void(SealedDraftWriteStage)> AppRecipeEnvironment::draftWriteFault() {
  return parts_.services.draftFaultForTesting;
}

AccountSession AppRecipeEnvironment::account() const {
  return parts_.account;
}

bool AppRecipeEnvironment::sessionUsable() const {
  return parts_.operations.sessionUsable();
}

// The generation is read from the note documents' owner, while advanceRequestGeneration() goes
// through the delegate's operations.
std::int64_t AppRecipeEnvironment::requestGeneration() const {
  return parts_.noteDocuments->noteRequestGeneration();
}

std::optional<std::string> AppRecipeEnvironment::openNoteID() const {
  return parts_.noteDocuments->openNoteID();
}

NoteKind AppRecipeEnvironment::openNoteKind() const {
  return parts_.noteDocuments->noteKind();
}

void AppRecipeEnvironment::setNoteStatus(std::string status) {
  parts_.noteDocuments->setNoteStatus(std::move(status));
}

void AppRecipeEnvironment::setNoteKindSegment(int segment) {
  parts_.noteDocuments->setNoteKindSegment(segment);
}

void AppRecipeEnvironment::setNoteMeetingInput(const std::string& meeting) {
  parts_.noteDocuments->setNoteMeetingInput(meeting);
}

void AppRecipeEnvironment::forgetOpenNote() {
  parts_.noteDocuments->forgetOpenNote();
}

void AppRecipeEnvironment::resetNoteHeader() {
  parts_.noteDocuments->resetNoteHeader();
}

void AppRecipeEnvironment::advanceRequestGeneration() {
  parts_.operations.advanceRequestGeneration();
}

// The std::string is built here so that the caller owns the text, whatever wireName() returns.
std::string AppRecipeEnvironment::homeListView() const {
  return std::string(wireName(parts_.homeFlows->homeState().pages.view));
}

void AppRecipeEnvironment::resetSearch() {
  parts_.operations.resetSearch();
}

// This is a reference into the folder owner's state, not a copy: copy the ticket before any call
// that may change it, such as setFolderEntryPending().
const std::optional<std::string>& AppRecipeEnvironment::folderEntryPending() const {
  return parts_.folderFlows->screenState().folderEntryPending;
}

// Passing std::nullopt leaves no entry pending.
void AppRecipeEnvironment::setFolderEntryPending(std::optional<std::string> ticket) {
  parts_.folderFlows->setFolderEntryPending(std::move(ticket));
}

ShellScreen AppRecipeEnvironment::shellScreen() const {
  return parts_.operations.shellScreen();
}

void AppRecipeEnvironment::setShellScreen(ShellScreen screen) {
  parts_.operations.setShellScreen(screen);
}

bool AppRecipeEnvironment::settingsOpen() const {
  return parts_.settingsFlows->settingsOpen();
}

bool AppRecipeEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

bool AppRecipeEnvironment::auxiliaryPanelUp() const {
  return parts_.windows.auxiliaryPanel != nullptr;
}

bool AppRecipeEnvironment::terminating() const {
  return parts_.launch.terminating;
}

// The window state keeps ownership and may hold no shell, so test the pointer at each use and
// don't store it.
ShellHost* AppRecipeEnvironment::shell() const {
  return parts_.windows.shell.get();
}

// `answer` must be callable, since the path without a shell calls it without a test.
void AppRecipeEnvironment::setDocumentModality(bool inert, std::function<void(bool)> answer) {
  ShellHost* shell = parts_.windows.shell.get();
  // With no shell the answer is false and arrives before this method returns, so a caller must be
  // ready for it to run inside its own call.
  if (!shell) return answer(false);
  shell->documentModality().set(inert, true, std::move(answer));
}

// Without a shell the focus request is dropped, not kept for a later one; the two focus methods
// below do the same.
void AppRecipeEnvironment::focusShellHome() {
  if (ShellHost* shell = parts_.windows.shell.get()) shell->focusHome();
}

void AppRecipeEnvironment::focusRecipeResult() {
  if (ShellHost* shell = parts_.windows.shell.get()) shell->focusRecipeResult();
}

// Both epochs are passed on as given; they are not compared with the current ones here.
void AppRecipeEnvironment::focusRecipeEditor(std::int64_t contextEpoch, std::int64_t recipeEpoch) {
  if (ShellHost* shell = parts_.windows.shell.get())
    shell->focusRecipeEditor(contextEpoch, recipeEpoch);
}

std::uint64_t AppRecipeEnvironment::shellSerial() const {
  return parts_.windows.shellSerial;
}

bool AppRecipeEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

NoteEditorHost* AppRecipeEnvironment::editor() const {
  return parts_.windows.editor.get();
}

std::int64_t AppRecipeEnvironment::shellContextEpoch() const {
  return parts_.launch.shellContext.epoch();
}

void AppRecipeEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

// Returns the earlier value so that nested callers can put back what they found. If an outer
// caller sets true it gets false; an inner one setting true gets true and restores true, so the
// projection stays suppressed until the outer one restores false.
bool AppRecipeEnvironment::suppressShellProjection(bool suppressed) {
  const bool before = parts_.windows.suppressShellProjection;
  parts_.windows.suppressShellProjection = suppressed;
  return before;
}

void AppRecipeEnvironment::closeAuxiliaryPresentationOnly() {
  parts_.operations.closeAuxiliaryPresentationOnly();
}

// This environment can turn sharing off but offers no way to turn it on again.
void AppRecipeEnvironment::disableSharing() {
  parts_.accountFlows->setSharingEnabled(false);
}

void AppRecipeEnvironment::refreshCalendarIfDue() {
  parts_.calendarFlows->refreshCalendarIfDue();
}

// The sheet counts as open while the activity owner holds a value for it; no separate flag is
// kept.
bool AppRecipeEnvironment::metadataSheetOpen() {
  return parts_.activityFlows->metadataSheet().has_value();
}

void AppRecipeEnvironment::synchronizeDocumentModality() {
  parts_.settingsFlows->synchronizeDocumentModality();
}

// The slot is dereferenced without a test, so this must not be called before the composition has
// filled it. homeFlows() and recipeFlows() have the same precondition.
FolderFlows& AppRecipeEnvironment::folderFlows() {
  return *parts_.folderFlows;
}

HomeFlows& AppRecipeEnvironment::homeFlows() {
  return *parts_.homeFlows;
}

ChatPresenter* AppRecipeEnvironment::chatPresenter() {
  auto* owner = dynamic_cast<ChatOwner*>(parts_.chatFlows.get());
  return owner != nullptr ? &owner->presenter() : nullptr;
}

// Returns a share in the owner, so it stays alive while the caller holds the result; an empty slot
// gives null.
std::shared_ptr<NoteDocumentFlows> AppRecipeEnvironment::noteDocuments() {
  return parts_.noteDocuments;
}

RecipeFlows& AppRecipeEnvironment::recipeFlows() {
  return *parts_.recipeFlows;
}

}  // namespace norvale
