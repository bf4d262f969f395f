/*
 * Tests the utterance value from both sides: what the JSON constructor accepts and stores, and
 * what wire() gives back. Two base objects, serviceLive and serviceAuthoritative, are valid as
 * they stand, and the tests edit copies of them. Results of wire() are also passed to
 * validAudioTranscriptRow, which ties this value to the row rules used by playback.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/recording/transcripts/TranscriptUtterance.h"
#include "features/session/playback/AudioTranscriptRow.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"

namespace norvale {
namespace {

using nlohmann::json;

const char kUtteranceID[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char kUtterancePart[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The smallest object the constructor accepts: five keys and no part. It starts at 100 and ends at
// 900, which the time cases below rely on.
json serviceLive() {
  return json{{"id", kUtteranceID},
              {"source", "MIC"},
              {"text", "こんにちは"},
              {"start_ms", 100},
              {"end_ms", 900}};
}

// Extends the live object, so both share the same id, text and times. Part order 0 is the lowest
// allowed and must be kept as a value, not taken for absent.
json serviceAuthoritative() {
  json u = serviceLive();
  u["part_id"] = kUtterancePart;
  u["part_revision"] = 3;
  u["final"] = true;
  u["speaker_key"] = "spk-1";
  u["speaker_label"] = "話者1";
  u["part_order"] = 0;
  return u;
}

// Repeats a multi-byte character, which the std::string fill constructor can't do with its single
// char.
std::string timesText(const char* text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Turns the constructor's exception into a verdict and checks on the way that each refusal has the
// kind invalidResponse. Other exception types are not caught and fail the test.
bool parses(const json& object) {
  try {
    TranscriptUtterance u(object);
    return true;
  } catch (const TranscriptAuthoringFailure& failure) {
    EXPECT_EQ(failure.kind(), TranscriptAuthoringFailure::Kind::invalidResponse);
    return false;
  }
}

// Limits are tried on both sides where it matters: an end of 100 equals the start and passes, 99
// is refused; an end of 2^53 - 1 passes, 2^53 is refused.
TEST(TranscriptUtterance, ParseAcceptsAndRefusesByTheServiceRules) {
  struct Case {
    const char* name;
    std::function<json()> object;
    bool accepted;
  };
  // Wraps an edit in a function that builds its object when called, so each case gets its own
  // copy. The edit is captured by value because the returned function outlives this call.
  auto live = [](std::function<void(json&)> change) {
    return [change] {
      json u = serviceLive();
      change(u);
      return u;
    };
  };
  auto authoritative = [](std::function<void(json&)> change) {
    return [change] {
      json u = serviceAuthoritative();
      change(u);
      return u;
    };
  };
  const std::vector<Case> cases = {
      {"live", live([](json&) {}), true},
      {"authoritative", authoritative([](json&) {}), true},
      {"only utterance_id", live([](json& u) {
         // The id is copied before it is erased; the other order would leave nothing to copy.
         u["utterance_id"] = u["id"];
         u.erase("id");
       }),
       true},
      {"invalid id with a valid utterance_id", live([](json& u) {
         // The fallback must not hide a broken id, so a valid utterance_id doesn't help here.
         u["utterance_id"] = u["id"];
         u["id"] = "nope";
       }),
       false},
      {"no id at all", live([](json& u) { u.erase("id"); }), false},
      {"id as a number", live([](json& u) { u["id"] = 7; }), false},
      {"braced id", live([](json& u) { u["id"] = std::string("{") + kUtteranceID + "}"; }), false},
      {"source lower case", live([](json& u) { u["source"] = "mic"; }), false},
      {"source IMPORTED", live([](json& u) { u["source"] = "IMPORTED"; }), true},
      {"no text", live([](json& u) { u.erase("text"); }), false},
      {"empty text", live([](json& u) { u["text"] = ""; }), true},
      {"text null", live([](json& u) { u["text"] = nullptr; }), false},
      {"text of 20000 scalars (80000 bytes)",
       live([](json& u) { u["text"] = timesText("\U0001F600", 20000); }), true},
      {"text of 20001 scalars", live([](json& u) { u["text"] = std::string(20001, 'a'); }), false},
      {"authoritative text of 20001 scalars",
       authoritative([](json& u) { u["text"] = std::string(20001, 'a'); }), false},
      {"text with U+0000", live([](json& u) { u["text"] = std::string("a\0b", 3); }), false},
      {"end equal to start", live([](json& u) { u["end_ms"] = 100; }), true},
      {"end one before start", live([](json& u) { u["end_ms"] = 99; }), false},
      {"start negative", live([](json& u) { u["start_ms"] = -1; }), false},
      {"start 1.0 is whole", live([](json& u) { u["start_ms"] = 1.0; }), true},
      {"start fractional", live([](json& u) { u["start_ms"] = 1.5; }), false},
      {"end 2^53", live([](json& u) { u["end_ms"] = 9007199254740992LL; }), false},
      {"end 2^53 - 1", live([](json& u) { u["end_ms"] = 9007199254740991LL; }), true},
      {"start as Boolean", live([](json& u) { u["start_ms"] = true; }), false},
      {"label null", live([](json& u) { u["speaker_label"] = nullptr; }), true},
      {"label of spaces", live([](json& u) { u["speaker_label"] = "  "; }), false},
      {"label of ideographic spaces", live([](json& u) { u["speaker_label"] = "\u3000\u3000"; }),
       false},
      {"label of 201 scalars", live([](json& u) { u["speaker_label"] = std::string(201, 'x'); }),
       false},
      {"part order on a live utterance", live([](json& u) { u["part_order"] = 1; }), false},
      {"no speaker key", authoritative([](json& u) { u.erase("speaker_key"); }), false},
      {"speaker key null", authoritative([](json& u) { u["speaker_key"] = nullptr; }), true},
      {"speaker key of spaces", authoritative([](json& u) { u["speaker_key"] = "   "; }), true},
      {"speaker key alone", live([](json& u) { u["speaker_key"] = "spk"; }), false},
      {"final as 1", authoritative([](json& u) { u["final"] = 1; }), false},
      {"final false", authoritative([](json& u) { u["final"] = false; }), true},
      {"part revision 0", authoritative([](json& u) { u["part_revision"] = 0; }), false},
      {"part id not a UUID", authoritative([](json& u) { u["part_id"] = "part-1"; }), false},
      {"part order negative", authoritative([](json& u) { u["part_order"] = -1; }), false},
      {"authoritative without part order", authoritative([](json& u) { u.erase("part_order"); }),
       true},
      {"an unknown key is ignored", live([](json& u) { u["confidence"] = 0.5; }), true},
      {"not an object", [] { return json::array(); }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(parses(c.object()), c.accepted) << c.name;
}

// Ids are given in upper case and must come out in lower case, while fields that were null or
// missing must come out as empty optionals.
TEST(TranscriptUtterance, ParseStoresLowerCaseIdsAndAbsentOptionals) {
  json object = serviceAuthoritative();
  object["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  object["part_id"] = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
  object["speaker_key"] = nullptr;
  TranscriptUtterance u(object);
  EXPECT_EQ(u.id, kUtteranceID);
  EXPECT_EQ(u.partID, kUtterancePart);
  EXPECT_EQ(u.partRevision, 3);
  EXPECT_EQ(u.final, true);
  EXPECT_EQ(u.speakerKey, std::nullopt);
  EXPECT_EQ(u.speakerLabel, "話者1");
  // Compares the optional with 0, so an empty one would fail: order 0 differs from no order.
  EXPECT_EQ(u.partOrder, 0);
  EXPECT_TRUE(u.authoritative());

  // The same row written by hand with the upper-case id is not a panel row.
  json upper = u.wire();
  // Shows first that the produced row is valid, so the refusal after the edit can be due to the
  // id's case alone.
  EXPECT_TRUE(validAudioTranscriptRow(upper));
  upper["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  EXPECT_FALSE(validAudioTranscriptRow(upper));

  json live = serviceLive();
  // A label is allowed without a part. It is stored, yet it doesn't make the utterance
  // authoritative.
  live["speaker_label"] = "話者2";
  TranscriptUtterance l(live);
  EXPECT_FALSE(l.authoritative());
  EXPECT_EQ(l.speakerLabel, "話者2");
  EXPECT_EQ(l.partID, std::nullopt);
  EXPECT_EQ(l.partOrder, std::nullopt);
}

// Compares whole objects, so a key too many fails as surely as a wrong value. The part order of
// the base object must therefore not show up in the row.
TEST(TranscriptUtterance, WireCarriesThePanelRowKeysOnly) {
  TranscriptUtterance authoritative(serviceAuthoritative());
  EXPECT_EQ(authoritative.wire(), (json{{"id", kUtteranceID},
                                        {"source", "MIC"},
                                        {"text", "こんにちは"},
                                        {"startMs", 100},
                                        {"endMs", 900},
                                        {"partId", kUtterancePart},
                                        {"partRevision", 3},
                                        {"final", true},
                                        {"speakerKey", "spk-1"},
                                        {"speakerLabel", "話者1"}}));
  json noSpeaker = serviceAuthoritative();
  noSpeaker["speaker_key"] = nullptr;
  // A null speaker key and a missing label lead to the same result: both keys stay in the row with
  // the value null.
  noSpeaker.erase("speaker_label");
  json row = TranscriptUtterance(noSpeaker).wire();
  EXPECT_TRUE(row.at("speakerKey").is_null());
  EXPECT_TRUE(row.at("speakerLabel").is_null());

  // For a live utterance the label is dropped from the row altogether, not written as null.
  json labelled = serviceLive();
  labelled["speaker_label"] = "話者1";
  EXPECT_EQ(TranscriptUtterance(labelled).wire(), (json{{"id", kUtteranceID},
                                                        {"source", "MIC"},
                                                        {"text", "こんにちは"},
                                                        {"startMs", 100},
                                                        {"endMs", 900}}));
  EXPECT_TRUE(validAudioTranscriptRow(TranscriptUtterance(labelled).wire()));
}

// Clears one optional at a time from an equal copy. The part order matters most here because
// wire() omits it: two values can give the same row and still be unequal.
TEST(TranscriptUtterance, EqualityComparesEveryField) {
  TranscriptUtterance a(serviceAuthoritative());
  TranscriptUtterance b = a;
  EXPECT_EQ(a, b);
  b.partOrder.reset();
  EXPECT_NE(a, b);
  // Restores the copy first, so the next inequality rests on the label alone.
  b = a;
  b.speakerLabel.reset();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace norvale
