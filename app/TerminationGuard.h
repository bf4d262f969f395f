#pragma once

#include <cstdint>
#include <functional>

namespace norvale {

class AppDelegate;
enum class TerminateReply;

// The quit decision and its follow-up flows, and the teardown. evaluate()
// answers a quit request from the delegate's state and the feature owners:
// it refuses while work would be cut off, quits now when nothing is in the
// way, or starts the one guarded exit that then owes the answer (through
// TerminationController::reply). Each flow that closed its obstacle
// evaluates again, so a quit walks through the obstacles one at a time and
// gives exactly one answer.
//
// Main thread only; never throws. The flows hold the delegate weakly.
class TerminationGuard {
 public:
  explicit TerminationGuard(AppDelegate& delegate) : delegate_(delegate) {}

  TerminateReply evaluate();
  // Everything the application owns, closed in a fixed order, once.
  void teardown();

 private:
  // Evaluates again and answers by the result (later: the new flow owes it).
  void reevaluate();
  // Gives the owed answer, after the evaluation that owes it has returned.
  void answer(bool quit);
  void flushTitles();
  void exitRecipeEditor();
  void closeRecipeResult();
  void exitTemplateEditor();
  // The completion of the guarded exit started now; it acts once, and only
  // while no later flow replaced it.
  std::function<void(bool)> flowCompletion(std::function<void(bool)> completion);

  AppDelegate& delegate_;
  int evaluating_ = 0;  // evaluations in progress (flows may nest one)
  bool tornDown_ = false;
  std::uint64_t flowSerial_ = 0;
  std::uint64_t pendingFlow_ = 0;
};

}  // namespace norvale
