#pragma once

#include "app/owners/meetings/MeetingActivityEnvironment.h"

namespace norvale {

class AppDelegate;

// The MeetingActivityEnvironment over the application delegate. Main thread
// only; made for one of the delegate's owners, it holds the delegate by
// reference and lives no longer than it.
class AppMeetingActivityEnvironment final : public MeetingActivityEnvironment {
 public:
  explicit AppMeetingActivityEnvironment(AppDelegate& delegate);

  ActivityState& activity() override;
  NoteState& note() override;
  RecordingState& recording() override;
  WindowState& windows() override;
  const AccountState& account() const override;
  const LaunchState& launch() const override;
  const SettingsState& settings() const override;
  const HomeState& home() const override;
  const ChatState& chat() const override;
  const CalendarState& calendar() const override;
  const FolderState& folders() const override;
  const RecipeState& recipes() const override;
  ShellScreen shellScreen() const override;
  bool modalSurfaceUp() const override;
  bool audioCaptureRequiresEnd() override;
  AppOwners& owners() override;
  AppServices& services() override;
  TaskScope& tasks() override;
  void errorStatus(std::exception_ptr error) override;
  void publishShell(bool audioOwnedTransition) override;
  std::uint64_t activityNow() const override;
  WeakPtr<MeetingActivityEnvironment> weakPtr() const override;

 private:
  AppDelegate& delegate_;
  // Follows the delegate: null once it starts going away.
  WeakPtrFactory<MeetingActivityEnvironment> weak_;
};

}  // namespace norvale
