/*
 * Gives the recording feature one interface onto the rest of the application, so its code need not
 * know the delegate, the windows or the other owners. The constructor takes a Parts bundle, mostly
 * references to state kept elsewhere, which the object holds for its whole life. The session reads
 * come from the AppSessionReads base; the overrides here add services, window state, shell
 * operations and the sibling owners. The object can be built before those owners exist, but an
 * owner can be asked for only after its slot is filled.
 */
#pragma once

#include <memory>

#include "app/AppSessionReads.h"
#include "features/account/flows/AccountSession.h"
#include "features/recording/glue/RecordingEnvironment.h"

namespace norvale {

// Parts and the constructor take these by reference, so declarations are enough here.
struct AppServices;
class DelegateOperations;
struct LaunchState;
struct WindowState;
struct AppOwners;

// The recording owner's environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts. Once the
// delegate begins to go (AppOwners::onDelegateGone), its weak pointers are
// null, as the delegate's are.
class AppRecordingEnvironment final : public AppSessionReads<RecordingEnvironment> {
 public:
  // Reference members cannot be rebound, so an environment serves one set of parts for life.
  struct Parts {
    AppServices& services;
    TaskScope& tasks;
    WindowState& windows;
    AccountSession account;
    const LaunchState& launch;
    DelegateOperations& operations;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<RecordingFlows>& recordingFlows;
    // Bind these to a shared_ptr of exactly this type: one to a derived class would convert into a
    // temporary, and the copy kept in parts_ would dangle.
    const std::shared_ptr<NoteDocumentFlows>& noteDocuments;
    const std::shared_ptr<CalendarFlows>& calendarFlows;
    const std::shared_ptr<MeetingActivityFlows>& activityFlows;
    const std::shared_ptr<RecipeFlows>& recipeFlows;
    const std::shared_ptr<SettingsFlows>& settingsFlows;
    const std::shared_ptr<SummaryFlows>& summaryFlows;
    const std::shared_ptr<ChatFlows>& chatFlows;
    const std::shared_ptr<HomeFlows>& homeFlows;
  };

  // Registers itself in `owners` to hear when the delegate goes.
  AppRecordingEnvironment(const Parts& parts, AppOwners& owners);
  ~AppRecordingEnvironment() override;
  AppRecordingEnvironment(const AppRecordingEnvironment&) = delete;
  AppRecordingEnvironment& operator=(const AppRecordingEnvironment&) = delete;

  WeakPtr<RecordingEnvironment> weakPtr() override;
  Executor& executor() override;
  TaskScope& tasks() override;
  std::shared_ptr<AudioPlatform> audioPlatform() override;
  UserDefaults& userDefaults() override;
  ModalRegistry& modals() override;
  WebViewFactory& webViews() override;
  DesktopSettings& desktopSettings() override;
  // Hands out the maker, not a store, so the caller decides when one is obtained.
  std::function<std::shared_ptr<GenericPasswordStore>()> spoolKeychain() override;
  bool activityOwnerCurrent(const ActivityOwner& owner, const APIClient& client) override;
  void setNoteStatus(std::string status) override;
  void setNotePolling(bool polling) override;
  void setNoteKindSegment(int segment) override;
  bool settingsOpen() const override;
  bool modalSurfaceUp() const override;
  bool auxiliaryPanelUp() const override;
  bool terminating() const override;
  const RecipeState& recipes() const override;
  bool otherScreenEntering() const override;
  MainWindow* mainWindow() const override;
  ShellHost* shell() const override;
  std::uint64_t shellSerial() const override;
  bool shellOperational() const override;
  FailureNoticeView* shellFailure() const override;
  NoteEditorHost* editor() const override;
  bool documentTransitionRunning() const override;
  void setDocumentTransition(std::optional<std::string> token) override;
  bool fixtureMode() const override;
  const std::optional<NativeLaunchConfiguration>& launchConfiguration() const override;
  const LaunchEnvironment& launchEnvironment() const override;
  nlohmann::json launchSettings() const override;
  std::optional<std::filesystem::path> templateDraftCheckout() override;
  std::function<std::shared_ptr<GenericPasswordStore>()> draftKeychain() override;
  // A std::function can be empty, and calling an empty one throws, so test it first.
  std::function<void(SealedDraftWriteStage)> draftFault() override;
  bool keepEditingUnstoredDraft(const DraftStoreRefusal& refusal) override;
  std::int64_t shellContextEpoch() const override;
  std::string shellContextNonAudioFingerprint() const override;
  void publishShell(bool audioOwnedTransition) override;
  void refreshShellContext() override;
  void synchronizeNoteControlCursors() override;
  bool audioCaptureRequiresEnd() override;
  bool nativeRecordingCanStop() override;
  RecordingFlows& recordingFlows() override;
  // Returned by value, so the caller shares ownership and can be given null; the owners returned
  // by reference offer neither.
  std::shared_ptr<NoteDocumentFlows> noteDocuments() override;
  CalendarFlows& calendar() override;
  MeetingActivityFlows& meetingActivity() override;
  RecipeFlows& recipeFlows() override;
  SettingsFlows& settingsFlows() override;
  SummaryFlows& summaries() override;
  ChatFlows& chatFlows() override;
  HomeFlows& homeFlows() override;

 private:
  // Copying Parts copies the references, not what they refer to, and the const does not reach the
  // referents.
  const Parts parts_;
  // Separate from weak_, since the delegate can begin to go while this object still exists.
  bool delegateGone_ = false;
  // Keep this last: members are destroyed in reverse order, so the factory goes before parts_
  // does.
  WeakPtrFactory<RecordingEnvironment> weak_{this};
};

}  // namespace norvale
