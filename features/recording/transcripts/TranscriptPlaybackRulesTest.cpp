/*
 * Checks the playback wire rules with tables of small edits: each case takes a fresh valid object,
 * changes it and compares the verdict with the expected one. playPayload supplies the accepted
 * command payload and also serves as the selection inside playbackSlot, so both tables start from
 * the same selection. Between the tables, a selection built from that payload is matched against
 * transcript rows. The payload check answers with a boolean, whereas the slot check reports a
 * refusal by throwing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "features/recording/transcripts/TranscriptPlaybackRules.h"
#include "features/session/playback/TranscriptPlaybackSelection.h"

namespace norvale {
namespace {

using nlohmann::json;

const char kPlayUtterance[] = "22222222-2222-4222-8222-222222222222";
const char kPlayPart[] = "33333333-3333-4333-8333-333333333333";

// These four keys are the whole accepted shape. The rows matched below must carry part revision 2
// and be compared at revision 9.
json playPayload() {
  return json{
      {"utteranceId", kPlayUtterance}, {"partId", kPlayPart}, {"partRevision", 2}, {"revision", 9}};
}

// Covers the exact key set, the spelling of UUIDs and the integer ranges. The upper bound is tried
// on both sides: 9007199254740991 passes and 9007199254740992, one more, fails.
TEST(TranscriptPlaybackSelection, CommandPayloadTable) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"as sent", [](json&) {}, true},
      {"a fifth key", [](json& p) { p["at"] = 1; }, false},
      {"a key missing", [](json& p) { p.erase("partId"); }, false},
      {"upper-case utterance",
       [](json& p) { p["utteranceId"] = "22222222-2222-4222-8222-22222222222A"; }, false},
      {"braced part", [](json& p) { p["partId"] = std::string("{") + kPlayPart + "}"; }, false},
      {"part revision 0", [](json& p) { p["partRevision"] = 0; }, false},
      {"revision as a string", [](json& p) { p["revision"] = "9"; }, false},
      {"revision 2^53 - 1", [](json& p) { p["revision"] = 9007199254740991LL; }, true},
      {"revision 2^53", [](json& p) { p["revision"] = 9007199254740992LL; }, false},
  };
  for (const Case& c : cases) {
    json payload = playPayload();
    c.change(payload);
    EXPECT_EQ(validPlayTranscriptCommand(payload), c.accepted) << c.name;
  }
  // Parsing a payload and writing it back must give the same keys and values.
  EXPECT_EQ(TranscriptPlaybackSelection(playPayload()).wire(), playPayload());
  // An absent value, passed as a null pointer, and a value that is not a string both yield no UUID
  // instead of an exception.
  EXPECT_FALSE(playbackUUID(nullptr));
  json number = 5;
  EXPECT_FALSE(playbackUUID(&number));
}

TEST(TranscriptPlaybackSelection, MatchesOnlyTheSameFinalRowAtTheSameRevision) {
  const TranscriptPlaybackSelection selection(playPayload());
  const json row = {{"id", kPlayUtterance},   {"source", "MIC"}, {"text", "はい"},
                    {"startMs", 0},           {"endMs", 10},     {"partId", kPlayPart},
                    {"partRevision", 2},      {"final", true},   {"speakerKey", nullptr},
                    {"speakerLabel", nullptr}};
  EXPECT_TRUE(selection.matches(row, 9));
  // The row is untouched; a different transcript revision alone breaks the match.
  EXPECT_FALSE(selection.matches(row, 10));
  json live = {
      {"id", kPlayUtterance}, {"source", "MIC"}, {"text", "はい"}, {"startMs", 0}, {"endMs", 10}};
  // The utterance id agrees, but a live row has no part for the selection to match.
  EXPECT_FALSE(selection.matches(live, 9));
  json notFinal = row;
  notFinal["final"] = false;
  EXPECT_FALSE(selection.matches(notFinal, 9));
  json newer = row;
  newer["partRevision"] = 3;
  EXPECT_FALSE(selection.matches(newer, 9));
  // All the selected values still agree, so this refusal comes from the row's shape: an eleventh
  // key makes it invalid.
  json invalid = row;
  invalid["extra"] = 1;
  EXPECT_FALSE(selection.matches(invalid, 9));
}

// A valid slot of nine keys in the PLAYING phase. Cases inherit whatever they don't edit, notably
// canStop true and errorCode null.
json playbackSlot() {
  return json{{"schemaVersion", 1}, {"revision", 9},        {"canSeek", true},
              {"phase", "PLAYING"}, {"mode", "TRANSCRIPT"}, {"selection", playPayload()},
              {"canStop", true},    {"message", ""},        {"errorCode", nullptr}};
}

TEST(TranscriptPlaybackRules, PlaybackSlotTable) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"playing from an utterance", [](json&) {}, true},
      {"idle",
       [](json& s) {
         // Idle means nothing is selected: mode and selection must both be null and canStop false.
         s["phase"] = "IDLE";
         s["mode"] = nullptr;
         s["selection"] = nullptr;
         s["canStop"] = false;
       },
       true},
      {"failed asset playback",
       [](json& s) {
         s["phase"] = "FAILED";
         s["mode"] = "ASSET";
         s["selection"] = nullptr;
         s["canStop"] = false;
         s["errorCode"] = "PLAYBACK_OUTPUT_UNAVAILABLE";
       },
       true},
      {"resolving", [](json& s) { s["phase"] = "RESOLVING"; }, true},
      {"schema 2", [](json& s) { s["schemaVersion"] = 2; }, false},
      {"a tenth key", [](json& s) { s["volume"] = 1; }, false},
      {"can seek at revision 0", [](json& s) { s["revision"] = 0; }, false},
      {"revision 0 without seeking",
       [](json& s) {
         // The selection inside still says revision 9, so the slot's own revision need not equal
         // it.
         s["revision"] = 0;
         s["canSeek"] = false;
       },
       true},
      {"can stop as 1", [](json& s) { s["canStop"] = 1; }, false},
      {"asset with a selection", [](json& s) { s["mode"] = "ASSET"; }, false},
      {"transcript without a selection", [](json& s) { s["selection"] = nullptr; }, false},
      {"idle and stoppable",
       [](json& s) {
         // canStop keeps its true from the base slot, which is the one difference from the
         // accepted idle case.
         s["phase"] = "IDLE";
         s["mode"] = nullptr;
         s["selection"] = nullptr;
       },
       false},
      {"failed without a code",
       [](json& s) {
         // errorCode stays null here, and a failed slot must name a known code.
         s["phase"] = "FAILED";
         s["canStop"] = false;
       },
       false},
      {"failed with an unknown code",
       [](json& s) {
         s["phase"] = "FAILED";
         s["canStop"] = false;
         s["errorCode"] = "PLAYBACK_BROKEN";
       },
       false},
      {"resolving an asset",
       [](json& s) {
         // RESOLVING is accepted with the base slot's transcript selection, so the asset mode is
         // what gets this refused.
         s["phase"] = "RESOLVING";
         s["mode"] = "ASSET";
         s["selection"] = nullptr;
       },
       false},
      {"playing with a code", [](json& s) { s["errorCode"] = "PLAYBACK_FAILED"; }, false},
      {"message of 2001 scalars", [](json& s) { s["message"] = std::string(2001, 'a'); }, false},
      {"message of 2000 scalars", [](json& s) { s["message"] = std::string(2000, 'a'); }, true},
      {"unknown phase", [](json& s) { s["phase"] = "PAUSED"; }, false},
      {"bad selection", [](json& s) { s["selection"]["revision"] = 0; }, false},
  };
  for (const Case& c : cases) {
    json slot = playbackSlot();
    c.change(slot);
    // Stays true unless the call throws BridgeFailure; another exception type would escape and
    // fail the test.
    bool accepted = true;
    try {
      validateTranscriptPlaybackProjection(json{{"transcriptPlayback", slot}});
    } catch (const BridgeFailure& failure) {
      EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame);
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.name;
  }
  // A state without the slot passes, whether it is empty or carries other keys.
  EXPECT_NO_THROW(validateTranscriptPlaybackProjection(json::object()));
  EXPECT_NO_THROW(validateTranscriptPlaybackProjection(json{{"state", "IDLE"}}));
}

}  // namespace
}  // namespace norvale
