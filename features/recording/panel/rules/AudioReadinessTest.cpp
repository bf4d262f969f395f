/*
 * Checks which replies can become an AudioReadiness at all, and then what an accepted one reports.
 * The first test reduces construction to a yes or no for a table of replies; the second reads
 * messages and fields from valid values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/recording/panel/rules/AudioReadiness.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using nlohmann::json;

// Takes json arguments so that a row can put a number, a string or null where a flag or a reason
// belongs.
json readinessReply(json canRecord, json canRetain, json recording, json retention) {
  return json{{"can_record", canRecord},
              {"can_retain", canRetain},
              {"recording_reason", recording},
              {"retention_reason", retention}};
}

// True if the constructor accepts the reply. A refusal must also carry the kind invalidState,
// which is checked here for every refused row.
bool readable(const json& reply) {
  try {
    AudioReadiness readiness(reply);
    return true;
  } catch (const AudioCaptureFailure& failure) {
    EXPECT_EQ(failure.kind(), AudioCaptureFailure::Kind::invalidState);
    return false;
  }
}

TEST(AudioReadiness, AcceptsOnlyConsistentReplies) {
  struct Case {
    json reply;
    bool accepted;
  };
  // The numbers 1 and 0 pass as flags, while 2 and the string "true" do not. The later rows mostly
  // break one link between a flag and its reason, such as a retention flag of true with
  // "RECORDING_UNAVAILABLE". The last two lack a key or are not an object.
  std::vector<Case> cases = {
      {readinessReply(true, true, "READY", "READY"), true},
      {readinessReply(false, false, "NOT_OWNER", "RECORDING_UNAVAILABLE"), true},
      {readinessReply(false, false, "ASR_NOT_CONFIGURED", "RECORDING_UNAVAILABLE"), true},
      {readinessReply(true, false, "READY", "AUDIO_STORAGE_NOT_CONFIGURED"), true},
      {readinessReply(true, false, "READY", "RECORDING_UNAVAILABLE"), true},
      {readinessReply(1, 0, "READY", "RECORDING_UNAVAILABLE"), true},
      {readinessReply(2, 0, "READY", "RECORDING_UNAVAILABLE"), false},
      {readinessReply("true", false, "READY", "RECORDING_UNAVAILABLE"), false},
      {readinessReply(false, false, "NOT_OWNER", "AUDIO_STORAGE_NOT_CONFIGURED"), false},
      {readinessReply(true, true, "READY", "RECORDING_UNAVAILABLE"), false},
      {readinessReply(false, false, "READY", "RECORDING_UNAVAILABLE"), false},
      {readinessReply(false, true, "NOT_OWNER", "READY"), false},
      {readinessReply(true, true, "OTHER", "READY"), false},
      {readinessReply(true, true, "READY", "OTHER"), false},
      {readinessReply(true, true, "NOT_OWNER", "READY"), false},
      {readinessReply(true, false, "READY", "READY"), false},
      {readinessReply(true, true, "READY", nullptr), false},
      {json{{"can_retain", true}, {"recording_reason", "READY"}, {"retention_reason", "READY"}},
       false},
      {json::array(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(readable(c.reply), c.accepted) << c.reply.dump();
}

TEST(AudioReadiness, MessageFollowsTheRecordingReason) {
  EXPECT_EQ(
      AudioReadiness(readinessReply(false, false, "NOT_OWNER", "RECORDING_UNAVAILABLE")).message(),
      "録音を開始できるのは、このノートの所有者です。");
  EXPECT_EQ(
      AudioReadiness(readinessReply(false, false, "ASR_NOT_CONFIGURED", "RECORDING_UNAVAILABLE"))
          .message(),
      "文字起こしサービスの接続設定が完了していないため、録音を開始できません。");
  // Recording works here and only keeping the audio does not, so the message stays empty; the
  // retention reason is the only place that tells why.
  AudioReadiness ready(readinessReply(true, false, "READY", "AUDIO_STORAGE_NOT_CONFIGURED"));
  EXPECT_EQ(ready.message(), "");
  EXPECT_TRUE(ready.canRecord());
  EXPECT_FALSE(ready.canRetain());
  EXPECT_EQ(ready.retentionReason(), "AUDIO_STORAGE_NOT_CONFIGURED");
}

}  // namespace
}  // namespace norvale
