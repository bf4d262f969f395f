#pragma once

#include <memory>

#include "app/owners/calendar/CalendarEnvironment.h"

namespace norvale {

class AppDelegate;
class DelegateOperations;
struct LaunchState;
struct WindowState;

// The CalendarEnvironment over the parts of the application the composition
// hands it (Parts): each member reads or calls exactly the part it names. Main
// thread only; it lives no longer than those parts.
class AppCalendarEnvironment final : public CalendarEnvironment {
 public:
  struct Parts {
    CalendarState& calendar;
    NoteState& note;
    const AccountState& account;
    const LaunchState& launch;
    const SettingsState& settings;
    const HomeState& home;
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

  CalendarState& calendar() override;
  NoteState& note() override;
  const AccountState& account() const override;
  const SettingsState& settings() const override;
  const HomeState& home() const override;
  ShellScreen shellScreen() const override;
  bool terminating() const override;
  std::int64_t shellContextEpoch() const override;
  MainWindow* mainWindow() const override;
  bool shellOperational() const override;
  HomeFlows& homeFlows() override;
  std::shared_ptr<NoteDocumentFlows> noteDocuments() override;
  SettingsFlows& settingsFlows() override;
  MeetingActivityFlows& meetingActivity() override;
  RecipeFlows& recipeFlows() override;
  Executor& mainExecutor() override;
  const LaunchEnvironment& launchEnvironment() const override;
  BrowserOpener& browser() override;
  UserDefaults& userDefaults() override;
  std::shared_ptr<CalendarPlatform> calendarPlatform() override;
  void refreshShellContext() override;
  void publishShell(bool audioOwnedTransition) override;
  WeakPtr<CalendarEnvironment> weakPtr() const override;

 private:
  const Parts parts_;
  // Follows `Parts::delegateAlive`: null once the delegate starts going away.
  WeakPtrFactory<CalendarEnvironment> weak_;
};

}  // namespace norvale
