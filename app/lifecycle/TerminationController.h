#pragma once

#include <functional>

#include "app/lifecycle/TerminationRules.h"
#include "base/async/Clock.h"
#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/check/WeakPtr.h"

namespace norvale {

// Where a quit request came from.
enum class QuitSource { menu, statusItem, windowClose, signal };

// The reply-to-terminate machinery the desktop toolkit lacks. A request asks
// `shouldTerminate`; *now* tears down, *cancel* stays, *later* leaves one
// answer owed, which only reply() gives (a further request is ignored
// meanwhile; a second reply is ignored and logged). The teardown
// (`willTerminate`, then `leaveLoop`) is posted to the executor and runs
// exactly once.
//
// A termination signal asks like the menu does. A second signal, or the grace
// period passing after a signal while the guard still asks (an alert's nested
// loop) or an answer is owed, forces the quit: `dismissModals` (open alerts
// answer keep-work, their nested loops end), then the teardown, not asking again.
//
// Main thread only. The hooks may re-enter request() and reply(); they must
// not destroy the controller.
class TerminationController {
 public:
  struct Hooks {
    std::function<TerminateReply()> shouldTerminate;
    std::function<void()> willTerminate;
    std::function<void()> leaveLoop;
    std::function<void()> dismissModals;
  };

  TerminationController(Executor& executor, Hooks hooks,
                        Nanoseconds signalGrace = std::chrono::seconds(10));
  ~TerminationController();
  TerminationController(const TerminationController&) = delete;
  TerminationController& operator=(const TerminationController&) = delete;

  void request(QuitSource source);
  void reply(bool quit);
  void signalReceived();

  bool answerOwed() const { return answerOwed_; }
  // The teardown is scheduled (or ran).
  bool terminated() const { return terminated_; }

 private:
  void terminate();
  void force();
  void cancelGrace();

  Executor& executor_;
  Hooks hooks_;
  Nanoseconds signalGrace_;
  bool answerOwed_ = false;
  bool terminated_ = false;
  int signals_ = 0;
  bool asking_ = false;  // a signal's request() is still running (an alert may be up)
  OneShotTimer graceTimer_;
  WeakPtrFactory<TerminationController> weak_{this};
};

}  // namespace norvale
