#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/ManualExecutor.h"
#include "base/json/BridgeFailure.h"
#include "features/shell/rules/ShellValidator.h"

namespace norvale {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Kind = BridgeFailure::Kind;

const std::string kNonce(64, 'a');
const std::string kFolderID = "0f8fad5b-d9cb-469f-a165-70867728950e";

json envelope(std::int64_t seq, std::string action = "HOME", json payload = json::object()) {
  return json{{"protocol_version", 1},
              {"nonce", kNonce},
              {"seq", seq},
              {"context_epoch", 7},
              {"action", std::move(action)},
              {"payload", std::move(payload)}};
}

// The text with spaces after its opening brace so that it is exactly `size`
// bytes long; the spaces are insignificant JSON white space.
std::string padded(const json& value, std::size_t size) {
  std::string text = value.dump();
  EXPECT_LE(text.size(), size);
  text.insert(1, size - text.size(), ' ');
  return text;
}

// What admitting `text` threw: nothing when it was admitted, the bridge
// failure's kind otherwise (a JSON reader error fails the test).
std::optional<Kind> refusal(const std::function<ShellCommand()>& admit) {
  try {
    admit();
    return std::nullopt;
  } catch (const BridgeFailure& failure) {
    return failure.kind();
  }
}

class ShellValidatorTest : public ::testing::Test {
 protected:
  std::optional<Kind> admit(const std::string& text) {
    return refusal([&] { return validator.admit(text); });
  }
  std::optional<Kind> admitFolderText(const std::string& text) {
    return refusal([&] { return validator.admitFolderText(text); });
  }

