/*
 * Exercises the message reader with JSON built in memory. The helpers assemble a provider message,
 * and derive serialises it and sends it through read and then result, so a case passes both stages
 * as real bytes would. The tests cover refusal of malformed input, the derived times and speaker,
 * and the line between refused and blank results.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/recording/direct-stt/DirectDeepgramFailure.h"
#include "features/recording/direct-stt/DirectDeepgramMessage.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// The default times are exact binary fractions that land on half milliseconds, so they exercise
// the rounding.
json resultsMessage(json alternatives, double start = 0.0625, double duration = 0.125,
                    json isFinal = true) {
  json message = {{"type", "Results"},
                  {"start", start},
                  {"duration", duration},
                  {"channel", {{"alternatives", std::move(alternatives)}}}};
  // Null means "leave the field out", which is how a case gets a message without is_final.
  if (!isFinal.is_null()) message["is_final"] = std::move(isFinal);
  return message;
}

json alternative(std::string transcript, json words = nullptr) {
  json result = {{"transcript", std::move(transcript)}, {"confidence", 0.9}};
  // As with is_final, null omits words altogether; an empty array is a different case and must be
  // passed explicitly.
  if (!words.is_null()) result["words"] = std::move(words);
  return result;
}

std::optional<DirectDeepgramResult> derive(const json& message) {
  const std::string text = message.dump();
  // The span only borrows the bytes of text, so text has to stay alive through the call.
  const json read = DirectDeepgramMessage::read(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return DirectDeepgramMessage::result(read);
}

// True only for an invalidResult failure. A normal return or another failure kind gives false, and
// an exception of another type escapes and fails the test.
bool refused(const json& message) {
  try {
    derive(message);
  } catch (const DirectDeepgramFailure& failure) {
    return failure.kind() == DirectDeepgramFailure::Kind::invalidResult;
  }
  return false;
}

TEST(DirectDeepgramMessage, ReadRefusesWhatIsNotATypedJSONObject) {
  const std::string cases[] = {
      "not json",
      R"({"channel":{}})",
      R"({"type":3})",
      R"(["Results"])",
      R"({"type":"Results","type":"Error"})",
      std::string(DirectDeepgramMessage::maximumBytes + 1, ' '),
  };
  for (const std::string& text : cases) {
    // The failure output is cut to 40 characters because one case is longer than the 262144-byte
    // limit.
    EXPECT_THROW(DirectDeepgramMessage::read(
                     {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
                 DirectDeepgramFailure)
        << text.substr(0, 40);
  }
  // Lower-case "results" and the extra key show that read wants a string type but neither compares
  // its value nor rejects unknown fields.
  const std::string ok = R"({"type":"results","extra":[1,2]})";
  EXPECT_EQ(DirectDeepgramMessage::type(DirectDeepgramMessage::read(
                {reinterpret_cast<const std::uint8_t*>(ok.data()), ok.size()})),
            "results");
}

TEST(DirectDeepgramMessage, DerivesTimesTextFinalityAndTheFirstWordsSpeaker) {
  // The two words name different speakers, so taking the last one would give "0" instead of "2".
  const json words =
      json::array({{{"word", "a"}, {"speaker", 2}}, {{"word", "b"}, {"speaker", 0}}});
  const std::optional<DirectDeepgramResult> result = derive(resultsMessage(
      json::array({alternative(" こんにちは", words), alternative("other")}), 0.0625, 0.125));
  ASSERT_TRUE(result);
  // The start is 62.5 ms, rounded to 63, and the end is 187.5 ms, rounded to 188. The leading
  // space survives: text is tested for blankness but not trimmed.
  EXPECT_EQ(*result, (DirectDeepgramResult{" こんにちは", 63, 188, true, "2"}));

  struct SpeakerCase {
    json words;
    std::optional<std::string> expected;
  };
  // The string "1" is not converted to a number, and a words value that is no array, or a first
  // word that is no object, costs only the speaker and not the result.
  const SpeakerCase speakers[] = {
      {nullptr, std::nullopt},
      {json::array(), std::nullopt},
      {json::array({{{"word", "a"}}}), std::nullopt},
      {json::array({{{"word", "a"}, {"speaker", nullptr}}}), std::nullopt},
      {json::array({{{"word", "a"}, {"speaker", "1"}}}), std::nullopt},
      {json::array({"a"}), std::nullopt},
      {"words", std::nullopt},
      {json::array({{{"speaker", -3}}}), "-3"},
  };
  for (const SpeakerCase& c : speakers) {
    const auto derived = derive(resultsMessage(json::array({alternative("x", c.words)})));
    ASSERT_TRUE(derived) << c.words;
    EXPECT_EQ(derived->speakerKey, c.expected) << c.words;
  }
  // Zero start and zero duration are valid; only negative times are refused.
  EXPECT_FALSE(derive(resultsMessage(json::array({alternative("x")}), 0, 0, false))->isFinal);
}

TEST(DirectDeepgramMessage, RefusesBrokenResultsAndDropsBlankOnes) {
  // Each of these starts as a valid message and has one field broken, so the refusal can be traced
  // to that field.
  json noChannel = resultsMessage(json::array({alternative("x")}));
  noChannel.erase("channel");
  json stringStart = resultsMessage(json::array({alternative("x")}));
  stringStart["start"] = "0";
  json booleanDuration = resultsMessage(json::array({alternative("x")}));
  booleanDuration["duration"] = true;
  // Two cases pin the order of checks: a blank transcript with start -1, and 20001 spaces, are
  // refused although blank text alone gives nothing. The start of 1e13 s is 1e16 ms, beyond the
  // 2^53 - 1 limit of about 9.007e15.
  const json refusedCases[] = {
      resultsMessage(json::array({alternative("x")}), 0, 0, nullptr),
      resultsMessage(json::array({alternative("x")}), 0, 0, "true"),
      resultsMessage(json::array()),
      resultsMessage(json::array({alternative("x"), {{"confidence", 1}}})),
      resultsMessage(json::array({alternative("x"), "y"})),
      resultsMessage(json::array({alternative("   \n")}), -1, 0),
      resultsMessage(json::array({alternative("x")}), 0, -0.001),
      // Ends before it starts, though its end is no negative time.
      resultsMessage(json::array({alternative("x")}), 1, -0.5),
      resultsMessage(json::array({alternative("x")}), 1e13, 0),
      resultsMessage(json::array({alternative(std::string(20001, ' '))})),
      noChannel,
      stringStart,
      booleanDuration,
  };
  for (const json& message : refusedCases)
    EXPECT_TRUE(refused(message)) << message.dump().substr(0, 120);

  // Exactly 20000 UTF-16 units pass; a scalar outside the BMP counts twice.
  std::string longest(19998, 'a');
  // The emoji takes four UTF-8 bytes, making 20002 bytes but 20000 units, so a limit counted in
  // bytes would fail here.
  longest += "😀";
  EXPECT_TRUE(derive(resultsMessage(json::array({alternative(longest)}))));
  EXPECT_TRUE(refused(resultsMessage(json::array({alternative(longest + "a")}))));

  // Blank after trimming white space and line breaks: nothing, no error.
  EXPECT_FALSE(derive(resultsMessage(json::array({alternative(" \n\t\u3000")}))));
  // An empty transcript is still a string, so it passes the field checks and ends as nothing.
  EXPECT_FALSE(derive(resultsMessage(json::array({alternative("")}))));
}

}  // namespace
}  // namespace norvale
