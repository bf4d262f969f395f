/*
 * Feeds the validator JSON text and checks both the verdict and the state it leaves behind, then
 * tests the payload readers and the URL rule directly. Most cases start from one admissible
 * message and spoil a single thing, so that a refusal points at the rule under test. The fixture
 * runs the validator on a manual executor's clock, so time moves only when a test advances it and
 * the rate limit is exact. Within a test the validator keeps its sequence and its arrivals, so the
 * order of the expectations matters; each test gets a fresh fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/json/BridgeFailure.h"
#include "features/recording/panel/rules/AudioPanelURL.h"
#include "features/recording/panel/rules/AudioPanelValidator.h"
#include "features/summaries/rules/AudioPanelReaders.h"

namespace norvale {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Kind = BridgeFailure::Kind;

// 64 lower-case characters; the envelope cases derive their near misses from it by changing the
// last character or the case.
const std::string kPanelNonce(64, 'c');
// Written in lower case because identifiers in capitals are refused, as the `upper` rows of the
// payload table show.
const char kPanelID[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// With its defaults this gives a message that passes every rule, since PAUSE takes an empty
// payload. Only `seq` has to be chosen by the caller, and it must lie above the last admitted one.
json message(std::int64_t seq, std::string action = "PAUSE", json payload = json::object()) {
  return json{
      {"protocol_version", 1}, {"nonce", kPanelNonce},        {"seq", seq},
      {"context_epoch", 3},    {"action", std::move(action)}, {"payload", std::move(payload)}};
}

// `value`'s text padded after its opening brace to exactly `size` bytes.
std::string paddedTo(const json& value, std::size_t size) {
  // JSON ignores blanks after the opening brace, so the padding changes the size and nothing else.
  // `size` must not be below the dumped length: the subtraction below is unsigned and would wrap.
  std::string text = value.dump();
  EXPECT_LE(text.size(), size);
  text.insert(1, size - text.size(), ' ');
  return text;
}

class AudioPanelValidatorTest : public ::testing::Test {
 protected:
  // Gives nothing for an admitted message and the failure's kind for a refused one. An exception
  // of another type is not caught here and so fails the test.
  std::optional<Kind> admit(const std::string& text) {
    try {
      validator.admit(text);
      return std::nullopt;
    } catch (const BridgeFailure& failure) {
      return failure.kind();
    }
  }
  std::optional<Kind> admit(const json& value) { return admit(value.dump()); }

  // Declared before the validator because members are built in this order and destroyed in
  // reverse: the validator keeps a reference to this executor's clock.
  ManualExecutor executor;
  AudioPanelValidator validator{kPanelNonce, executor.clock()};
  // Last number used by a table-driven test, which raises it before each message.
  std::int64_t seq = 0;
};

TEST_F(AudioPanelValidatorTest, AdmitsAWellFormedCommandAsAnAudioCommand) {
  json payload = {{"sources", {"MIC", "SYSTEM"}}, {"policy", "RETAIN"}};
  // The first number may be 4: it only has to lie above the initial 0, not follow it directly.
  AudioCommand command = validator.admit(message(4, "START", payload).dump());
  // The 3 is the message's context_epoch. The nonce and the sequence number are checked but are
  // not part of the command.
  EXPECT_EQ(command, (AudioCommand{3, "START", payload}));
  EXPECT_EQ(validator.lastSequence(), 4);
}

TEST_F(AudioPanelValidatorTest, RefusesBrokenEnvelopes) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  // The values true and "1" show that protocol_version must be a number, not merely something that
  // converts to 1. The two nonce cases show that the comparison covers the last character and is
  // case-sensitive.
  std::vector<Case> cases = {
      {"an extra key", [](json& m) { m["extra"] = 1; }},
      {"a missing key", [](json& m) { m.erase("payload"); }},
      {"protocol_version true", [](json& m) { m["protocol_version"] = true; }},
      {"protocol_version \"1\"", [](json& m) { m["protocol_version"] = "1"; }},
      {"protocol_version 2", [](json& m) { m["protocol_version"] = 2; }},
      {"a nonce off by one character", [](json& m) { m["nonce"] = std::string(63, 'c') + "d"; }},
      {"a nonce in upper case", [](json& m) { m["nonce"] = std::string(64, 'C'); }},
      {"context_epoch 0", [](json& m) { m["context_epoch"] = 0; }},
      {"seq 0", [](json& m) { m["seq"] = 0; }},
      {"a numeric action", [](json& m) { m["action"] = 1; }},
      {"a payload array", [](json& m) { m["payload"] = json::array(); }},
  };
  // Each round can reuse number 1 because a refusal does not consume it. The eleven rows and the
  // text after them make twelve messages at one instant, well below the limit of 40.
  for (const Case& c : cases) {
    json m = message(1);
    c.change(m);
    EXPECT_EQ(admit(m), Kind::badFrame) << c.name;
  }
  // Raw text is needed here, since a json object cannot hold the key "a" twice. Naming std::string
  // also selects the text overload, as a bare literal could convert to json just as well.
  EXPECT_EQ(admit(std::string("{\"a\":1,\"a\":2}")), Kind::badFrame);
  EXPECT_EQ(validator.lastSequence(), 0);
}

TEST_F(AudioPanelValidatorTest, SequenceRisesOnlyWithAdmittedCommands) {
  // PAUSE accepts no payload keys, so this message has a good envelope and fails at the last
  // stage. The number may therefore be stored only after the payload rules have passed.
  EXPECT_EQ(admit(message(5, "PAUSE", {{"x", 1}})), Kind::badFrame);
  EXPECT_EQ(admit(message(5)), std::nullopt);  // the refused 5 was not used up
  EXPECT_EQ(admit(message(5)), Kind::badFrame);
  EXPECT_EQ(admit(message(4)), Kind::badFrame);
  // Going from 5 to 9 is fine: numbers must rise strictly, but gaps are allowed.
  EXPECT_EQ(admit(message(9)), std::nullopt);
}

TEST_F(AudioPanelValidatorTest, RateLimitCountsRefusedMessagesAndSlidesAfterASecond) {
  // An assertion that stops the test, because the expectations below depend on exactly 39 messages
  // having been counted.
  for (int i = 1; i <= 39; ++i) ASSERT_EQ(admit(message(i)), std::nullopt) << i;
  EXPECT_EQ(admit(message(40, "PAUSE", {{"bad", true}})), Kind::badFrame);  // counted
  // The 41st message at the same instant: 39 admitted and one refused for its payload already fill
  // the window of 40.
  EXPECT_EQ(admit(message(40)), Kind::rateLimit);
  executor.advance(999ms);
  EXPECT_EQ(admit(message(40)), Kind::rateLimit);
  // Now exactly 1000 ms have passed, and a reading of that age no longer counts, while at 999 ms
  // it still did. Number 40 is still free, as none of its earlier tries was admitted.
  executor.advance(1ms);
  EXPECT_EQ(admit(message(40)), std::nullopt);
}

TEST_F(AudioPanelValidatorTest, SizeLimitSparesOnlyTheThreeLargeActions) {
  // The limit is inclusive: 16384 bytes pass and one byte more is refused, whatever the padding
  // consists of.
  EXPECT_EQ(admit(paddedTo(message(1), 16384)), std::nullopt);
  EXPECT_EQ(admit(paddedTo(message(2), 16385)), Kind::badFrame);
  // The large actions pass the size rule and then meet their own rules.
  EXPECT_EQ(admit(paddedTo(message(2, "TRANSCRIPT_EDIT_SAVE"), 100000)), Kind::badFrame);
  // Each of these characters takes four bytes in UTF-8, so the text is far above 16384 bytes and
  // still far below the parse limit of 528384.
  std::string text;
  for (int i = 0; i < 17000; ++i) text += "\U0001F600";  // 68000 bytes
  const json save = {{"token", kPanelID},
                     {"text", text},
                     {"speakerKey", ""},
                     {"splitAtMs", nullptr},
                     {"splitTexts", json::array()}};
  // Number 3 follows 1 directly here, because both tries with number 2 were refused.
  EXPECT_EQ(admit(message(3, "TRANSCRIPT_EDIT_SAVE", save)), std::nullopt);
  EXPECT_EQ(admit(paddedTo(message(2), 600000)), Kind::badFrame);
}

TEST_F(AudioPanelValidatorTest, AppliesEachActionsPayloadRule) {
  // The same identifier as kPanelID in capitals, so that a refusal can only come from the letter
  // case.
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  struct Case {
    const char* action;
    json payload;
    bool admitted;
  };
  // Several limits are tested on both sides: a query of 200 characters passes and one of 201 does
  // not. Lower bounds differ by key: a catalogRevision of 0 is fine, while presentationRevision
  // and templateVersion start at 1. A microphone token must be present for DEVICE and null for
  // AUTO. START refuses a null policy, which CapturePreferences::fromPayload accepts. The query
  // with a NUL gives its length, because a plain conversion from the literal would stop after "a".
  std::vector<Case> cases = {
      {"SET_PRESENTATION", {{"mode", "summary"}, {"presentationRevision", 1}}, true},
      {"SET_PRESENTATION", {{"mode", "recording-details"}, {"presentationRevision", 1}}, false},
      {"SET_PRESENTATION", {{"mode", "templates"}, {"presentationRevision", 0}}, false},
      {"RECOVER_PENDING", {{"sessionId", kPanelID}}, true},
      {"RECOVER_PENDING", {{"sessionId", upper}}, false},
      {"START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}}, true},
      {"START", {{"sources", {"MIC", "MIC"}}, {"policy", "DISCARD"}}, false},
      {"START", {{"sources", json::array()}, {"policy", "DISCARD"}}, false},
      {"START", {{"sources", {"MIC", "SYSTEM", "MIC"}}, {"policy", "RETAIN"}}, false},
      {"START", {{"sources", {"MIC"}}, {"policy", nullptr}}, false},
      {"SELECT_MODEL", {{"modelId", "-lead:ok"}}, true},
      {"SELECT_MODEL", {{"modelId", std::string(201, 'a')}}, false},
      {"GENERATE_SUMMARY", {{"modelId", "m1"}}, true},
      {"GENERATE_SUMMARY", {{"modelId", "m1"}, {"selectionRevision", 0}}, true},
      {"GENERATE_SUMMARY", {{"modelId", "m1"}, {"selectionRevision", -1}}, false},
      {"LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", nullptr}}, true},
      {"LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", "other"}}, false},
      {"LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", "VC"}, {"tab", "MINE"}}, true},
      {"LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", nullptr}, {"tab", "ALL"}}, false},
      {"LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", nullptr}, {"tab", 1}}, false},
      {"LOAD_SUMMARY_TEMPLATES", {{"query", std::string(200, 'q')}, {"category", nullptr}}, true},
      {"LOAD_SUMMARY_TEMPLATES", {{"query", std::string(201, 'q')}, {"category", nullptr}}, false},
      {"LOAD_SUMMARY_TEMPLATES", {{"query", std::string("a\0", 2)}, {"category", nullptr}}, false},
      {"SET_SUMMARY_TEMPLATE_SAVED",
       {{"templateId", kPanelID}, {"saved", true}, {"catalogRevision", 0}},
       true},
      {"SET_SUMMARY_TEMPLATE_SAVED",
       {{"templateId", kPanelID}, {"saved", 1}, {"catalogRevision", 0}},
       false},
      {"MORE_SUMMARY_TEMPLATES", {{"catalogRevision", 0}}, true},
      {"PREVIOUS_SUMMARY_TEMPLATES", {{"catalogRevision", -1}}, false},
      {"PREVIEW_SUMMARY_TEMPLATE",
       {{"templateId", kPanelID}, {"templateVersion", 1}, {"catalogRevision", 2}},
       true},
      {"SELECT_SUMMARY_TEMPLATE",
       {{"templateId", kPanelID}, {"templateVersion", 0}, {"catalogRevision", 2}},
       false},
      {"APPLY_SUMMARY", {{"candidateId", kPanelID}}, true},
      {"PLAY", {{"assetId", upper}}, false},
      {"SET_MICROPHONE_SELECTION",
       {{"mode", "DEVICE"}, {"token", nullptr}, {"revision", 0}},
       false},
      {"SET_MICROPHONE_SELECTION", {{"mode", "AUTO"}, {"token", kPanelID}, {"revision", 0}}, false},
      {"SET_MICROPHONE_SELECTION", {{"mode", "AUTO"}, {"token", nullptr}, {"revision", 0}}, true},
      {"SET_MICROPHONE_SELECTION",
       {{"mode", "DEVICE"}, {"token", kPanelID}, {"revision", 3}},
       true},
      {"SET_TRANSCRIPT_LANGUAGE",
       {{"language", "multi"}, {"version", 0}, {"presentationRevision", 1}},
       true},
      {"SET_ACTIVE_TRANSCRIPT_LANGUAGE",
       {{"language", "fr"}, {"version", 0}, {"presentationRevision", 1}},
       false},
      {"REFRESH_TRANSCRIPT_LANGUAGE", {{"presentationRevision", 0}}, false},
      {"END", json::object(), true},
      {"END", {{"now", true}}, false},
      {"CLOSE", json::object(), true},
      {"STOP_PLAY", json::object(), true},
      {"NEW_TEMPLATE", json::object(), true},
      {"NEW_TEMPLATE", {{"name", "x"}}, false},
      {"RETRY_TEMPLATE_SAVE",
       {{"editingGeneration", kPanelID}, {"clientDraftId", "A8098C1A-F86E-41DA-A4FB-11E7E2ECC0C4"}},
       false},
      {"PLAY_TRANSCRIPT", json::object(), false},
      {"NO_SUCH_ACTION", json::object(), false},
  };
  for (const Case& c : cases) {
    // One message every 50 ms puts about 20 in the window. The table has more than 40 rows, so
    // without this step its last rows would meet the rate limit instead of their payload rule.
    executor.advance(50ms);  // stays under the rate limit
    // A new number for each row keeps the sequence rule out of the result; refused rows just leave
    // gaps.
    EXPECT_EQ(admit(message(++seq, c.action, c.payload)) == std::nullopt, c.admitted)
        << c.action << " " << c.payload.dump();
  }
}

TEST(AudioPanelReaders, MicrophoneInputBlock) {
  // Builds a device whose token ends in `i` as twelve hex digits, so different numbers give
  // different tokens. The buffer holds the 36 characters of the identifier and the closing NUL.
  auto device = [](int i) {
    char token[37];
    std::snprintf(token, sizeof token, "00000000-0000-4000-8000-%012x", i);
    return json{{"token", token}, {"label", "マイク"}};
  };
  // A block that is consistent apart from the selection, the selected token and the devices, which
  // the caller varies.
  auto block = [](json devices, std::string selection, json selected) {
    return json{{"loaded", true},         {"loading", false},          {"revision", 0},
                {"selection", selection}, {"selectedToken", selected}, {"devices", devices},
                {"message", ""}};
  };
  json many = json::array();
  for (int i = 0; i < 256; ++i) many.push_back(device(i));
  // 256 devices are the most that is accepted. The cast to a const reference makes it possible to
  // take the temporary's address; the temporary lives until the call has returned.
  EXPECT_TRUE(audioMicrophoneInput(&(const json&)block(many, "DEFAULT", nullptr)));
  json tooMany = many;
  // Device 256 has a token of its own, so the list fails for its length and not for a duplicate.
  tooMany.push_back(device(256));
  EXPECT_FALSE(audioMicrophoneInput(&(const json&)block(tooMany, "DEFAULT", nullptr)));
  // Two devices may not share a token.
  EXPECT_FALSE(audioMicrophoneInput(
      &(const json&)block(json::array({device(1), device(1)}), "AUTO", nullptr)));
  // With DEVICE the selected token must be that of a listed device, which device 2 below is not.
  // With AUTO a token is refused even if it is listed.
  EXPECT_TRUE(audioMicrophoneInput(
      &(const json&)block(json::array({device(1)}), "DEVICE", device(1)["token"])));
  EXPECT_FALSE(audioMicrophoneInput(
      &(const json&)block(json::array({device(1)}), "DEVICE", device(2)["token"])));
  EXPECT_FALSE(audioMicrophoneInput(
      &(const json&)block(json::array({device(1)}), "AUTO", device(1)["token"])));
  json control = device(1);
  // 0x7f is the DEL control character, which a label may not contain.
  control["label"] = "a\x7f";
  EXPECT_FALSE(
      audioMicrophoneInput(&(const json&)block(json::array({control}), "DEFAULT", nullptr)));
  control["label"] = std::string(257, 'a');
  EXPECT_FALSE(
      audioMicrophoneInput(&(const json&)block(json::array({control}), "DEFAULT", nullptr)));
  // An empty label is allowed, and UNAVAILABLE may go along with a list that is not empty.
  control["label"] = "";
  EXPECT_TRUE(
      audioMicrophoneInput(&(const json&)block(json::array({control}), "UNAVAILABLE", nullptr)));
}

TEST(AudioPanelReaders, TextCountsScalars) {
  std::string kana;
  // This character takes three bytes in UTF-8, so 200 of them are 600 bytes; a limit counted in
  // bytes would refuse the text that must pass.
  for (int i = 0; i < 200; ++i) kana += "あ";
  json exact = kana;
  json over = kana + "あ";
  EXPECT_TRUE(audioText(&exact, 200));
  EXPECT_FALSE(audioText(&over, 200));
  // A null pointer is refused, not dereferenced.
  EXPECT_FALSE(audioText(nullptr, 200));
}

TEST(AudioPanelURL, OnlyThePageAndItsStyleSheet) {
  struct Case {
    std::optional<std::string_view> url;
    bool page;
    bool resource;
  };
  // The match is exact: a query, a fragment, a port, a user name, another scheme or another host
  // each spoils a URL that would otherwise pass. The style sheet may be loaded as a resource but
  // not opened as the page.
  std::vector<Case> cases = {
      {"norvale-jp-audio://bundle/index.html", true, true},
      {"norvale-jp-audio://bundle/audio.css", false, true},
      {"norvale-jp-audio://bundle/audio.js", false, false},
      {"norvale-jp-audio://bundle/index.html?x=1", false, false},
      {"norvale-jp-audio://bundle/index.html#top", false, false},
      {"norvale-jp-audio://bundle:80/index.html", false, false},
      {"norvale-jp-audio://user@bundle/index.html", false, false},
      {"norvale-jp-shell://bundle/index.html", false, false},
      {"norvale-jp-audio://other/index.html", false, false},
      {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audioPanelURL(c.url, AudioPanelURLUse::page), c.page) << c.url.value_or("none");
    EXPECT_EQ(audioPanelURL(c.url, AudioPanelURLUse::resource), c.resource)
        << c.url.value_or("none");
  }
}

}  // namespace
}  // namespace norvale
