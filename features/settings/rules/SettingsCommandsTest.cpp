/*
 * Feeds acceptable payloads to the read functions of the settings and capture commands and
 * compares the fields that come out. Refusals are not exercised here: each payload is one that
 * must be read. The first two tests run tables of cases plus a few single checks, and the last
 * checks that text, order and empty lists survive reading unchanged.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/settings/rules/CaptureCommands.h"
#include "features/settings/rules/SettingsCommands.h"

// What a settings or capture command's read hands its handler: each member
// from its own key, so a handler never sees one switch for another.

namespace norvale {
namespace {

using json = nlohmann::json;

// Has to be a well-formed UUID, because the microphone readers refuse other token strings.
constexpr const char* kToken = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(SettingsCommands, SwitchesAreReadEachFromItsOwnKey) {
  struct Case {
    json payload;
    bool indicator, reposition, pauseMedia;
  };
  // One switch is on in each row. If two fields were swapped in the reader, the row for either of
  // them would fail, whereas a payload with all three true would hide the mistake.
  const Case cases[] = {
      {{{"indicator", true}, {"reposition", false}, {"pauseMedia", false}}, true, false, false},
      {{{"indicator", false}, {"reposition", true}, {"pauseMedia", false}}, false, true, false},
      {{{"indicator", false}, {"reposition", false}, {"pauseMedia", true}}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const std::optional<RecordingPreferencesPayload> read =
        RecordingPreferencesPayload::read(c.payload);
    // An assertion that stops the test, since the lines below dereference the optional.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->indicator, c.indicator);
    EXPECT_EQ(read->reposition, c.reposition);
    EXPECT_EQ(read->pauseMedia, c.pauseMedia);
  }
  // The two flags differ for the same reason: with equal values a swap would go unnoticed.
  const std::optional<SettingsDraftStatePayload> draft =
      SettingsDraftStatePayload::read({{"dirty", false}, {"busy", true}});
  ASSERT_TRUE(draft);
  EXPECT_FALSE(draft->dirty);
  EXPECT_TRUE(draft->busy);
}

TEST(SettingsCommands, MicrophoneChoicesCarryTheirTokenAndRevision) {
  struct Case {
    json payload;
    std::string mode;
    std::optional<std::string> token;
    std::int64_t revision;
  };
  // The rows also cover the edges of the revision: 0 is the lowest one accepted, and 2.0, a JSON
  // floating-point number with a whole value, comes out as the integer 2.
  const Case cases[] = {
      {{{"mode", "DEVICE"}, {"token", kToken}, {"revision", 4}}, "DEVICE", kToken, 4},
      {{{"mode", "DEFAULT"}, {"token", nullptr}, {"revision", 0}}, "DEFAULT", std::nullopt, 0},
      {{{"mode", "AUTO"}, {"token", nullptr}, {"revision", 2.0}}, "AUTO", std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const std::optional<MicrophoneSelectionPayload> read =
        MicrophoneSelectionPayload::read(c.payload);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mode, c.mode);
    EXPECT_EQ(read->token, c.token);
    EXPECT_EQ(read->revision, c.revision);
  }
  // Two optionals are in play. The outer one is engaged because the payload was accepted, while
  // the token inside is empty because null was sent.
  const std::optional<MicrophoneDevicePayload> none =
      MicrophoneDevicePayload::read({{"token", nullptr}, {"revision", 7}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->token, std::nullopt);
  EXPECT_EQ(none->revision, 7);
  const std::optional<MicrophoneDevicePayload> device =
      MicrophoneDevicePayload::read({{"token", kToken}, {"revision", 1}});
  ASSERT_TRUE(device);
  EXPECT_EQ(device->token, kToken);
}

TEST(SettingsCommands, ValuesAreHandedOverAsSent) {
  EXPECT_EQ(AppearancePayload::read({{"theme", "LIGHT"}})->theme, LocalAppearance::light);
  EXPECT_EQ(AppearancePayload::read({{"theme", "SYSTEM"}})->theme, LocalAppearance::system);
  // The surrounding spaces stay: the model identifier is neither trimmed nor refused for them.
  EXPECT_EQ(SummaryPreferencePayload::read({{"modelId", " m "}})->modelId, " m ");

  const std::optional<AiPreferencesPayload> ai =
      AiPreferencesPayload::read({{"asrLanguage", "multi"},
                                  {"summaryLanguage", "en"},
                                  {"personalGlossary", {" 議事録", "B"}}});
  ASSERT_TRUE(ai);
  EXPECT_EQ(ai->asrLanguage, "multi");
  EXPECT_EQ(ai->summaryLanguage, "en");
  // The entries as the page wrote them: the coordinator normalises them.
  EXPECT_EQ(ai->personalGlossary, (std::vector<std::string>{" 議事録", "B"}));
  // An empty list is a valid payload and yields an empty vector, not a refusal.
  EXPECT_EQ(WorkspaceGlossaryPayload::read({{"entries", json::array()}})->entries,
            std::vector<std::string>{});

  // The sources keep the order they were sent in, and a null policy is read as an empty optional.
  const std::optional<CapturePreferencesPayload> capture =
      CapturePreferencesPayload::read({{"sources", {"SYSTEM", "MIC"}}, {"policy", nullptr}});
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->sources, (std::vector<std::string>{"SYSTEM", "MIC"}));
  EXPECT_EQ(capture->policy, std::nullopt);
  EXPECT_EQ(CapturePreferencesPayload::read({{"sources", {"MIC"}}, {"policy", "RETAIN"}})->policy,
            "RETAIN");
  const std::optional<CaptureSourcePayload> source =
      CaptureSourcePayload::read({{"source", "SYSTEM"}, {"enabled", false}});
  ASSERT_TRUE(source);
  EXPECT_EQ(source->source, "SYSTEM");
  EXPECT_FALSE(source->enabled);
  EXPECT_EQ(CaptureRetentionPolicyPayload::read({{"policy", "DISCARD"}})->policy, "DISCARD");
}

}  // namespace
}  // namespace norvale
