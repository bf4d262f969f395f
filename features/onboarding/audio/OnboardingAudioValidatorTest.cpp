/*
 * Checks the validator through admitText, with one table of accepted texts and one of refused
 * texts. The refusal cases read two effects besides the empty result: the bad-message counter of
 * the pane and the captured log line. The counter lives in the log, outside the validator, so the
 * tests compare it with a value taken beforehand and do not expect an absolute number.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/log/Log.h"
#include "base/log/LogCapture.h"
#include "features/onboarding/audio/OnboardingAudioValidator.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using PageCommand = OnboardingAudioCommand;

// Written in lower case; the refusal table sends the same digits in upper case to show that the
// nonce is compared exactly, not as a UUID value.
constexpr char kPageNonce[] = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";

std::string pageCommand(const std::string& action) {
  return json{{"version", 1}, {"nonce", kPageNonce}, {"action", action}}.dump();
}

TEST(OnboardingAudioValidator, AdmitsTheReadyReportAndEachActionOfThePage) {
  struct Case {
    std::string text;
    PageCommand expected;
  };
  const Case cases[] = {
      {R"({"version":1,"action":"READY"})", PageCommand::ready},
      {pageCommand("REQUEST_MICROPHONE"), PageCommand::requestMicrophone},
      {pageCommand("REQUEST_SYSTEM_AUDIO"), PageCommand::requestSystemAudio},
      {pageCommand("REFRESH_PERMISSIONS"), PageCommand::refreshPermissions},
      {pageCommand("OPEN_PERMISSION_SETTINGS"), PageCommand::openPermissionSettings},
      {pageCommand("OPEN_RECORDING_SETTINGS"), PageCommand::openRecordingSettings},
      {pageCommand("PLAY_TEST_SOUND"), PageCommand::playTestSound},
      {pageCommand("CANCEL_PERMISSION_CHECK"), PageCommand::cancelPermissionCheck},
      {pageCommand("BACK"), PageCommand::back},
      {pageCommand("NEXT"), PageCommand::next},
  };
  OnboardingAudioValidator validator(kPageNonce);
  // Read before the loop, so one comparison after it shows that no accepted text was counted as
  // bad.
  const auto before = log::badMessageCount(OnboardingAudioValidator::pane);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validator.admitText(c.text), std::optional(c.expected));
  }
  EXPECT_EQ(log::badMessageCount(OnboardingAudioValidator::pane), before);
}

TEST(OnboardingAudioValidator, RefusesEverythingElseAndReportsWhy) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // The padding alone fills parseLimit, so the whole text is over it. The JSON is well formed but
  // has an extra key, so "badJSON" instead of "badShape" shows that the limit acts before the
  // shape check.
  const std::string tooLong = R"({"version":1,"action":"READY","pad":")" +
                              std::string(OnboardingAudioValidator::parseLimit, 'x') + "\"}";
  // A row passes the checks that come before the one it names. For example, version 2 with the
  // action READY has the ready report's exact keys and so reaches the version check.
  const Case cases[] = {
      {"", "badJSON"},
      {R"({"version":1,"action":"READY")", "badJSON"},
      {R"({"version":1,"version":1,"action":"READY"})", "badJSON"},
      {tooLong, "badJSON"},
      {"[]", "badShape"},
      {R"({"version":1})", "badShape"},
      {R"({"version":1,"action":"READY","nonce":null,"seq":1})", "badShape"},
      {R"({"action":"READY","nonce":"x"})", "badShape"},
      {R"({"version":2,"action":"READY"})", "badVersion"},
      {R"({"version":"1","action":"READY"})", "badVersion"},
      {R"({"version":1.5,"action":"READY"})", "badVersion"},
      {R"({"version":1,"action":"ready"})", "badAction"},
      // The ready report carries no nonce, and a command without one is refused.
      {R"({"version":1,"action":"REFRESH_PERMISSIONS"})", "badAction"},
      {json{{"version", 1}, {"nonce", kPageNonce}, {"action", "READY"}}.dump(), "badAction"},
      {json{{"version", 1}, {"nonce", kPageNonce}, {"action", json::array({"BACK"})}}.dump(),
       "badAction"},
      {json{{"version", 1}, {"nonce", kPageNonce}, {"action", "back"}}.dump(), "badAction"},
      {json{{"version", 1}, {"nonce", "6F9619FF-8B86-4D01-B42D-00CF4FC964FF"}, {"action", "BACK"}}
           .dump(),
       "badNonce"},
      {json{{"version", 1}, {"nonce", nullptr}, {"action", "BACK"}}.dump(), "badNonce"},
  };
  OnboardingAudioValidator validator(kPageNonce);
  for (const auto& c : cases) {
    // Cuts the trace, since the oversized text runs to more than 4096 characters.
    SCOPED_TRACE(c.text.substr(0, 80));
    // A new capture per case, so the line count below covers this refusal alone.
    log::LogCaptureForTesting capture;
    const auto before = log::badMessageCount(OnboardingAudioValidator::pane);
    EXPECT_EQ(validator.admitText(c.text), std::nullopt);
    EXPECT_EQ(log::badMessageCount(OnboardingAudioValidator::pane), before + 1);
    // Must be an ASSERT: with no captured line, the index 0 below would be out of range.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message, "refused a page message: " + c.reason);
    // The fixed prefix and the reasons contain no "x", so finding one would mean that the padding
    // or the nonce "x" had leaked into the log.
    EXPECT_EQ(capture.lines()[0].message.find("x"), std::string::npos)
        << "the message itself is never logged";
  }
}

}  // namespace
}  // namespace norvale
