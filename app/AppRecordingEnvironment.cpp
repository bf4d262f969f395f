/*
 * Gives the recording feature its view of the application: platform services, window and launch
 * state, the delegate's operations and the other features' owners. Most methods forward to one
 * part, while a few combine several parts or supply a fallback when an optional service is not
 * set. State that recording shares with the rest of the application, such as the running document
 * transition, lives in the window state and is read and written there. As the delegate goes, a
 * callback registered at construction ends all weak access to this object.
 */
#include "app/AppRecordingEnvironment.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "app/lifecycle/DeveloperCheckout.h"
#include "features/chat/flows/ChatFlows.h"
#include "features/home/flows/HomeFlows.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/notes/glue/OrdinaryNoteCreation.h"
#include "features/recipes/rules/UnstoredDraftAlert.h"
#include "features/settings/flows/SettingsFlows.h"

namespace norvale {

// The base class is given `parts`, not `parts_`, because bases are constructed before members and
// `parts_` does not exist yet.
AppRecordingEnvironment::AppRecordingEnvironment(const Parts& parts, AppOwners& owners)
    : AppSessionReads(parts.account, parts.operations), parts_(parts) {
  // Holding a weak pointer lets the callback stay in the owners' list after this environment is
  // destroyed; it then finds null and does nothing.
  owners.onDelegateGone.push_back([weak = weak_.weakPtr()] {
    if (RecordingEnvironment* held = weak.get()) {
      auto* self = static_cast<AppRecordingEnvironment*>(held);
      // The flag outlasts the invalidation below, which affects just the pointers handed out so
      // far; weakPtr() reads it to refuse later requests.
      self->delegateGone_ = true;
      self->weak_.invalidateWeakPtrs();
    }
  });
}

AppRecordingEnvironment::~AppRecordingEnvironment() = default;

WeakPtr<RecordingEnvironment> AppRecordingEnvironment::weakPtr() {
  return delegateGone_ ? WeakPtr<RecordingEnvironment>() : weak_.weakPtr();
}

Executor& AppRecordingEnvironment::executor() {
  return parts_.services.main;
}

TaskScope& AppRecordingEnvironment::tasks() {
  return parts_.tasks;
}

std::shared_ptr<AudioPlatform> AppRecordingEnvironment::audioPlatform() {
  return parts_.services.audio;
}

UserDefaults& AppRecordingEnvironment::userDefaults() {
  // Dereferenced without a test, so the services must have their user defaults set before
  // recording asks.
  return *parts_.services.userDefaults;
}

ModalRegistry& AppRecordingEnvironment::modals() {
  return parts_.services.modals;
}

WebViewFactory& AppRecordingEnvironment::webViews() {
  return parts_.services.webViews;
}

DesktopSettings& AppRecordingEnvironment::desktopSettings() {
  return parts_.services.desktop;
}

// Returns the factory itself, not a store, so no keychain is opened here. The result is empty when
// neither factory is set: test it before calling, since calling an empty std::function throws.
std::function<std::shared_ptr<GenericPasswordStore>()> AppRecordingEnvironment::spoolKeychain() {
  return parts_.services.spoolKeychain ? parts_.services.spoolKeychain : parts_.services.keychain;
}

bool AppRecordingEnvironment::activityOwnerCurrent(const ActivityOwner& owner,
                                                   const APIClient& client) {
  // The rule itself lives with the ordinary note creation, so both features judge an activity's
  // owner alike; this method adds the current account and whether the application is terminating.
  return OrdinaryNoteCreation::activityOwnerCurrent(parts_.account, parts_.launch.terminating,
                                                    owner, client);
}

void AppRecordingEnvironment::setNoteStatus(std::string status) {
  parts_.noteDocuments->setNoteStatus(std::move(status));
}

void AppRecordingEnvironment::setNotePolling(bool polling) {
  parts_.noteDocuments->setNotePolling(polling);
}

void AppRecordingEnvironment::setNoteKindSegment(int segment) {
  parts_.noteDocuments->setNoteKindSegment(segment);
}

bool AppRecordingEnvironment::settingsOpen() const {
  return parts_.settingsFlows->settingsOpen();
}

bool AppRecordingEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

bool AppRecordingEnvironment::auxiliaryPanelUp() const {
  // The panel's pointer doubles as the flag: a panel is up exactly while the window state holds
  // one.
  return parts_.windows.auxiliaryPanel != nullptr;
}

bool AppRecordingEnvironment::terminating() const {
  return parts_.launch.terminating;
}

// This is a reference, so copy what must survive a later change to the recipe state.
const RecipeState& AppRecordingEnvironment::recipes() const {
  return parts_.recipeFlows->recipeState();
}

// One true condition is enough: a chat entry still pending counts even though no chat is presented
// yet. Evaluation stops at the first true one, so the home and activity owners are asked just when
// the chat conditions are both false.
bool AppRecordingEnvironment::otherScreenEntering() const {
  return parts_.chatFlows->chatState().selectedChatPresented ||
         parts_.chatFlows->chatState().selectedChatEntryPending ||
         parts_.homeFlows->homeState().noteFolderOpening ||
         parts_.activityFlows->meetingEntrySettling();
}

MainWindow* AppRecordingEnvironment::mainWindow() const {
  return parts_.windows.window;
}

// Null when the window state holds no shell. The pointer carries no ownership, so ask again
// instead of keeping it; editor() works the same way.
ShellHost* AppRecordingEnvironment::shell() const {
  return parts_.windows.shell.get();
}

std::uint64_t AppRecordingEnvironment::shellSerial() const {
  return parts_.windows.shellSerial;
}

bool AppRecordingEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

FailureNoticeView* AppRecordingEnvironment::shellFailure() const {
  return parts_.windows.shellFailure;
}

NoteEditorHost* AppRecordingEnvironment::editor() const {
  return parts_.windows.editor.get();
}

bool AppRecordingEnvironment::documentTransitionRunning() const {
  // The presence of a token is what counts, not its text: even an empty string means that a
  // transition is running.
  return parts_.windows.documentTransition.has_value();
}

// Setting a token marks a transition as running and std::nullopt ends it. A token already there is
// overwritten without a check, so a caller that must not displace another transition asks
// documentTransitionRunning() first.
void AppRecordingEnvironment::setDocumentTransition(std::optional<std::string> token) {
  parts_.windows.documentTransition = std::move(token);
}

bool AppRecordingEnvironment::fixtureMode() const {
  return parts_.launch.fixtureMode;
}

const std::optional<NativeLaunchConfiguration>& AppRecordingEnvironment::launchConfiguration()
    const {
  // The optional may be empty, so callers test it before reading the configuration.
  return parts_.launch.launchConfiguration;
}

const LaunchEnvironment& AppRecordingEnvironment::launchEnvironment() const {
  return parts_.services.environment;
}

nlohmann::json AppRecordingEnvironment::launchSettings() const {
  // The fallback is an empty object, not the null that a default-constructed json would be, so a
  // lookup with a default, such as value(), works instead of throwing a type error.
  return parts_.services.launchSettings ? parts_.services.launchSettings()
                                        : nlohmann::json::object();
}

std::optional<std::filesystem::path> AppRecordingEnvironment::templateDraftCheckout() {
  // When a test supplies this hook its result is final, even if empty, and locate() is not called.
  if (parts_.services.developerCheckoutForTesting)
    return parts_.services.developerCheckoutForTesting();
  const std::optional<NativeLaunchConfiguration>& launch = parts_.launch.launchConfiguration;
  // Without a launch configuration the first argument is false; the check of `launch` also keeps
  // mode() from being read through an empty optional.
  return DeveloperCheckout::locate(
      launch && launch->mode() == NativeLaunchConfiguration::Mode::local,
      parts_.services.environment);
}

std::function<std::shared_ptr<GenericPasswordStore>()> AppRecordingEnvironment::draftKeychain() {
  return parts_.services.keychain;
}

std::function<void(SealedDraftWriteStage)> AppRecordingEnvironment::draftFault() {
  return parts_.services.draftFaultForTesting;
}

bool AppRecordingEnvironment::keepEditingUnstoredDraft(const DraftStoreRefusal& refusal) {
  // Just the keepEditing answer gives true; whatever else ask() returns counts as not keeping the
  // draft open.
  return UnstoredDraftAlert::ask(parts_.services.alerts, refusal) ==
         UnstoredDraftAlert::Answer::keepEditing;
}

std::int64_t AppRecordingEnvironment::shellContextEpoch() const {
  return parts_.launch.shellContext.epoch();
}

std::string AppRecordingEnvironment::shellContextNonAudioFingerprint() const {
  return parts_.launch.shellContext.nonAudioFingerprint();
}

// The flag is handed on unchanged for the delegate's operations to interpret.
void AppRecordingEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

void AppRecordingEnvironment::refreshShellContext() {
  parts_.operations.refreshShellContext();
}

void AppRecordingEnvironment::synchronizeNoteControlCursors() {
  parts_.operations.synchronizeNoteControlCursors();
}

// This and nativeRecordingCanStop() ask the delegate's operations instead of the recording owner's
// slot, so neither needs that slot to be filled for the call made here.
bool AppRecordingEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

bool AppRecordingEnvironment::nativeRecordingCanStop() {
  return parts_.operations.nativeRecordingCanStop();
}

// Like the other accessors below that return a reference, this dereferences its slot without a
// test and must not be called before the composition has filled it.
RecordingFlows& AppRecordingEnvironment::recordingFlows() {
  return *parts_.recordingFlows;
}

// Unlike its neighbours this returns a shared_ptr: the caller can keep the owner alive, and an
// empty slot shows as null.
std::shared_ptr<NoteDocumentFlows> AppRecordingEnvironment::noteDocuments() {
  return parts_.noteDocuments;
}

CalendarFlows& AppRecordingEnvironment::calendar() {
  return *parts_.calendarFlows;
}

MeetingActivityFlows& AppRecordingEnvironment::meetingActivity() {
  return *parts_.activityFlows;
}

RecipeFlows& AppRecordingEnvironment::recipeFlows() {
  return *parts_.recipeFlows;
}

SettingsFlows& AppRecordingEnvironment::settingsFlows() {
  return *parts_.settingsFlows;
}

SummaryFlows& AppRecordingEnvironment::summaries() {
  return *parts_.summaryFlows;
}

ChatFlows& AppRecordingEnvironment::chatFlows() {
  return *parts_.chatFlows;
}

HomeFlows& AppRecordingEnvironment::homeFlows() {
  return *parts_.homeFlows;
}

}  // namespace norvale
