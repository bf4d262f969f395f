/*
 * Serializes RecordingPanelSnapshot and runs it through validateAudioPanelState, so a change to
 * either side that breaks their agreement fails here. Accepted snapshots cover the idle default
 * and a filled one in each listed state; two inconsistent ones must be refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/recording/rules/RecordingPanelSnapshot.h"

// The recording coordinator's panel snapshot against the panel's state gate:
// what the coordinator assembles must be what the page may be shown.

namespace norvale {
namespace {

// Only a BridgeFailure counts as a refusal; another exception escapes and fails the test instead
// of passing for a closed gate.
bool gatePasses(const nlohmann::json& state) {
  try {
    validateAudioPanelState(state);
    return true;
  } catch (const BridgeFailure&) {
    return false;
  }
}

TEST(RecordingSnapshotContract, TheCoordinatorsSnapshotsPassTheGate) {
  RecordingPanelSnapshot idle;
  EXPECT_TRUE(gatePasses(idle.json()));

  // The content stays the same while the state changes, so a failure points at the state printed
  // with it.
  for (const char* state : {"IDLE", "REQUESTING_PERMISSION", "STARTING", "RECORDING",
                            "NETWORK_WAIT", "PAUSED", "FINALIZING", "STOPPING", "ENDED", "ERROR"}) {
    RecordingPanelSnapshot live;
    live.epoch = 7;
    live.active = true;
    live.canCapture = true;
    live.canRetain = true;
    live.captureState = state;
    live.preferredSources = {"MIC", "SYSTEM"};
    live.preferredRetention = "RETAIN";
    live.retention = "RETAIN";
    live.sources = {"MIC", "SYSTEM"};
    live.elapsedSeconds = 42;
    live.status = "収録中です。";
    live.loadRetry = "DETAILS";
    live.transcriptLoadDirection = "LATEST";
    // A block is given as JSON text under its key, not as a json value.
    live.blocks.emplace(
        "transcript",
        R"([{"endMs":900,"id":"0f8fad5b-d9cb-469f-a165-70867728950e","source":"MIC","startMs":0,"text":"はい"}])");
    EXPECT_TRUE(gatePasses(live.json())) << state;
  }
}

// Each snapshot differs from the accepted idle one in a single field, so that field is what the
// gate refuses.
TEST(RecordingSnapshotContract, TheGateCatchesAnInconsistentSnapshot) {
  RecordingPanelSnapshot inactive;
  inactive.preferredSources = {"MIC"};  // only an active panel has preferences
  EXPECT_FALSE(gatePasses(inactive.json()));
  RecordingPanelSnapshot playing;
  playing.playingAssetId = "0f8fad5b-d9cb-469f-a165-70867728950e";  // no such asset
  EXPECT_FALSE(gatePasses(playing.json()));
}

}  // namespace
}  // namespace norvale
