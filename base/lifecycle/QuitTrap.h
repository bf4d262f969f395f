#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// How a way out of a held quit ended.
enum class QuitWayOutResult {
  // The trap no longer holds the quit: the termination guard evaluates the
  // quit again (the next obstacle, or the quit itself).
  cleared,
  // The way out could not be taken: the quit is refused, and the trap's own
  // screen says why.
  refused,
  // The way out failed, and the trap now holds the quit with a question
  // about that failure (its quitQuestion() answers it): the guard asks it
  // within the same quit, once.
  askAgain,
};

// What the guard shows while a way out that was taken has not reported: the
// person is never left without a word while the quit waits.
struct QuitWait {
  std::string message;  // 「録音を停止しています」
  std::string reason;   // what it waits for, and what happens then
};

// One way out a trap offers besides staying: the button's text and what
// choosing it does.
struct QuitWayOut {
  std::string label;  // 「録音を停止して終了」
  // Starts the way out. `done` is to be called once, at once or later, on the
  // main thread; a second call is ignored. Until it is called the quit waits
  // (the answer to it is owed), so a way out that waits for something shows
  // on its own screen that it does.
  std::function<void(std::function<void(QuitWayOutResult)> done)> take;
  // Shown (with 「キャンセル」, which stays; after a termination signal with
  // 「終了」, which quits without waiting) while `done` is owed; none for a
  // way out that reports at once.
  std::optional<QuitWait> waiting = std::nullopt;
};

// What a trap says when it holds a quit: the guard shows it as an alert with
// the ways out and 「キャンセル」, which stays (the default button with one
// way out; with two, the first way out is the default and 「キャンセル」 answers
// Escape). Without ways out the quit is refused and the alert is a notice.
// After a termination signal nothing can stay: the alert offers the ways
// out alone.
struct QuitQuestion {
  std::string message;              // what holds the quit, short: 「録音中です」
  std::string reason;               // why, and what the ways out do
  std::vector<QuitWayOut> waysOut;  // at most two
  // The way the grace deadline after a termination signal takes when nobody
  // answered: the one that keeps the user's work (an index into `waysOut`).
  // None: the question stays unanswered and the process ends at the
  // deadline all the same, with only what the teardown keeps.
  std::optional<std::size_t> keepsWork;
};

// Unfinished work of a feature that a quit must not cut off silently: a
// running recording, a save whose outcome is unknown, a draft store that
// failed, a section still loading. The contract every feature's trap keeps:
//
// - quitQuestion() answers, from the trap's state now, whether it holds the
//   quit; none when it does not. It runs at each evaluation of a quit
//   (Ctrl+Q, the menu's 終了, the window's close button where it quits, a
//   termination signal), before the guard's other rules, and must not ask
//   anything itself or change state.
// - A question has a short message, a reason in Japanese (the feature's own
//   text where its screen words one) and the ways out the feature offers;
//   staying is always offered by the guard and needs no way out.
// - A way out that succeeds reports `cleared`, and the trap must then answer
//   none (a trap that holds again at once refuses the quit, so a question is
//   never asked twice in one quit). One that fails reports `askAgain` and
//   then asks about the failure (what it says, what quitting now keeps), or
//   `refused` when its screen says why.
// - After a termination signal the process ends within the grace deadline
//   (about 10 s) whatever a trap does and whatever a person answers:
//   `keepsWork` is taken a few seconds before it, and what has not finished
//   by then is cut off by the teardown. A way out that keeps work must therefore start
//   at once and finish in a few seconds, or keep the work on disk first.
//
// Adding one: implement this in the feature's owner (RecordingQuitTrap is
// the worked example), and append it to AppOwners::quitTraps where the owner
// is made; traps are asked in that order, the first that holds is asked.
//
// Main thread only; a trap may be asked while an alert's nested loop runs.
class QuitTrap {
 public:
  virtual ~QuitTrap() = default;

  virtual std::optional<QuitQuestion> quitQuestion() = 0;
};

}  // namespace norvale
