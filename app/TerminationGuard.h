#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "base/lifecycle/QuitTrap.h"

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
// The features' quit traps (AppOwners::quitTraps, see QuitTrap) come first:
// the first that holds the quit is asked as an alert with its ways out and
// 「キャンセル」; a way out taken owes the answer until it reports, and one
// that cleared its trap evaluates again. A trap that holds again after it
// cleared refuses the quit, so no question comes twice in one quit; a trap
// whose way out failed (askAgain) is asked once more, about the failure.
// While a way out waits, an alert says so (its QuitWait) and offers to stay;
// it closes by itself when the way out reports.
//
// After a termination signal (the controller's ending()) nothing the guard
// asks offers to stay: the process ends within the signal's grace whatever
// is answered, so the questions show only their ending ways.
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
  // The first trap that holds the quit, asked; none when no trap holds it.
  std::optional<TerminateReply> askTraps();
  // Which of the question's ways out the person chose; none: stay.
  std::optional<std::size_t> ask(const QuitQuestion& question);
  // Takes `way` of `trap`'s question; its report owes the quit's answer.
  void takeWayOut(const QuitTrap* trap, const QuitWayOut& way);
  // The way out's report, once (the waiting alert closed first).
  void settleWayOut(QuitWayOutResult result);
  // Shows the waiting alert of way out `serial` while it has not reported.
  void showWaiting(std::uint64_t serial);
  // Gives the owed answer, after the evaluation that owes it has returned.
  void answer(bool quit);
  void flushTitles();
  // Whether a page took keys since it last settled its input.
  bool inputUnsettled();
  // Settles every such page's input, then evaluates again.
  void settleInput();
  void exitRecipeEditor();
  void closeRecipeResult();
  void exitTemplateEditor();
  // The completion of the guarded exit started now; it acts once, and only
  // while no later flow replaced it.
  std::function<void(bool)> flowCompletion(std::function<void(bool)> completion);

  AppDelegate& delegate_;
  int evaluating_ = 0;       // evaluations in progress (flows may nest one)
  bool continuing_ = false;  // the evaluation is a flow's, within one quit
  // The traps a way out cleared within this quit, and those asked again
  // about a failed way out.
  std::set<const QuitTrap*> cleared_;
  std::set<const QuitTrap*> askedAgain_;
  // The way out taken and not yet settled.
  struct WayOutTaken {
    std::uint64_t serial = 0;  // its flow's (pendingFlow_ while owed)
    const QuitTrap* trap = nullptr;
    std::optional<QuitWait> waiting;
    // The waiting alert is up, at this depth of alerts.
    std::optional<int> alertDepth;
    // What the way out reported while its alert was up.
    std::optional<QuitWayOutResult> reported;
  };
  std::optional<WayOutTaken> wayOut_;
  bool tornDown_ = false;
  std::uint64_t flowSerial_ = 0;
  std::uint64_t pendingFlow_ = 0;
};

}  // namespace norvale
