/*
 * Drives the trap with a scripted flow and checks what a quit asks, when a stop is handed over and
 * which answer comes back. The trap reads the facts afresh when told of a change, so a test sets
 * them first and then calls captureChanged. Answers to a stop are posted to the ManualExecutor and
 * reach the results only after runUntilIdle, which tells a queued answer from one given inside the
 * publication. Where onStop is set, the flow changes from within the stop and control comes back
 * into the trap.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/recording/glue/RecordingQuitTrap.h"

namespace norvale {
namespace {

// A recording flow reduced to what the trap reads, and the stop it hands.
struct FlowScript {
  std::optional<AudioFlowFacts> facts;
  int stops = 0;
  int panelShown = 0;
  std::string status;
  bool retains = false;
  // What a stop does to the flow (the coordinator publishes at once).
  std::function<void()> onStop;

  // Replaces the facts whole without telling the trap, so a test can set a starting state before a
  // way out is taken.
  void set(const std::string& state, bool pendingControl = false) {
    AudioFlowFacts next;
    next.valid = true;
    next.pendingCaptureControl = pendingControl;
    next.snapshot = {{"captureState", state}};
    next.visibleCaptureState = state;
    facts = next;
  }
};

// The executor and the flow stand ahead of the trap, which keeps a reference to the one and reads
// the other through its hooks. Those hooks capture this, so a harness must stay where it was
// built.
struct TrapHarness {
  ManualExecutor executor;
  FlowScript flow;
  RecordingQuitTrap trap{executor, environment()};
  std::vector<QuitWayOutResult> results;

  RecordingQuitTrap::Environment environment() {
    RecordingQuitTrap::Environment e;
    e.facts = [this] { return flow.facts; };
    e.stop = [this] {
      ++flow.stops;
      if (flow.onStop) flow.onStop();
    };
    e.showPanel = [this] { ++flow.panelShown; };
    e.status = [this] { return flow.status; };
    e.retainsAudio = [this] { return flow.retains; };
    return e;
  }

  // Takes the question's only way out.
  void takeWayOut() {
    // These ASSERTs return from this helper alone. The calling test goes on, and its own checks
    // must notice that no way out was taken.
    std::optional<QuitQuestion> question = trap.quitQuestion();
    ASSERT_TRUE(question);
    ASSERT_EQ(question->waysOut.size(), 1u);
    // Runs takeStop at once: the panel is shown and, in an endable state with no control pending,
    // stop is called before this returns. Only the answer waits for the executor.
    question->waysOut[0].take([this](QuitWayOutResult r) { results.push_back(r); });
  }
  // The flow changed to `state` and told the trap.
  void changeTo(const std::string& state, bool pendingControl = false) {
    flow.set(state, pendingControl);
    trap.captureChanged();
  }
};

TEST(RecordingQuitTrap, AsksOnlyWhileTheCaptureMustBeEnded) {
  struct Case {
    std::optional<std::string> state;  // none: no flow
    bool pendingControl;
    std::optional<std::string> message;
    std::size_t ways;
  };
  // ERROR asks nothing here because the trap has recorded no failed end; after a stop it handed
  // over, the same state does ask. IDLE with a control pending asks too, so a pending control is
  // enough to hold the quit.
  const std::vector<Case> cases = {
      {std::nullopt, false, std::nullopt, 0},
      {"IDLE", false, std::nullopt, 0},
      {"COMPLETED", false, std::nullopt, 0},
      {"ERROR", false, std::nullopt, 0},
      {"RECORDING", false, "録音中です", 1},
      {"PAUSED", false, "録音中です", 1},
      {"NETWORK_WAIT", false, "録音中です", 1},
      {"STARTING", false, "録音中です", 1},
      {"REQUESTING_PERMISSION", false, "録音中です", 1},
      {"FINALIZING", false, "録音を終了しています", 1},
      {"STOPPING", true, "録音を終了しています", 1},
      // A control whose outcome is unknown: refused with the panel's notice.
      {"RECORDING", true, "録音の状態を確認しています", 0},
      {"IDLE", true, "録音の状態を確認しています", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.value_or("no flow") + (c.pendingControl ? " pending" : ""));
    TrapHarness h;
    if (c.state) h.flow.set(*c.state, c.pendingControl);
    const std::optional<QuitQuestion> question = h.trap.quitQuestion();
    ASSERT_EQ(question.has_value(), c.message.has_value());
    if (!question) continue;
    EXPECT_EQ(question->message, *c.message);
    EXPECT_EQ(question->waysOut.size(), c.ways);
    EXPECT_EQ(question->keepsWork, c.ways ? std::optional<std::size_t>(0) : std::nullopt);
    if (c.ways) {
      EXPECT_EQ(question->waysOut[0].label,
                *c.message == "録音中です" ? "録音を停止して終了" : "終了を待って終了");
      ASSERT_TRUE(question->waysOut[0].waiting) << "the wait for the end is told";
      EXPECT_EQ(question->waysOut[0].waiting->message, "録音を停止しています");
    } else {
      EXPECT_NE(question->reason.find("CAPTURE_CONTROL_OUTCOME_UNKNOWN"), std::string::npos);
    }
    EXPECT_EQ(h.flow.stops, 0) << "asking changes nothing";
  }
}

TEST(RecordingQuitTrap, StoppingClearsOnceTheRecordingEnded) {
  TrapHarness h;
  h.flow.set("RECORDING");
  // captureChanged re-enters the trap from inside stop. The answer callback is stored before stop
  // is called, so the nested call advances, sees FINALIZING and marks the end as seen.
  h.flow.onStop = [&] { h.changeTo("FINALIZING", true); };
  h.takeWayOut();
  EXPECT_EQ(h.flow.stops, 1);
  EXPECT_EQ(h.flow.panelShown, 1) << "the end's progress shows on the panel";
  // The transcript's updates while it ends hand nothing again.
  h.changeTo("FINALIZING", true);
  h.changeTo("FINALIZING", false);
  EXPECT_EQ(h.flow.stops, 1);
  h.executor.runUntilIdle();
  EXPECT_TRUE(h.results.empty());
  h.changeTo("COMPLETED");
  EXPECT_TRUE(h.results.empty()) << "never from inside the flow's publication";
  h.executor.runUntilIdle();
  EXPECT_EQ(h.results, std::vector<QuitWayOutResult>{QuitWayOutResult::cleared});
  // Later changes answer nothing more.
  h.changeTo("IDLE");
  h.executor.runUntilIdle();
  EXPECT_EQ(h.results.size(), 1u);
}

// An end that fails asks again, with the failure's sentence and what
// quitting now keeps; 終了 lets the quit go on.
TEST(RecordingQuitTrap, AFailedEndAsksAgainWithTheFailureAndWhatStays) {
  const std::string failure =
      "処理を完了できませんでした。収録・再生を停止しました。未送信の内容がある可能性があります。"
      "更新して状態を確認してください。（確認コード: controlRead.network）";
  struct Case {
    const char* name;
    // The recording kept its audio on the device when the end was handed,
    // or only by the time it failed.
    bool retainsAtStop;
    bool retainsAtFailure;
    const char* stays;
  };
  const std::vector<Case> cases = {
      {"retained", true, false,
       "終了しても、端末に保存した音声は残ります。あとで録音画面から復旧できます。"},
      {"retained from the end on", false, true,
       "終了しても、端末に保存した音声は残ります。あとで録音画面から復旧できます。"},
      {"not retained", false, false, "終了すると、まだ送信していない音声は失われます。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrapHarness h;
    h.flow.set("PAUSED");
    h.flow.retains = c.retainsAtStop;
    h.flow.onStop = [&] { h.changeTo("FINALIZING", true); };
    h.takeWayOut();
    // The trap joins this by "or" with what it read at the stop. In the first row true or false
    // gives true, so the audio still counts as retained.
    h.flow.retains = c.retainsAtFailure;
    // This older sentence stands while ERROR is published. The reason is built when the question
    // is asked, so it must carry the later sentence instead.
    h.flow.status = "収録中です。";
    h.changeTo("ERROR");
    // The flow says why after it published the failed state.
    h.flow.status = failure;
    EXPECT_TRUE(h.results.empty()) << "never from inside the flow's publication";
    h.executor.runUntilIdle();
    EXPECT_EQ(h.results, std::vector<QuitWayOutResult>{QuitWayOutResult::askAgain});

    std::optional<QuitQuestion> question = h.trap.quitQuestion();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message, "録音を停止できませんでした");
    EXPECT_EQ(question->reason, failure + "\n" + c.stays);
    ASSERT_EQ(question->waysOut.size(), 1u);
    EXPECT_EQ(question->waysOut[0].label, "終了");
    EXPECT_FALSE(question->waysOut[0].waiting);
    EXPECT_EQ(question->keepsWork, std::optional<std::size_t>(0));
    EXPECT_TRUE(h.trap.quitQuestion()) << "asked again until answered";
    std::vector<QuitWayOutResult> quit;
    // Unlike the stop, this way out answers on the spot, so the executor need not run. It drops
    // the recorded failure; the flow is still in ERROR, but without that record nothing is asked.
    question->waysOut[0].take([&](QuitWayOutResult r) { quit.push_back(r); });
    EXPECT_EQ(quit, std::vector<QuitWayOutResult>{QuitWayOutResult::cleared});
    EXPECT_FALSE(h.trap.quitQuestion()) << "終了 lets the quit go on";
    EXPECT_EQ(h.flow.stops, 1);
  }
  {
    SCOPED_TRACE("the person stayed, then the flow moved on");
    TrapHarness h;
    h.flow.set("RECORDING");
    h.flow.onStop = [&] { h.changeTo("FINALIZING", true); };
    h.takeWayOut();
    h.changeTo("ERROR");
    h.executor.runUntilIdle();
    EXPECT_TRUE(h.trap.quitQuestion()) << "a later quit asks about the failure too";
    h.changeTo("IDLE");
    EXPECT_FALSE(h.trap.quitQuestion());
  }
  {
    SCOPED_TRACE("failed with the control's outcome unknown: the panel's notice");
    TrapHarness h;
    h.flow.set("RECORDING");
    h.flow.onStop = [&] { h.changeTo("FINALIZING", true); };
    h.takeWayOut();
    // With the control pending the capture still requires an end, so the trap answers askAgain
    // without recording a failure. ERROR is neither endable nor ending, which leaves the question
    // without a way out.
    h.changeTo("ERROR", true);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.results, std::vector<QuitWayOutResult>{QuitWayOutResult::askAgain});
    const std::optional<QuitQuestion> question = h.trap.quitQuestion();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message, "録音の状態を確認しています");
    EXPECT_TRUE(question->waysOut.empty());
  }
}

TEST(RecordingQuitTrap, EndsThatDoNotTakeRefuse) {
  {
    SCOPED_TRACE("the end went back to recording");
    TrapHarness h;
    h.flow.set("RECORDING");
    h.flow.onStop = [&] { h.changeTo("FINALIZING", true); };
    h.takeWayOut();
    // FINALIZING was seen during the stop, so an endable state now counts as an end that did not
    // take. Without that mark the trap would hand over a second stop.
    h.changeTo("RECORDING");
    h.executor.runUntilIdle();
    EXPECT_EQ(h.results, std::vector<QuitWayOutResult>{QuitWayOutResult::refused});
    EXPECT_EQ(h.flow.stops, 1) << "not handed again";
  }
  {
    SCOPED_TRACE("the flow went");
    TrapHarness h;
    h.flow.set("RECORDING");
    h.takeWayOut();
    h.flow.facts.reset();
    // Absent facts mean neither a failure nor a capture to end, so the answer is cleared, not
    // refused.
    h.trap.captureChanged();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.results, std::vector<QuitWayOutResult>{QuitWayOutResult::cleared});
  }
}

TEST(RecordingQuitTrap, AnEndTheFlowDroppedIsHandedOnItsNextChange) {
  TrapHarness h;
  h.flow.set("STARTING");
  h.takeWayOut();
  // The flow was busy: the end did not change it.
  EXPECT_EQ(h.flow.stops, 1);
  // No ending state has been seen yet, so RECORDING is not taken for a failed end; the trap keeps
  // the answer pending.
  h.changeTo("RECORDING", true);
  EXPECT_EQ(h.flow.stops, 1) << "a control on its way drops an end";
  h.flow.onStop = [&] { h.changeTo("FINALIZING", true); };
  h.changeTo("RECORDING", false);
  EXPECT_EQ(h.flow.stops, 2);
  h.changeTo("ENDED");
  h.executor.runUntilIdle();
  EXPECT_EQ(h.results, std::vector<QuitWayOutResult>{QuitWayOutResult::cleared});
}

}  // namespace
}  // namespace norvale
