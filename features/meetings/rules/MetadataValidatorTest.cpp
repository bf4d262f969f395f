/*
 * Drives the validator with serialized messages and a clock set by hand, then checks the URL and
 * label rules directly. Most cases start from a message that would be admitted and change one
 * thing, so a refusal can be traced to that change. Sequence and rate tests keep one validator
 * across several messages, since those rules depend on what came before; the table test takes a
 * new one for each case.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json/BridgeFailure.h"
#include "features/meetings/rules/MetadataValidator.h"
#include "features/meetings/rules/MetadataWireChecks.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// Appends whole copies, so a character of several bytes stays intact and the count is in
// characters.
std::string repeated(const std::string& text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

// The nonce and panel match the ones Harness gives its validator. The two revisions differ, 3 and
// 2, so swapping them in the command would be noticed.
json envelope(std::int64_t seq, const std::string& action = "READY",
              json payload = json::object()) {
  return json{{"protocol_version", 1},
              {"nonce", "N1"},
              {"seq", seq},
              {"panel_instance", "P1"},
              {"state_revision", 3},
              {"fields_revision", 2},
              {"action", action},
              {"payload", std::move(payload)}};
}

json fields() {
  return json{{"title", "定例"},
              {"occurredAt", "2026-03-04T10:00:00+09:00"},
              {"timezone", "Asia/Tokyo"},
              {"participantLabels", {"佐藤"}},
              {"selfAttended", true}};
}

// Admits one text with a fresh sequence number; nothing when badFrame.
struct Harness {
  // The validator's clock reads this field on every call, so a test moves time by assigning to it.
  // The lambda holds this, so a copied Harness would go on reading the original's time.
  double now = 100;
  MetadataValidator validator{"N1", "P1", [this] { return now; }};
  std::optional<MetadataCommand> admit(const json& message) {
    try {
      // The message is dumped to text first, so parsing is part of what each case tests. A
      // BridgeFailure of another kind is reported as a test failure here, which is why the rate
      // test calls the validator itself.
      return validator.admit(message.dump());
    } catch (const BridgeFailure& failure) {
      EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame);
      return std::nullopt;
    }
  }
};

TEST(MetadataValidator, AdmitsOnlyWellFormedMessagesOfThisPage) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool admitted;
  };
  // These helpers return lambdas that run later, so they capture their arguments by value.
  auto payload = [](json value) { return [value](json& m) { m["payload"] = value; }; };
  auto save = [](std::function<void(json&)> changeFields) {
    return [changeFields](json& m) {
      m["action"] = "SAVE";
      json f = fields();
      changeFields(f);
      m["payload"] = f;
    };
  };
  auto attendees = [](json labels) {
    return [labels](json& m) {
      m["action"] = "SAVE_ATTENDEES";
      // A braced list holding one pair whose first part is a string becomes an object in nlohmann,
      // not an array; the payloads below rely on this too.
      m["payload"] = {{"participantLabels", labels}};
    };
  };
  // Limits are tested on both sides. "議" takes three bytes in UTF-8, so a title of 500 of them is
  // 1500 bytes and passes only because scalars are counted; occurredAt is limited in bytes. A date
  // of 100 "x" is admitted, since the wire checks do not parse dates.
  const Case cases[] = {
      {"READY", [](json&) {}, true},
      {"protocol 2", [](json& m) { m["protocol_version"] = 2; }, false},
      {"missing payload", [](json& m) { m.erase("payload"); }, false},
      {"a ninth key", [](json& m) { m["extra"] = 1; }, false},
      {"foreign nonce", [](json& m) { m["nonce"] = "N2"; }, false},
      {"foreign panel", [](json& m) { m["panel_instance"] = "P2"; }, false},
      {"state revision 0", [](json& m) { m["state_revision"] = 0; }, false},
      {"fields revision as text", [](json& m) { m["fields_revision"] = "2"; }, false},
      {"unknown action", [](json& m) { m["action"] = "DELETE"; }, false},
      {"READY with a key", payload({{"x", 1}}), false},
      {"CANCEL", [](json& m) { m["action"] = "CANCEL"; }, true},
      {"OPEN_DETAILS DATE",
       [](json& m) {
         m["action"] = "OPEN_DETAILS";
         m["payload"] = {{"target", "DATE"}};
       },
       true},
      {"OPEN_DETAILS lower case",
       [](json& m) {
         m["action"] = "OPEN_DETAILS";
         m["payload"] = {{"target", "date"}};
       },
       false},
      {"OPEN_DETAILS second key",
       [](json& m) {
         m["action"] = "OPEN_DETAILS";
         m["payload"] = {{"target", "DATE"}, {"x", 1}};
       },
       false},
      {"SAVE", save([](json&) {}), true},
      {"SAVE selfAttended 1", save([](json& f) { f["selfAttended"] = 1; }), false},
      {"SAVE title 500", save([](json& f) { f["title"] = repeated("議", 500); }), true},
      {"SAVE title 501", save([](json& f) { f["title"] = repeated("議", 501); }), false},
      {"SAVE occurredAt 100 bytes", save([](json& f) { f["occurredAt"] = repeated("x", 100); }),
       true},
      {"SAVE occurredAt 101 bytes", save([](json& f) { f["occurredAt"] = repeated("x", 101); }),
       false},
      {"SAVE zone 101", save([](json& f) { f["timezone"] = repeated("z", 101); }), false},
      {"SAVE NUL title", save([](json& f) { f["title"] = std::string("a\0b", 3); }), false},
      {"SAVE missing key", save([](json& f) { f.erase("timezone"); }), false},
      {"SAVE_ATTENDEES", attendees({" 佐藤 "}), true},
      {"SAVE_ATTENDEES empty list", attendees(json::array()), true},
      {"SAVE_ATTENDEES 1001", attendees(json(std::vector<std::string>(1001, "a"))), false},
      {"SAVE_ATTENDEES spaces only", attendees({"   "}), false},
      {"SAVE_ATTENDEES 201 scalars", attendees({repeated("名", 201)}), false},
      {"SAVE_ATTENDEES 200 scalars and spaces", attendees({" " + repeated("名", 200) + " "}), true},
      {"SAVE_ATTENDEES number", attendees({1}), false},
      {"SAVE_ATTENDEES NUL", attendees({std::string("a\0", 2)}), false},
  };
  for (const Case& c : cases) {
    // A new validator each time lets every case use sequence 1. The clock stands at 100
    // throughout, so one shared validator would also run into the limit of 20 messages.
    Harness harness;
    json message = envelope(1);
    c.change(message);
    auto command = harness.admit(message);
    EXPECT_EQ(command.has_value(), c.admitted) << c.name;
    // A refusal must leave the last sequence at 0.
    EXPECT_EQ(harness.validator.lastSequence(), c.admitted ? 1 : 0) << c.name;
    if (command) {
      EXPECT_EQ(command->stateRevision, 3) << c.name;
      EXPECT_EQ(command->fieldsRevision, 2) << c.name;
      EXPECT_EQ(command->action, message["action"].get<std::string>()) << c.name;
      EXPECT_EQ(command->payload, message["payload"]) << c.name;
    }
  }
}

TEST(MetadataValidator, KeepsSequenceOrderAndAcceptsGaps) {
  Harness harness;
  EXPECT_TRUE(harness.admit(envelope(1)));
  EXPECT_FALSE(harness.admit(envelope(1)));  // a replay
  // The sequence number 5 would be acceptable; the nonce alone gets this message refused.
  json foreign = envelope(5);
  foreign["nonce"] = "other";
  EXPECT_FALSE(harness.admit(foreign));
  EXPECT_EQ(harness.validator.lastSequence(), 1);
  EXPECT_TRUE(harness.admit(envelope(5)));  // the refused one's seq is free
  EXPECT_TRUE(harness.admit(envelope(9)));  // a gap
  EXPECT_FALSE(harness.admit(envelope(8)));
}

TEST(MetadataValidator, TakesTwentyMessagesPerSecondRefusedOnesIncluded) {
  Harness harness;
  for (int i = 1; i <= 20; ++i) {
    // Ten of the twenty are refused for their nonce. They arrive from 100.01 to 100.20, so all of
    // them lie within one second.
    json message = envelope(i);
    if (i % 2 == 0) message["nonce"] = "wrong";  // refused, still counted
    harness.now = 100 + i * 0.01;
    harness.admit(message);
  }
  // The window now reaches back to 99.5 and still holds all twenty arrivals.
  harness.now = 100.5;
  try {
    harness.validator.admit(envelope(30).dump());
    ADD_FAILURE() << "the twenty-first message in a second must be refused";
  } catch (const BridgeFailure& failure) {
    EXPECT_EQ(failure.kind(), BridgeFailure::Kind::rateLimit);
  }
  // Exactly 1 s after the first arrival that one no longer counts; the
  // rate-limited message was never recorded.
  harness.now = 101.01;
  EXPECT_TRUE(harness.admit(envelope(31)));
  // The window reaches back to 100.015: the nineteen arrivals from 100.02 to 100.20 and the one at
  // 101.01 make twenty, so it is full again.
  harness.now = 101.015;
  EXPECT_THROW(harness.validator.admit(envelope(32).dump()), BridgeFailure);
}

TEST(MetadataValidator, RefusesTextOverTwoMebibytes) {
  Harness harness;
  json big = envelope(1, "SAVE_ATTENDEES", {{"participantLabels", {repeated("a", 200)}}});
  std::string text = big.dump();
  // The spaces go in before the closing brace, where JSON allows them, so the text stays well
  // formed and its size is the only ground for refusal.
  text.insert(text.size() - 1, std::string(MetadataValidator::messageLimit, ' '));
  // The size limit is enforced by the parser, so the test does not name an exception type.
  EXPECT_ANY_THROW(harness.validator.admit(text));
  EXPECT_EQ(harness.validator.lastSequence(), 0);
}

TEST(MetadataWireChecks, RecognisesOnlyThePageAndItsStyleSheet) {
  // page is the expected answer without resource, and resource the answer with it. The page itself
  // is accepted both ways, the style sheet only as a resource.
  struct Case {
    const char* url;
    bool page;
    bool resource;
  };
  // The near misses show that matching is exact: a bare "?" counts as a query, a port or user is
  // refused, and upper case in the scheme or host is not folded.
  const Case cases[] = {
      {"norvale-jp-metadata://bundle/index.html", true, true},
      {"norvale-jp-metadata://bundle/metadata.css", false, true},
      {"norvale-jp-metadata://bundle/metadata.js", false, false},
      {"norvale-jp-metadata://bundle/index.html?", false, false},
      {"norvale-jp-metadata://bundle/index.html#x", false, false},
      {"norvale-jp-metadata://bundle:80/index.html", false, false},
      {"norvale-jp-metadata://u@bundle/index.html", false, false},
      {"norvale-jp-metadata://Bundle/index.html", false, false},
      {"NORVALE-JP-METADATA://bundle/index.html", false, false},
      {"norvale-jp-shell://bundle/index.html", false, false},
      {"norvale-jp-metadata:/index.html", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(metadataURL(std::string_view(c.url), false), c.page) << c.url;
    EXPECT_EQ(metadataURL(std::string_view(c.url), true), c.resource) << c.url;
  }
  EXPECT_FALSE(metadataURL(std::nullopt, true));
}

TEST(MetadataWireChecks, ReturnsAttendeeLabelsAsSent) {
  // The spaces must survive, because trimming serves only to measure a label.
  EXPECT_EQ(metadataAttendeeFields(json{{"participantLabels", {" 佐藤 ", "Tanaka"}}}),
            (std::vector<std::string>{" 佐藤 ", "Tanaka"}));
  // The second key is enough for refusal, as the key set is checked before the labels are looked
  // at.
  EXPECT_THROW(metadataAttendeeFields(json{{"participantLabels", {}}, {"x", 1}}), BridgeFailure);
}

}  // namespace
}  // namespace norvale
