/*
 * Runs the native stop against a fresh fake flow for each case, checking both the returned answer
 * and what reached handle().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/recording/panel/host/FakeAudioPanelFlow.h"
#include "features/recording/panel/host/NativeRecordingStop.h"

namespace norvale {
namespace {

TEST(NativeRecordingStop, EndsWithoutSummaryOnlyALiveRecordingThatMayEnd) {
  struct Case {
    const char* state;
    nlohmann::json canEnd;
    bool stops;
  };
  // The first three rows vary the state that may stop, the next four keep "canEnd" true in states
  // that may not, and the last three spoil "canEnd" while recording: false, the number 1 and null.
  std::vector<Case> cases = {
      {"RECORDING", true, true},     {"NETWORK_WAIT", true, true}, {"PAUSED", true, true},
      {"STARTING", true, false},     {"STOPPING", true, false},    {"FINALIZING", true, false},
      {"IDLE", true, false},         {"RECORDING", false, false},  {"RECORDING", 1, false},
      {"RECORDING", nullptr, false},
  };
  for (const Case& c : cases) {
    FakeAudioPanelFlow flow;
    flow.currentEpoch = 9;
    flow.visibleState = c.state;
    flow.recording = {{"canEnd", c.canEnd}};
    EXPECT_EQ(stopRecordingFromNativeUI(&flow), c.stops) << c.state << " " << c.canEnd;
    // Ends the test on a mismatch, so handled[0] below is never read from an empty vector.
    ASSERT_EQ(flow.handled.size(), c.stops ? 1u : 0u) << c.state;
    if (c.stops) {
      EXPECT_EQ(flow.handled[0].command, (AudioCommand{9, "END", nlohmann::json::object()}));
      EXPECT_TRUE(flow.handled[0].stopWithoutSummary);
    }
  }
  EXPECT_FALSE(stopRecordingFromNativeUI(nullptr));
}

}  // namespace
}  // namespace norvale
