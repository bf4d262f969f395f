/*
 * Exercises envelope admission with complete JSON messages, mostly made by taking one valid event
 * and spoiling a single field. The cases cover refusal of malformed envelopes, the rules of the
 * sequence counter, and the replacement of non-object payloads. Each scenario starts its own
 * counter at -1, the state before a first event.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/recording/stream/CaptureSocketEnvelope.h"
#include "features/recording/stream/StreamTesting.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using testing::outcome;

constexpr const char* kSession = "8f14e45f-ceea-467f-a0e6-1b2c3d4e5f60";

json event(std::int64_t sequence, json payload = json::object(),
           std::string type = "FLOW_CONTROL") {
  return {
      {"type", type}, {"session_id", kSession}, {"event_sequence", sequence}, {"payload", payload}};
}

// Gives the same text as a byte vector, which selects the binary alternative of the message.
std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(CaptureSocketEnvelope, RefusesBadEnvelopesAsInvalidState) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  json noType = event(0);
  noType.erase("type");
  json numberType = event(0);
  numberType["type"] = 5;
  json otherSession = event(0);
  // The same identifier in upper case: the session is compared as exact text, so a difference in
  // case alone is refused.
  otherSession["session_id"] = "8F14E45F-CEEA-467F-A0E6-1B2C3D4E5F60";
  json noSequence = event(0);
  noSequence.erase("event_sequence");
  json textSequence = event(0);
  textSequence["event_sequence"] = "0";
  json boolSequence = event(0);
  boolSequence["event_sequence"] = true;
  json fraction = event(0);
  fraction["event_sequence"] = 0.5;
  // Trailing spaces are legal JSON whitespace, so only the size cap can refuse this message. The
  // padding alone equals the cap, and the event in front pushes the total over it.
  const std::string padded = event(0).dump() + std::string(262144, ' ');
  // The "other" rows fail inside the strict parser, which throws a different exception type from
  // the envelope checks. The duplicated "type" key is one of them, although many parsers would
  // accept it.
  const std::vector<Case> cases = {
      {event(0).dump(), "ok"},
      {event(7).dump(), "ok"},
      {json::array({1}).dump(), "invalidState"},
      {"\"text\"", "invalidState"},
      {noType.dump(), "invalidState"},
      {numberType.dump(), "invalidState"},
      {otherSession.dump(), "invalidState"},
      {noSequence.dump(), "invalidState"},
      {textSequence.dump(), "invalidState"},
      {boolSequence.dump(), "invalidState"},
      {fraction.dump(), "invalidState"},
      {event(-1).dump(), "invalidState"},
      {padded, "invalidState"},
      {"{\"type\":\"A\",\"type\":\"B\"}", "other"},
      {"{", "other"},
  };
  // Every case runs as text and as binary with a separate counter. With a shared one, the accepted
  // first run would make the second fail as a repeat.
  for (const Case& c : cases) {
    std::int64_t last = -1;
    EXPECT_EQ(outcome([&] { CaptureSocketEnvelope::admit(c.text, kSession, last); }), c.outcome)
        << c.text.substr(0, 200);
    std::int64_t binaryLast = -1;
    EXPECT_EQ(outcome([&] { CaptureSocketEnvelope::admit(bytes(c.text), kSession, binaryLast); }),
              c.outcome)
        << "binary " << c.text.substr(0, 200);
  }
}

TEST(CaptureSocketEnvelope, SequenceStartsAnywhereThenStepsByOneAndIsSpentEarly) {
  std::int64_t last = -1;
  EXPECT_EQ(CaptureSocketEnvelope::admit(event(41).dump(), kSession, last).sequence, 41);
  EXPECT_EQ(last, 41);
  // Unknown types count like any other.
  EXPECT_EQ(CaptureSocketEnvelope::admit(event(42, {}, "NEW_KIND").dump(), kSession, last).type,
            "NEW_KIND");
  // A repeated 42 and a skipped 43 are both refused, and the counter must still read 42
  // afterwards, so a refused envelope spends no number.
  EXPECT_EQ(outcome([&] { CaptureSocketEnvelope::admit(event(42).dump(), kSession, last); }),
            "invalidState");
  EXPECT_EQ(outcome([&] { CaptureSocketEnvelope::admit(event(44).dump(), kSession, last); }),
            "invalidState");
  EXPECT_EQ(last, 42);
  // An event whose payload will be refused has already used its number.
  CaptureSocketEnvelope::admit(event(43, {{"credit_frames", 500}}).dump(), kSession, last);
  // A credit of 500 is above the 100 that FlowControlEvent::read allows, but admission does not
  // look inside the payload.
  EXPECT_EQ(last, 43);
}

TEST(CaptureSocketEnvelope, PayloadOtherThanAnObjectIsEmpty) {
  // An array, a string, null and a number all pass the envelope and come out as an empty object;
  // the payload's shape is no reason to refuse the event.
  for (const json& payload : {json::array({1, 2}), json("credit"), json(nullptr), json(3)}) {
    std::int64_t last = -1;
    const CaptureSocketEvent admitted =
        CaptureSocketEnvelope::admit(event(0, payload).dump(), kSession, last);
    EXPECT_EQ(admitted.payload, json::object()) << payload.dump();
  }
  json absent = event(0);
  absent.erase("payload");
  std::int64_t last = -1;
  EXPECT_EQ(CaptureSocketEnvelope::admit(absent.dump(), kSession, last).payload, json::object());
  std::int64_t again = -1;
  EXPECT_EQ(CaptureSocketEnvelope::admit(event(0, {{"credit_frames", 4}}).dump(), kSession, again)
                .payload,
            (json{{"credit_frames", 4}}));
}

}  // namespace
}  // namespace norvale
