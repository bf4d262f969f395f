#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "base/files/LaunchEnvironment.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

class APIClient;
class CalendarFlows;
class ChatFlows;
class DesktopSettings;
class DraftStoreRefusal;
class Executor;
class FailureNoticeView;
class GenericPasswordStore;
class HomeFlows;
class MainWindow;
class MeetingActivityFlows;
class ModalRegistry;
class NativeLaunchConfiguration;
class NoteDocumentFlows;
class NoteEditorHost;
class RecipeFlows;
class RecordingFlows;
class SettingsFlows;
class ShellHost;
class SummaryFlows;
class TaskScope;
class UserDefaults;
class WebViewFactory;
struct ActivityOwner;
struct AudioPlatform;
struct RecipeState;
enum class SealedDraftWriteStage;

// What the recording owner and its helpers need of the rest of the
// application, and nothing more: read-only views of the session, the open
// note and the screens in front of it, the few writes they make (the note's
// status line and reload flags, the document transition), the shell's
// publication and the other features' flows (the recording's own state is
// the owner's).
//
// Main thread only. The composition root implements it over the delegate;
// an implementation lives as long as the owner it was handed to, and the
// weak pointer it gives turns null when it goes.
class RecordingEnvironment {
 public:
  virtual ~RecordingEnvironment() = default;

  virtual WeakPtr<RecordingEnvironment> weakPtr() = 0;
  // The main loop's executor.
  virtual Executor& executor() = 0;
  // The delegate's task scope, for work that must outlive one panel.
  virtual TaskScope& tasks() = 0;

  // The platform: the recording's own side (none: recording is not
  // offered), the preferences store, the modal windows and sheets up, the
  // panel's web views and the desktop's look.
  virtual std::shared_ptr<AudioPlatform> audioPlatform() = 0;
  virtual UserDefaults& userDefaults() = 0;
  virtual ModalRegistry& modals() = 0;
  virtual WebViewFactory& webViews() = 0;
  virtual DesktopSettings& desktopSettings() = 0;
  // Makes the secret store of the audio spool's keys, which never prompts
  // to unlock while recording; empty: the spool has no keys.
  virtual std::function<std::shared_ptr<GenericPasswordStore>()> spoolKeychain() = 0;

  // The session and the note, read only.
  virtual AccountSession account() const = 0;
  virtual bool sessionUsable() const = 0;
  // `owner` still names this session's client, lifetime, user and
  // workspace, and `client` is the account's usable one.
  virtual bool activityOwnerCurrent(const ActivityOwner& owner, const APIClient& client) = 0;
  virtual void setNoteStatus(std::string status) = 0;
  virtual void setNotePolling(bool polling) = 0;
  virtual void setNoteKindSegment(int segment) = 0;

  // What lies in front of the note.
  virtual ShellScreen shellScreen() const = 0;
  virtual bool settingsOpen() const = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool auxiliaryPanelUp() const = 0;
  virtual bool terminating() const = 0;
  virtual const RecipeState& recipes() const = 0;
  // Another screen is taking the main window over: the note's chat shown or
  // being entered, a note folder panel opening, a meeting's entry settling.
  virtual bool otherScreenEntering() const = 0;

  // The main window and its pages.
  virtual MainWindow* mainWindow() const = 0;
  virtual ShellHost* shell() const = 0;
  virtual std::uint64_t shellSerial() const = 0;
  virtual bool shellOperational() const = 0;
  virtual FailureNoticeView* shellFailure() const = 0;
  virtual NoteEditorHost* editor() const = 0;
  virtual bool documentTransitionRunning() const = 0;
  virtual void setDocumentTransition(std::optional<std::string> token) = 0;

  // The launch: the process environment as captured at the start (holds
  // secrets: never log it) and the installation's launch settings object
  // (empty when there is none).
  virtual bool fixtureMode() const = 0;
  virtual const std::optional<NativeLaunchConfiguration>& launchConfiguration() const = 0;
  virtual const LaunchEnvironment& launchEnvironment() const = 0;
  virtual nlohmann::json launchSettings() const = 0;
  virtual std::int64_t shellContextEpoch() const = 0;
  virtual std::string shellContextNonAudioFingerprint() const = 0;

  // The summary template drafts: the developer checkout that keeps them
  // (none: no template editing in this launch), the secret store their
  // keys are sealed under (empty: none) and, for tests, a fault at a stage
  // of their writes (empty: none).
  virtual std::optional<std::filesystem::path> templateDraftCheckout() = 0;
  virtual std::function<std::shared_ptr<GenericPasswordStore>()> draftKeychain() = 0;
  virtual std::function<void(SealedDraftWriteStage)> draftFault() = 0;
  // Asks the person, in a modal alert, whether to go back to the editor
  // whose draft cannot be stored (true) or to close it without what could
  // not be stored (false).
  virtual bool keepEditingUnstoredDraft(const DraftStoreRefusal& refusal) = 0;

  // The shell's side of the recording.
  virtual void publishShell(bool audioOwnedTransition) = 0;
  virtual void refreshShellContext() = 0;
  virtual void synchronizeNoteControlCursors() = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  virtual bool nativeRecordingCanStop() = 0;

  // The other features, by their flows.
  virtual RecordingFlows& recordingFlows() = 0;
  // Shared, for work that holds the notes owner across a wait.
  virtual std::shared_ptr<NoteDocumentFlows> noteDocuments() = 0;
  virtual CalendarFlows& calendar() = 0;
  virtual MeetingActivityFlows& meetingActivity() = 0;
  virtual RecipeFlows& recipeFlows() = 0;
  virtual SettingsFlows& settingsFlows() = 0;
  virtual SummaryFlows& summaries() = 0;
  virtual ChatFlows& chatFlows() = 0;
  virtual HomeFlows& homeFlows() = 0;
};

}  // namespace norvale
