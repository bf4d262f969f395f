#pragma once

#include "app/owners/calendar/CalendarEnvironment.h"

namespace norvale {

class AppDelegate;

// The CalendarEnvironment over the application delegate. Main thread only;
// made for one of the delegate's owners, it holds the delegate by reference
// and lives no longer than it.
class AppCalendarEnvironment final : public CalendarEnvironment {
 public:
  explicit AppCalendarEnvironment(AppDelegate& delegate);

  CalendarState& calendar() override;
  NoteState& note() override;
  const AccountState& account() const override;
  const LaunchState& launch() const override;
  const SettingsState& settings() const override;
  const HomeState& home() const override;
  const WindowState& windows() const override;
  ShellScreen shellScreen() const override;
  AppOwners& owners() override;
  AppServices& services() override;
  void refreshShellContext() override;
  void publishShell(bool audioOwnedTransition) override;
  WeakPtr<CalendarEnvironment> weakPtr() const override;

 private:
  AppDelegate& delegate_;
  // Follows the delegate: null once it starts going away.
  WeakPtrFactory<CalendarEnvironment> weak_;
};

}  // namespace norvale
