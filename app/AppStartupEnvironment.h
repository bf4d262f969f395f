#pragma once

#include <memory>

#include "app/StartupEnvironment.h"

namespace norvale {

class DelegateOperations;
class MeetingActivityFlows;
class NoteDocumentFlows;
struct WindowState;

// The start-up binding's environment over the parts of the application it
// is handed: each member reads or calls exactly the part it names. Main
// thread only; it lives no longer than those parts.
class AppStartupEnvironment final : public StartupEnvironment {
 public:
  struct Parts {
    Executor& mainExecutor;
    const std::function<std::unique_ptr<HTTPTransport>()>& makeTransport;
    // Read when asked, as the services hold it.
    LocalBackendServiceFactory* const& localBackendFactory;
    LaunchState& launch;
    const WindowState& windows;
    DelegateOperations& operations;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<AccountFlows>& accountFlows;
    const std::shared_ptr<MeetingActivityFlows>& activityFlows;
    const std::shared_ptr<NoteDocumentFlows>& noteDocuments;
  };

  explicit AppStartupEnvironment(const Parts& parts);
  ~AppStartupEnvironment() override;
  AppStartupEnvironment(const AppStartupEnvironment&) = delete;
  AppStartupEnvironment& operator=(const AppStartupEnvironment&) = delete;

  WeakPtr<StartupEnvironment> weakPtr() override;
  Executor& mainExecutor() override;
  const std::function<std::unique_ptr<HTTPTransport>()>& makeTransport() const override;
  LocalBackendServiceFactory* localBackendFactory() const override;
  LaunchState& launch() override;
  bool sessionUsable() const override;
  AccountFlows& accountFlows() override;
  ServiceReachability& serviceReachability() override;
  bool mainWindowFree() override;
  void publishShell(bool audioOwnedTransition) override;

 private:
  const Parts parts_;
  WeakPtrFactory<StartupEnvironment> weak_{this};
};

}  // namespace norvale
