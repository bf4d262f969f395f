#pragma once

#include <memory>

#include "app/lifecycle/TerminationHost.h"
#include "app/lifecycle/TerminationRules.h"
#include "base/async/Clock.h"
#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/check/WeakPtr.h"

namespace norvale {

// Where a quit request came from.
enum class QuitSource { menu, statusItem, windowClose, signal };

// The reply-to-terminate machinery the desktop toolkit lacks. A request asks
// the host's `shouldTerminate`; *now* tears down, *cancel* stays, *later* leaves one
// answer owed, which only reply() gives (a further request is ignored
// meanwhile; a second reply is ignored and logged). The teardown
// (`willTerminate`, then `leaveLoop`) is posted to the executor and runs
// exactly once. A request made while another is still being answered (its
// question's nested loop runs) is ignored.
//
// A termination signal asks like the menu does, and the process then ends
// within `signalGrace` of the signal whatever the guard or a person answers:
// nothing ends the grace but the teardown. While it runs the questions offer
// only their ending ways (ending()). At `signalAnswer` the questions still
// open take their work-keeping answer (`dismissModals`), which leaves the
// rest of the grace to the way out it chose; a quit refused since the
// signal (a person's answer to a question asked before it, the guard's own
// refusals) is asked again then and answered the same way. At `signalGrace`
// the quit is forced (`dismissModals` again, then the teardown, not asking
// again). A second signal forces at once.
//
// Main thread only. The controller owns its host, so the host's calls (which
// may re-enter request() and reply()) never outlive it.
class TerminationController {
 public:
  TerminationController(Executor& executor, std::unique_ptr<TerminationHost> host,
                        Nanoseconds signalGrace = std::chrono::seconds(10),
                        Nanoseconds signalAnswer = std::chrono::seconds(7));
  ~TerminationController();
  TerminationController(const TerminationController&) = delete;
  TerminationController& operator=(const TerminationController&) = delete;

  void request(QuitSource source);
  void reply(bool quit);
  void signalReceived();

  bool answerOwed() const { return answerOwed_; }
  // The teardown is scheduled (or ran).
  bool terminated() const { return terminated_; }
  // A signal's grace runs: the process ends within it, so nothing may offer
  // to stay.
  bool ending() const { return signals_ > 0; }

 private:
  void terminate();
  void force();
  void cancelGrace();
  // The signal's answer point: open questions keep the work; a refused quit
  // is asked again and answered so.
  void answerPoint();

  Executor& executor_;
  std::unique_ptr<TerminationHost> host_;
  Nanoseconds signalGrace_;
  Nanoseconds signalAnswer_;
  bool answerOwed_ = false;
  bool terminated_ = false;
  int signals_ = 0;
  bool requesting_ = false;  // a request() is still running (an alert may be up)
  OneShotTimer answerTimer_;
  OneShotTimer graceTimer_;
  WeakPtrFactory<TerminationController> weak_{this};
};

}  // namespace norvale
