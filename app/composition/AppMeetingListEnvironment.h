#pragma once

#include "features/home/glue/MeetingListEnvironment.h"

namespace norvale {

class DelegateOperations;
struct AppOwners;
struct LaunchState;
struct WindowState;

// The home meeting list's environment over the state parts, owners and
// delegate operations it forwards to. Main thread only; made for the home
// owner, it lives no longer than the delegate whose parts it holds.
class AppMeetingListEnvironment final : public MeetingListEnvironment {
 public:
  struct Parts {
    Executor& executor;
    const LaunchState& launch;
    const WindowState& windows;
    // Read at each call: the owners are made one after another.
    AppOwners& owners;
    DelegateOperations& delegate;
  };
  explicit AppMeetingListEnvironment(Parts parts) : parts_(parts) {}

  Executor& executor() override { return parts_.executor; }
  AccountSession account() const override;
  bool terminating() const override;
  bool shellOperational() const override;
  bool sessionUsable() const override;
  void connectionObservedSuccess() override;
  void connectionUnavailable(std::exception_ptr error) override;
  void forgetHomeChatLayout() override;
  NoteDocumentFlows& notes() override;
  void purgeHomeMemory(bool homeDenied) override;
  void errorStatus(std::exception_ptr error) override;
  void publishShell() override;

 private:
  Parts parts_;
};

}  // namespace norvale
