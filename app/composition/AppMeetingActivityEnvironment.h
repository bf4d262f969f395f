#pragma once

#include "app/owners/meetings/MeetingActivityEnvironment.h"

namespace norvale {

class AppDelegate;
class DelegateOperations;

// The MeetingActivityEnvironment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts.
class AppMeetingActivityEnvironment final : public MeetingActivityEnvironment {
 public:
  struct Parts {
    ActivityState& activity;
    NoteState& note;
    RecordingState& recording;
    const WindowState& windows;
    const AccountState& account;
    const LaunchState& launch;
    const SettingsState& settings;
    const HomeState& home;
    const ChatState& chat;
    const FolderState& folders;
    const RecipeState& recipes;
    AppOwners& owners;
    AppServices& services;
    TaskScope& tasks;
    DelegateOperations& operations;
    // Its weak pointers turn null once this does.
    WeakPtr<AppDelegate> delegateAlive;
  };

  explicit AppMeetingActivityEnvironment(const Parts& parts);

  ActivityState& activity() override;
  NoteState& note() override;
  RecordingState& recording() override;
  const WindowState& windows() const override;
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
  const Parts parts_;
  // Follows `Parts::delegateAlive`: null once the delegate starts going away.
  WeakPtrFactory<MeetingActivityEnvironment> weak_;
};

}  // namespace norvale