  ManualExecutor executor;
  ShellValidator validator{kNonce, executor.clock()};
};

TEST_F(ShellValidatorTest, AdmitsAValidEnvelopeAsACommand) {
  const json payload = {{"id", kFolderID}};
  ShellCommand command = validator.admit(envelope(5, "OPEN_NOTE", payload).dump());
  EXPECT_EQ(command.contextEpoch(), 7);
  EXPECT_EQ(command.action(), "OPEN_NOTE");
  EXPECT_EQ(command.payload(), payload);
  EXPECT_EQ(validator.lastSequence(), 5);
  EXPECT_EQ(validator.nonce(), kNonce);
}

TEST_F(ShellValidatorTest, RefusesEnvelopesThatBreakTheirRules) {
  struct Case {
    const char* label;
    std::function<void(json&)> change;
  };
  const Case cases[] = {
      {"missing payload", [](json& e) { e.erase("payload"); }},
      {"seventh key", [](json& e) { e["extra"] = 1; }},
      {"protocol_version as text", [](json& e) { e["protocol_version"] = "1"; }},
      {"protocol_version true", [](json& e) { e["protocol_version"] = true; }},
      {"protocol_version 2", [](json& e) { e["protocol_version"] = 2; }},
      {"protocol_version 0", [](json& e) { e["protocol_version"] = 0; }},
      {"nonce in another case", [](json& e) { e["nonce"] = std::string(64, 'A'); }},
      {"nonce missing a character", [](json& e) { e["nonce"] = std::string(63, 'a'); }},
      {"nonce not a string", [](json& e) { e["nonce"] = nullptr; }},
      {"seq 0", [](json& e) { e["seq"] = 0; }},
      {"seq negative", [](json& e) { e["seq"] = -3; }},
      {"seq fractional", [](json& e) { e["seq"] = 3.5; }},
      {"seq 2^53", [](json& e) { e["seq"] = 9007199254740992.0; }},
      {"seq as text", [](json& e) { e["seq"] = "3"; }},
      {"context_epoch 0", [](json& e) { e["context_epoch"] = 0; }},
      {"context_epoch 2^53", [](json& e) { e["context_epoch"] = 9007199254740992.0; }},
      {"context_epoch true", [](json& e) { e["context_epoch"] = true; }},
      {"action not a string", [](json& e) { e["action"] = 1; }},
      {"payload an array", [](json& e) { e["payload"] = json::array(); }},
      {"payload null", [](json& e) { e["payload"] = nullptr; }},
      {"unknown action", [](json& e) { e["action"] = "SEARCH_COMMIT"; }},
      {"action in lower case", [](json& e) { e["action"] = "home"; }},
      {"payload where none is allowed",
       [](json& e) {
         e["payload"] = {{"x", 1}};
       }},
      {"text-document action on the shell channel",
       [](json& e) {
         e["action"] = "FILES_TEXT_SAVE";
         e["payload"] = {
             {"folderID", kFolderID}, {"epoch", 1},  {"revision", 1}, {"token", kFolderID},
             {"draftRevision", 1},    {"title", ""}, {"text", ""},    {"composing", false}};
       }},
  };
  for (const Case& c : cases) {
    json e = envelope(3);
    c.change(e);
    EXPECT_EQ(admit(e.dump()), Kind::badFrame) << c.label;
  }
  const char* texts[] = {"",  "[]",           "1",
                         "{", R"({"a":1} x)", R"({"protocol_version":1,"protocol_version":1})"};
  for (const char* text : texts) EXPECT_EQ(admit(text), Kind::badFrame) << text;
  // Nothing of a refused message is kept but its arrival.
  EXPECT_EQ(validator.lastSequence(), 0);
}

TEST_F(ShellValidatorTest, AcceptsTheEdgesOfTheNumberRules) {
  json whole = envelope(1);
  whole["protocol_version"] = 1.0;
  EXPECT_EQ(admit(whole.dump()), std::nullopt);
  json largest = envelope(9007199254740991);
  largest["context_epoch"] = 9007199254740991;
  EXPECT_EQ(admit(largest.dump()), std::nullopt);
  EXPECT_EQ(validator.lastSequence(), 9007199254740991);
}

TEST_F(ShellValidatorTest, SequenceNumbersOnlyGrowAndRefusalsUseNoneUp) {
  EXPECT_EQ(admit(envelope(40).dump()), std::nullopt);    // any first seq
  EXPECT_EQ(admit(envelope(40).dump()), Kind::badFrame);  // a replay
  EXPECT_EQ(admit(envelope(39).dump()), Kind::badFrame);
  EXPECT_EQ(validator.lastSequence(), 40);
  // A higher seq refused for another reason leaves the number free.
  EXPECT_EQ(admit(envelope(45, "NO_SUCH_ACTION").dump()), Kind::badFrame);
  EXPECT_EQ(validator.lastSequence(), 40);
  EXPECT_EQ(admit(envelope(45).dump()), std::nullopt);
  EXPECT_EQ(admit(envelope(1000).dump()), std::nullopt);  // gaps are allowed
  EXPECT_EQ(validator.lastSequence(), 1000);
}

TEST_F(ShellValidatorTest, CountsAHundredMessagesInAnySlidingSecond) {
  std::int64_t seq = 1;
  EXPECT_EQ(admit(envelope(seq++).dump()), std::nullopt);  // at t0
  executor.advance(500ms);
  for (int i = 0; i < 99; ++i) EXPECT_EQ(admit(envelope(seq++).dump()), std::nullopt);
  // The 101st within the second is refused and not recorded.
  EXPECT_EQ(admit(envelope(seq).dump()), Kind::rateLimit);
  EXPECT_EQ(validator.countedArrivalsForTesting(), 100u);
  EXPECT_EQ(validator.lastSequence(), seq - 1);
  executor.advance(499ms);
  EXPECT_EQ(admit(envelope(seq).dump()), Kind::rateLimit);
  // At t0 + 1.0 s the first arrival is exactly one second old and drops out.
  executor.advance(1ms);
  EXPECT_EQ(admit(envelope(seq++).dump()), std::nullopt);
  EXPECT_EQ(admit(envelope(seq).dump()), Kind::rateLimit);
  executor.advance(500ms);
  EXPECT_EQ(admit(envelope(seq).dump()), std::nullopt);
  EXPECT_EQ(validator.countedArrivalsForTesting(), 2u);
}

TEST_F(ShellValidatorTest, RefusedMessagesStillCountTowardsTheRate) {
  for (int i = 0; i < 100; ++i) EXPECT_EQ(admit("not json"), Kind::badFrame);
  EXPECT_EQ(admit(envelope(1).dump()), Kind::rateLimit);
  executor.advance(1s);
  EXPECT_EQ(admit(envelope(1).dump()), std::nullopt);
}

TEST_F(ShellValidatorTest, LimitsTheSizeOfShellMessages) {
  std::int64_t seq = 1;
  EXPECT_EQ(admit(padded(envelope(seq++), 16384)), std::nullopt);
  EXPECT_EQ(admit(padded(envelope(seq), 16385)), Kind::badFrame);
  EXPECT_EQ(validator.lastSequence(), 1);

  // The workspace glossary alone may use the whole parse limit.
  json entries = json::array();
  for (int i = 0; i < 50; ++i) entries.push_back(std::to_string(i) + std::string(90, 'g'));
  const json glossary = envelope(seq, "SAVE_WORKSPACE_GLOSSARY", {{"entries", entries}});
  EXPECT_EQ(admit(padded(glossary, 32768)), std::nullopt);
  EXPECT_EQ(
      admit(padded(envelope(seq + 1, "SAVE_WORKSPACE_GLOSSARY", {{"entries", entries}}), 32769)),
      Kind::badFrame);
}

json textCommand(std::int64_t seq, std::string action, std::string text, bool composing = false) {
  return envelope(seq, std::move(action),
                  {{"folderID", kFolderID},
                   {"epoch", 1},
                   {"revision", 1},
                   {"token", kFolderID},
                   {"draftRevision", 1},
                   {"title", "議事録"},
                   {"text", std::move(text)},
                   {"composing", composing}});
}

TEST_F(ShellValidatorTest, AdmitsTextDocumentsOnlyThroughTheirChannel) {
  std::string large;
  for (int i = 0; i < 50000; ++i) large += "本\n";  // 200000 bytes
  ShellCommand command = validator.admitFolderText(textCommand(1, "FILES_TEXT_SAVE", large).dump());
  EXPECT_EQ(command.action(), "FILES_TEXT_SAVE");
  EXPECT_EQ(command.payload().at("text"), large);

  EXPECT_EQ(admit(textCommand(2, "FILES_TEXT_SAVE", "short").dump()), Kind::badFrame);
  EXPECT_EQ(admitFolderText(textCommand(2, "FILES_TEXT_CLOSE", "x", true).dump()), Kind::badFrame);
  const json open =
      envelope(2, "FILES_OPEN", {{"folderID", kFolderID}, {"epoch", 1}, {"revision", 1}});
  EXPECT_EQ(admitFolderText(open.dump()), Kind::badFrame);
  EXPECT_EQ(admit(open.dump()), std::nullopt);
  // The larger channel still has its parse limit.
  EXPECT_EQ(admitFolderText(padded(textCommand(3, "FILES_TEXT_SAVE", "x"), 524289)),
            Kind::badFrame);
  EXPECT_EQ(admitFolderText(padded(textCommand(3, "FILES_TEXT_SAVE", "x"), 524288)), std::nullopt);
  EXPECT_EQ(validator.lastSequence(), 3);
}

TEST(ShellValidator, ReadsTheSystemUptimeByDefault) {
  ShellValidator validator(kNonce);
  EXPECT_EQ(validator.admit(envelope(1).dump()).action(), "HOME");
  EXPECT_EQ(validator.countedArrivalsForTesting(), 1u);
}

}  // namespace
}  // namespace norvale
