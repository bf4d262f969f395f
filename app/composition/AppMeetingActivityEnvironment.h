#pragma once

#include "features/meetings/glue/MeetingActivityEnvironment.h"

namespace norvale {

class AppDelegate;
class DelegateOperations;
struct AppOwners;
struct AppServices;
struct CalendarState;
struct FolderState;
struct LaunchState;
struct WindowState;

// The MeetingActivityEnvironment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the parts
// it names, and clearing the screen for a meeting's note is done here across
// the features it closes. Main thread only; it lives no longer than those
// parts.
class AppMeetingActivityEnvironment final : public MeetingActivityEnvironment {
 public:
  struct Parts {
    const WindowState& windows;
    const LaunchState& launch;
    AppOwners& owners;
    AppServices& services;
    TaskScope& tasks;
    DelegateOperations& operations;
    // Its weak pointers turn null once this does.
    WeakPtr<AppDelegate> delegateAlive;
  };

  explicit AppMeetingActivityEnvironment(const Parts& parts);

  std::shared_ptr<MeetingActivityPlatform> platform() override;
  std::shared_ptr<APIClient> api() const override;
  std::string userID() const override;
  std::string workspace() const override;
  bool isAccountClient(const std::shared_ptr<APIClient>& client) const override;
  std::optional<std::string> accountDisplayName() const override;
  bool terminating() const override;
  bool denied(std::exception_ptr error) const override;
  bool settingsOpen() const override;
  bool activityPreferencesWriteFailed() const override;
  std::optional<nlohmann::json> storedActivityPreferences() const override;
  bool reminderAllowed() const override;
  ShellScreen shellScreen() const override;
  bool modalSurfaceUp() const override;
  bool audioCaptureRequiresEnd() override;
  bool othersBusyForOffers() override;
  Task<bool> clearScreenForMeeting(std::string operation, std::function<bool()> current) override;
  MainWindow* window() override;
  NoteEditorHost* editor() override;
  bool shellOperational() const override;
  bool hasShell() const override;
  void focusMetadata() override;
  void readMetadataPillAnchor(std::function<void(std::optional<UIRect>)> answer) override;
  void closeFolderNavigationPopup() override;
  void bindNoteRewriteToCurrentChat() override;
  void refreshHomeList() override;
  NoteDocumentFlows& noteDocuments() override;
  bool activityOwnerCurrent(const ActivityOwner& owner, const APIClient& client) override;
  Task<MeetingNoteEntry> enterMeetingNote(std::shared_ptr<APIClient> client, ActivityOwner owner,
                                          std::function<void(std::int64_t)> onAdvance,
                                          std::function<bool()> current) override;
  PendingNoteStart pendingNoteStart() override;
  void consumePendingNoteStart() override;
  bool noteEntryUnsettled() const override;
  void forgetPendingNoteEntry() override;
  bool audioInTheWay() override;
  const NativeAudioFlowCoordinator* audioFlow() override;
  std::optional<nlohmann::json> audioFlowSnapshot() override;
  void startMeetingRecording(const std::string& intent, std::function<bool()> isCurrent) override;
  Executor& main() override;
  DesktopSettings& desktop() override;
  WebViewFactory& webViews() override;
  TaskScope& tasks() override;
  std::uint64_t activityNow() const override;
  void errorStatus(std::exception_ptr error) override;
  void publishShell(bool audioOwnedTransition) override;
  WeakPtr<MeetingActivityEnvironment> weakPtr() const override;

 private:
  const Parts parts_;
  // Follows `Parts::delegateAlive`: null once the delegate starts going away.
  WeakPtrFactory<MeetingActivityEnvironment> weak_;
};

}  // namespace norvale
