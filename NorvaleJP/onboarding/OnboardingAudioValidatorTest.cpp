/*
 * Feeds raw JSON texts to a validator built with a fixed nonce and checks both the result and the
 * trace left behind. Accepted texts must leave the bad-message counter alone; a refused one must
 * raise it by one and log one line with the reason. The counter is compared with its earlier
 * value, so the tests do not depend on where it starts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "NorvaleJP/onboarding/OnboardingAudioValidator.h"
#include "core/log/Log.h"
#include "core/log/LogCapture.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Command = OnboardingAudioCommand;

constexpr char kNonce[] = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";

// Builds the three-key form of a command. READY as the page reports it has two keys and no nonce,
// so the tables write it by hand.
std::string command(const std::string& action) {
  return json{{"version", 1}, {"nonce", kNonce}, {"action", action}}.dump();
}

TEST(OnboardingAudioValidator, AdmitsTheReadyReportAndEachActionOfThePage) {
  struct Case {
    std::string text;
    Command expected;
  };
  const Case cases[] = {
      {R"({"version":1,"action":"READY"})", Command::ready},
      {command("REQUEST_MICROPHONE"), Command::requestMicrophone},
      {command("REQUEST_SYSTEM_AUDIO"), Command::requestSystemAudio},
      {command("REFRESH_PERMISSIONS"), Command::refreshPermissions},
      {command("OPEN_PERMISSION_SETTINGS"), Command::openPermissionSettings},
      {command("OPEN_RECORDING_SETTINGS"), Command::openRecordingSettings},
      {command("PLAY_TEST_SOUND"), Command::playTestSound},
      {command("CANCEL_PERMISSION_CHECK"), Command::cancelPermissionCheck},
      {command("BACK"), Command::back},
      {command("NEXT"), Command::next},
  };
  OnboardingAudioValidator validator(kNonce);
  const auto before = log::badMessageCount(OnboardingAudioValidator::pane);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validator.admitText(c.text), std::optional(c.expected));
  }
  // One comparison after the loop covers the ten cases: a single counted refusal would make it
  // fail.
  EXPECT_EQ(log::badMessageCount(OnboardingAudioValidator::pane), before);
}

TEST(OnboardingAudioValidator, RefusesEverythingElseAndReportsWhy) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // The padding alone is parseLimit characters long, so the text exceeds the limit although it is
  // well-formed JSON. It must be refused as badJSON, not as badShape for its extra key.
  const std::string tooLong = R"({"version":1,"action":"READY","pad":")" +
                              std::string(OnboardingAudioValidator::parseLimit, 'x') + "\"}";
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
      {json{{"version", 1}, {"nonce", kNonce}, {"action", "READY"}}.dump(), "badAction"},
      {json{{"version", 1}, {"nonce", kNonce}, {"action", json::array({"BACK"})}}.dump(),
       "badAction"},
      {json{{"version", 1}, {"nonce", kNonce}, {"action", "back"}}.dump(), "badAction"},
      {json{{"version", 1}, {"nonce", "6F9619FF-8B86-4D01-B42D-00CF4FC964FF"}, {"action", "BACK"}}
           .dump(),
       "badNonce"},
      {json{{"version", 1}, {"nonce", nullptr}, {"action", "BACK"}}.dump(), "badNonce"},
  };
  OnboardingAudioValidator validator(kNonce);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    // Created inside the loop so that the check for one line concerns this case alone.
    log::LogCaptureForTesting capture;
    const auto before = log::badMessageCount(OnboardingAudioValidator::pane);
    EXPECT_EQ(validator.admitText(c.text), std::nullopt);
    EXPECT_EQ(log::badMessageCount(OnboardingAudioValidator::pane), before + 1);
    // ASSERT ends the test on a wrong count, before lines()[0] could be read from an empty list.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message, "refused a page message: " + c.reason);
    // Neither the fixed prefix nor a reason contains an x, so an x here would come from the
    // message, for instance from the padding.
    EXPECT_EQ(capture.lines()[0].message.find("x"), std::string::npos)
        << "the message itself is never logged";
  }
}

}  // namespace
}  // namespace norvale
