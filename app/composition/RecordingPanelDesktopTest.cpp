#include "app/composition/AppDesktopHarnessForTesting.h"

// The recording panel docked beside a note, as the user meets it in the
// real program against the double: its tabs, by real input, with a PNG of
// each step.

namespace norvale::desktop {
namespace {

class RecordingPanelDesktopTest : public AppDesktopTest {};

// Whether the panel page's element matching `selector` takes a click
// anywhere on it; null without one.
json panelHit(App& app, const char* selector) {
  auto reply = app.call("PanelHit", g_variant_new("(s)", selector), "(s)");
  if (!reply) return nullptr;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return json::parse(text ? text : "", nullptr, false);
}

std::string textOf(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The docked panel beside a note: once a summary is made and applied its
// summary tab does not say there is none, and its 要約を作成 takes a click anywhere on it in the
// card's short tab area. The audio tab's ▶ 再生 says the recording plays
// once it does, not that it still loads.
TEST_F(RecordingPanelDesktopTest, TheSummaryAndAudioTabsSayWhatHappened) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  stores.transcripts->setTranscript(meeting, 3,
                                    servicedouble::TranscriptStore::utterances(1, 2, 0xc001));
  App app(fixtureLaunch(double_.baseURL()), "recording-panel-tabs");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(1000ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::printf("%s\n", path.c_str());
  };
  const auto summaryTab = [&] { return textOf(app.panelText(".summary-tab")); };
  const std::string none = "要約はまだありません";
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
  ASSERT_TRUE(app.panelClick("[data-key=tab-summary]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.panelText("[data-action=GENERATE_SUMMARY]:enabled").is_string();
  })) << summaryTab();
  shot("recording-panel-summary-tab.png");
  EXPECT_EQ(panelHit(app, "[data-action=GENERATE_SUMMARY]"), true);
  for (const char* tab : {"[data-key=tab-transcript]", "[data-key=tab-summary]",
                          "[data-key=tab-audio]"})
    EXPECT_EQ(panelHit(app, tab), true) << tab;

  ASSERT_TRUE(app.panelClick("[data-action=GENERATE_SUMMARY]:enabled"));
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.panelText(".candidate").is_string(); }))
      << app.panelText(".recording-panel-status").dump();
  ASSERT_TRUE(app.panelClick("[data-action=APPLY_SUMMARY]:enabled"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.panelText(".candidate").is_null() &&
           textOf(app.panelText(".recording-panel-status")).find("反映") != std::string::npos;
  })) << app.panelText(".recording-panel-status").dump();
  shot("recording-panel-summary-applied.png");
  EXPECT_EQ(summaryTab().find(none), std::string::npos) << summaryTab();

  ASSERT_TRUE(app.panelClick("[data-key=tab-audio]"));
  ASSERT_TRUE(app.panelClick("[data-action=PLAY]:enabled"));
  // The row says it plays and offers its stop; the line above it follows
  // the sound, not the loading.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.panelText(".assets li[data-selected=true] [data-action=STOP_PLAY]").is_string();
  })) << app.panelText(".audio-tab").dump();
  EXPECT_TRUE(app.waitFor([&](const json&) {
    return app.panelText(".audio-tab .playback-line") == "音声を再生しています。";
  })) << app.panelText(".audio-tab").dump();
  shot("recording-panel-audio-playing.png");
  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

}  // namespace
}  // namespace norvale::desktop
