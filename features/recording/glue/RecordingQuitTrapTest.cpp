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
  // What a stop does to the flow (the coordinator publishes at once).
  std::function<void()> onStop;

  void set(const std::string& state, bool pendingControl = false) {
    AudioFlowFacts next;
    next.valid = true;
    next.pendingCaptureControl = pendingControl;
    next.snapshot = {{"captureState", state}};
    next.visibleCaptureState = state;
    facts = next;
  }
};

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
    return e;
  }

  // Takes the question's only way out.
  void takeWayOut() {
    std::optional<QuitQuestion> question = trap.quitQuestion();
    ASSERT_TRUE(question);
    ASSERT_EQ(question->waysOut.size(), 1u);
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
    } else {
      EXPECT_NE(question->reason.find("CAPTURE_CONTROL_OUTCOME_UNKNOWN"), std::string::npos);
    }
    EXPECT_EQ(h.flow.stops, 0) << "asking changes nothing";
  }
}

TEST(RecordingQuitTrap, StoppingClearsOnceTheRecordingEnded) {
  TrapHarness h;
  h.flow.set("RECORDING");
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

TEST(RecordingQuitTrap, EndsThatFailOrDoNotTakeRefuse) {
  {
    SCOPED_TRACE("the end failed");
    TrapHarness h;
    h.flow.set("PAUSED");
    h.flow.onStop = [&] { h.changeTo("FINALIZING", true); };
    h.takeWayOut();
    h.changeTo("ERROR");
    h.executor.runUntilIdle();
    EXPECT_EQ(h.results, std::vector<QuitWayOutResult>{QuitWayOutResult::refused});
  }
  {
    SCOPED_TRACE("the end went back to recording");
    TrapHarness h;
    h.flow.set("RECORDING");
    h.flow.onStop = [&] { h.changeTo("FINALIZING", true); };
    h.takeWayOut();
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
