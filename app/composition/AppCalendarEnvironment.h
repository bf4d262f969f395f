#pragma once

#include <memory>

#include "features/account/flows/AccountSession.h"
#include "features/calendar/glue/CalendarEnvironment.h"

namespace norvale {

class AppDelegate;
class DelegateOperations;
class HomeFlows;
class MeetingActivityFlows;
class NoteDocumentFlows;
class RecipeFlows;
class SettingsFlows;
class UserDefaults;
struct LaunchState;
struct WindowState;

// The CalendarEnvironment over the parts of the application the composition
// hands it (Parts): each member reads or calls exactly the part it names. Main
// thread only; it lives no longer than those parts.
class AppCalendarEnvironment final : public CalendarEnvironment {
 public:
  struct Parts {
    AccountSession account;
    const LaunchState& launch;
    const WindowState& windows;
    Executor& mainExecutor;
    const LaunchEnvironment& launchEnvironment;
    BrowserOpener& browser;
    // Read when asked, as the services hold them.
    const std::unique_ptr<UserDefaults>& userDefaults;
    const std::shared_ptr<CalendarPlatform>& calendarPlatform;
    DelegateOperations& operations;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<HomeFlows>& homeFlows;
    const std::shared_ptr<NoteDocumentFlows>& noteDocuments;
    const std::shared_ptr<SettingsFlows>& settingsFlows;
    const std::shared_ptr<MeetingActivityFlows>& activityFlows;
    const std::shared_ptr<RecipeFlows>& recipeFlows;
    // Its weak pointers turn null once this does.
    WeakPtr<AppDelegate> delegateAlive;
  };

  explicit AppCalendarEnvironment(const Parts& parts);

  std::shared_ptr<APIClient> client() const override;
  std::string workspace() const override;
  std::string userID() const override;
  SignedInScope signedInScope() const override;
  bool stillSignedInAs(const SignedInScope& scope) const override;
  bool stillInWorkspace(const SignedInScope& scope) const override;
  bool stillOnClient(const SignedInScope& scope) const override;
  ShellScreen shellScreen() const override;
  HomeListView listView() const override;
  bool settingsOpen() const override;
  std::string settingsSessionID() const override;
  bool noteFolderOrTrashActionOpen() override;
  bool terminating() const override;
  std::int64_t shellContextEpoch() const override;
  MainWindow* mainWindow() const override;
  bool shellOperational() const override;
  bool summaryNotificationsEnabled() const override;
  bool saveSummaryNotifications(bool enabled) override;
  bool calendarMenuDisplayed() const override;
  RecordingPreferences recordingPreferences() const override;
  bool selectedChatOwnsNavigation() override;
  bool deferSelectedChatNavigation(std::function<void()> navigation) override;
  bool deferTemplateNavigation(std::function<void()> navigation) override;
  void goHome() override;
  bool confirmNoteDiscard() override;
  void openMeetingNote(const std::string& meeting) override;
  void openCalendarSettings() override;
  void activityReminderShown() override;
  void activityAvailabilityChanged() override;
  Executor& mainExecutor() override;
  const LaunchEnvironment& launchEnvironment() const override;
  BrowserOpener& browser() override;
  std::shared_ptr<CalendarPlatform> calendarPlatform() override;
  std::string timeZoneID() const override;
  void refreshShellContext() override;
  void publishShell(bool audioOwnedTransition) override;
  WeakPtr<CalendarEnvironment> weakPtr() const override;

 private:
  const Parts parts_;
  // Follows `Parts::delegateAlive`: null once the delegate starts going away.
  WeakPtrFactory<CalendarEnvironment> weak_;
};

}  // namespace norvale
