#pragma once

#include "app/owners/summaries/SummaryVariantsEnvironment.h"

namespace norvale {

class AppDelegate;

// The SummaryVariantsEnvironment over the application delegate. Main thread
// only; made for one of the delegate's owners, it holds the delegate by
// reference and lives no longer than it.
class AppSummaryVariantsEnvironment final : public SummaryVariantsEnvironment {
 public:
  explicit AppSummaryVariantsEnvironment(AppDelegate& delegate);

  NoteState& note() override;
  RecordingState& recording() override;
  WindowState& windows() override;
  const AccountState& account() const override;
  const LaunchState& launch() const override;
  const SettingsState& settings() const override;
  ShellScreen shellScreen() const override;
  bool modalSurfaceUp() const override;
  bool audioCaptureRequiresEnd() override;
  AppOwners& owners() override;
  AppServices& services() override;
  TaskScope& tasks() override;
  void dispatchShell(const ShellCommand& command, bool folderNavigationPopupOnly) override;
  void publishShell(bool audioOwnedTransition) override;
  WeakPtr<SummaryVariantsEnvironment> weakPtr() const override;

 private:
  AppDelegate& delegate_;
  // Follows the delegate: null once it starts going away.
  WeakPtrFactory<SummaryVariantsEnvironment> weak_;
};

}  // namespace norvale
