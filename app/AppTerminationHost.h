#pragma once

#include "app/lifecycle/TerminationHost.h"
#include "base/check/WeakPtr.h"

namespace norvale {

class AppDelegate;

// The termination controller's host over the delegate. It holds the
// delegate weakly: once the delegate is gone the guard answers *now* and
// the teardown does nothing.
class AppTerminationHost final : public TerminationHost {
 public:
  explicit AppTerminationHost(WeakPtr<AppDelegate> delegate);

  TerminateReply shouldTerminate() override;
  void willTerminate() override;
  void leaveLoop() override;
  void dismissModals() override;

 private:
  WeakPtr<AppDelegate> delegate_;
};

}  // namespace norvale
