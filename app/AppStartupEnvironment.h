#pragma once

#include "app/StartupEnvironment.h"

namespace norvale {

class AppDelegate;

// The start-up binding's environment over the application delegate: each
// member reads or calls exactly what of the delegate it names. Main thread
// only; it holds the delegate by reference and lives no longer than it.
class AppStartupEnvironment final : public StartupEnvironment {
 public:
  explicit AppStartupEnvironment(AppDelegate& delegate);
  ~AppStartupEnvironment() override;
  AppStartupEnvironment(const AppStartupEnvironment&) = delete;
  AppStartupEnvironment& operator=(const AppStartupEnvironment&) = delete;

  WeakPtr<StartupEnvironment> weakPtr() override;
  AppServices& services() override;
  LaunchState& launch() override;
  AccountState& account() override;
  bool sessionUsable() const override;
  AccountFlows& accountFlows() override;
  bool mainWindowFree() override;
  void publishShell(bool audioOwnedTransition) override;

 private:
  AppDelegate& delegate_;
  WeakPtrFactory<StartupEnvironment> weak_{this};
};

}  // namespace norvale
