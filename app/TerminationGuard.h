#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace norvale {

class AppDelegate;
class QuitTrap;
struct QuitQuestion;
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
// cleared refuses the quit, so no question comes twice in one quit.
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
  // The traps a way out cleared within this quit.
  std::set<const QuitTrap*> cleared_;
  bool tornDown_ = false;
  std::uint64_t flowSerial_ = 0;
  std::uint64_t pendingFlow_ = 0;
};

}  // namespace norvale
