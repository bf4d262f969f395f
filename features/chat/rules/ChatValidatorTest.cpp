/*
 * Tests the validator through whole serialized messages, so parsing, envelope checks and payload
 * rules run together as they do in use. The first test changes one valid message per case and
 * compares the outcome. The second keeps a single validator on a hand-moved clock, so its calls
 * depend on one another: each adds to a rate window, and the admitted ones raise the sequence
 * number.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "features/chat/rules/ChatLayoutMetrics.h"
#include "features/chat/rules/ChatValidator.h"

namespace norvale {
namespace chat_validator_test {

using json = nlohmann::json;

constexpr char kNonce[] = "nonce-1";
constexpr char kID[] = "00000000-0000-4000-8000-000000000001";

// Builds a message that passes the envelope checks by default: epoch 3, and sequence number 1,
// which is above a new validator's 0. Tests that reuse a validator must pass rising numbers
// themselves.
json envelope(const std::string& action, json payload, std::int64_t seq = 1) {
  return {{"protocol_version", 1}, {"nonce", kNonce},  {"seq", seq},
          {"context_epoch", 3},    {"action", action}, {"payload", std::move(payload)}};
}

// A size report that is admitted as it stands; cases push one field at a time to or past a bound.
json metrics() {
  return {{"stateRevision", 1},
          {"measurementSeq", 1},
          {"width", 400},
          {"extraHeight", 0},
          {"minimumHeight", 100}};
}

struct Case {
  const char* name;
  // Receives the valid REFRESH message and either replaces it whole or edits a field of its
  // envelope in place.
  std::function<void(json&)> change;
  bool admitted;
};

TEST(ChatValidator, AdmitsEachActionWithExactlyItsPayload) {
  // Exactly the 20000 scalars a text may hold, so one more letter makes the smallest text that is
  // too long.
  const std::string longest(20000, 'a');
  const std::vector<Case> cases = {
      {"send",
       [](json& e) {
         // The identifier uses all five punctuation marks allowed after the first character, and
         // the text is not ASCII.
         e = envelope("SEND", {{"text", "質問"}, {"modelId", "openai:gpt-6/x_1.2"}});
       },
       true},
      {"send blank",
       [](json& e) {
         // Passes the length and NUL checks, and is refused because a sent text needs at least one
         // scalar that is not blank.
         e = envelope("SEND", {{"text", " \n\t"}, {"modelId", "m"}});
       },
       false},
      {"send 20001",
       [&](json& e) {
         e = envelope("SEND", {{"text", longest + "a"}, {"modelId", "m"}});
       },
       false},
      {"send NUL",
       [](json& e) {
         // The explicit length of 3 keeps the NUL and the b; built from the bare literal, the
         // string would end after the a.
         e = envelope("SEND", {{"text", std::string("a\0b", 3)}, {"modelId", "m"}});
       },
       false},
      {"send extra key",
       [](json& e) {
         e = envelope("SEND", {{"text", "a"}, {"modelId", "m"}, {"x", 1}});
       },
       false},
      {"model starting with a hyphen",
       [](json& e) {
         e = envelope("SELECT_MODEL", {{"modelId", "-m"}});
       },
       false},
      {"model of 201 bytes",
       [](json& e) {
         e = envelope("SELECT_MODEL", {{"modelId", std::string(201, 'm')}});
       },
       false},
      {"empty draft",
       [](json& e) {
         // Unlike SEND, a draft has no blank check, so clearing the input is a valid change.
         e = envelope("DRAFT_CHANGED", {{"text", ""}});
       },
       true},
      {"thread lower case",
       [](json& e) {
         e = envelope("SELECT_THREAD", {{"threadId", kID}});
       },
       true},
      {"thread upper case",
       [](json& e) {
         // The final A is the only letter, so nothing but its case separates this id from a
         // canonical one.
         e = envelope("SELECT_THREAD", {{"threadId", "00000000-0000-4000-8000-00000000000A"}});
       },
       false},
      {"stop with payload",
       [](json& e) {
         e = envelope("STOP", {{"x", 1}});
       },
       false},
      {"unknown action", [](json& e) { e = envelope("OPEN_SETTINGS", json::object()); }, false},
      {"close", [](json& e) { e = envelope("CLOSE", json::object()); }, true},
      {"a cited document opened",
       [](json& e) { e = envelope("OPEN_CITED_DOCUMENT", json::object()); }, true},
      {"a cited document named by the page",
       [](json& e) {
         // The id is well formed, but this action takes an empty payload, so the page cannot
         // choose which document opens.
         e = envelope("OPEN_CITED_DOCUMENT", {{"documentId", kID}});
       },
       false},
      {"barrier",
       [](json& e) {
         e = envelope("NAVIGATION_BARRIER", {{"operation", kID}});
       },
       true},
      {"rewrite epoch differs",
       [](json& e) {
         // The envelope says epoch 3, so the payload's 2 is refused although it is a valid number
         // by itself.
         e = envelope("APPLY_NOTE_REWRITE",
                      {{"contextEpoch", 2}, {"projectionRevision", 1}, {"operationId", kID}});
       },
       false},
      {"rewrite",
       [](json& e) {
         e = envelope("APPLY_NOTE_REWRITE",
                      {{"contextEpoch", 3}, {"projectionRevision", 9}, {"operationId", kID}});
       },
       true},
      {"metrics at the bounds",
       [](json& e) {
         // Width and minimum height are the largest values admitted; the next case goes one past
         // the width.
         json m = metrics();
         m["width"] = 16384;
         m["extraHeight"] = 0;
         m["minimumHeight"] = 8192;
         e = envelope("LAYOUT_METRICS", m);
       },
       true},
      {"metrics width 16385",
       [](json& e) {
         json m = metrics();
         m["width"] = 16385;
         e = envelope("LAYOUT_METRICS", m);
       },
       false},
      {"metrics minimum 0",
       [](json& e) {
         json m = metrics();
         m["minimumHeight"] = 0;
         e = envelope("LAYOUT_METRICS", m);
       },
       false},
      {"version 1.0", [](json& e) { e["protocol_version"] = 1.0; }, true},
      {"version true", [](json& e) { e["protocol_version"] = true; }, false},
      {"version 2", [](json& e) { e["protocol_version"] = 2; }, false},
      {"wrong nonce", [](json& e) { e["nonce"] = "other"; }, false},
      {"missing key", [](json& e) { e.erase("seq"); }, false},
      {"epoch 0", [](json& e) { e["context_epoch"] = 0; }, false},
  };
  for (const auto& c : cases) {
    // A new validator for each case lets them all use sequence number 1 and start with empty
    // windows, so no case depends on the ones before it.
    ChatValidator validator(kNonce, [] { return 0.0; });
    json message = envelope("REFRESH", json::object());
    c.change(message);
    bool admitted = true;
    try {
      validator.admit(message.dump());
    } catch (const BridgeFailure& failure) {
      admitted = false;
      // With one message per validator no window can be full, so any refusal here must be badFrame
      // and not rateLimit.
      EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame) << c.name;
    }
    EXPECT_EQ(admitted, c.admitted) << c.name;
  }
}

TEST(ChatValidator, KeepsSequenceNumbersRisingAndCountsTwoRateWindows) {
  // The clock stands still until the test moves it, so all arrivals up to that point share the
  // reading 100 and none expires early.
  double now = 100;
  ChatValidator validator(kNonce, [&now] { return now; });
  EXPECT_EQ(validator.admit(envelope("REFRESH", json::object(), 2).dump()).action, "REFRESH");
  // Repeats number 2 and is refused, yet takes the second of the 40 places.
  EXPECT_THROW(validator.admit(envelope("REFRESH", json::object(), 2).dump()), BridgeFailure);
  validator.admit(envelope("REFRESH", json::object(), 5).dump());
  EXPECT_EQ(validator.lastAdmittedSequence(), 5);
  // 40 messages a second, refused ones and oversized ones included.
  std::int64_t seq = 6;
  // Three messages have arrived so far, so these 36 make 39 and the oversized one below makes 40.
  // They use the numbers 6 to 41.
  for (int i = 3; i < 39; ++i) validator.admit(envelope("REFRESH", json::object(), seq++).dump());
  // One byte over the limit of 131072. It fails to parse, and is still counted before it is
  // refused.
  EXPECT_THROW(validator.admit(std::string(131073, ' ')), BridgeFailure);
  try {
    validator.admit(envelope("REFRESH", json::object(), seq).dump());
    FAIL() << "the 41st message was admitted";
  } catch (const BridgeFailure& failure) {
    EXPECT_EQ(failure.kind(), BridgeFailure::Kind::rateLimit);
  }
  // The ordinary window is full at this point, so these ten pass only because size reports have
  // their own. They still draw on the same rising sequence numbers.
  for (int i = 0; i < 10; ++i) {
    json m = metrics();
    m["measurementSeq"] = i + 1;
    validator.admit(envelope("LAYOUT_METRICS", m, seq++).dump());
  }
  // The eleventh report within the second. Its sequence number would have been acceptable, so the
  // full window is what refuses it.
  EXPECT_THROW(validator.admit(envelope("LAYOUT_METRICS", metrics(), seq).dump()), BridgeFailure);
  now += 1;  // readings exactly one second old no longer count
  // Neither refusal for rate used up its sequence number, so the same value is admitted now.
  EXPECT_NO_THROW(validator.admit(envelope("REFRESH", json::object(), seq++).dump()));
  EXPECT_NO_THROW(validator.admit(envelope("LAYOUT_METRICS", metrics(), seq++).dump()));
}

}  // namespace chat_validator_test
}  // namespace norvale
