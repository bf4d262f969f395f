#include <regex>
#include <sstream>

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
  // The template it is made with is chosen in the same view, unscrolled.
  EXPECT_EQ(panelHit(app, "[data-key=choose-template]"), true);
  for (const char* tab :
       {"[data-key=tab-transcript]", "[data-key=tab-summary]", "[data-key=tab-audio]"})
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

  // The transcript's first row, with its ▶ 再生, lies whole below the tab
  // strip, clear of it.
  ASSERT_TRUE(app.panelClick("[data-key=tab-transcript]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.panelText("ol.transcript li:first-child .row-play").is_string();
  })) << app.panelText(".transcript-tab").dump();
  EXPECT_EQ(panelHit(app, "ol.transcript li:first-child .row-play"), true);
  shot("recording-panel-transcript-tab.png");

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
  app.expectEndsOnSignal();
}

// Whether the session's sound server offers a microphone: a source that is
// not another device's monitor.
bool soundServerHasAMicrophone() {
  const std::optional<std::string> sources = pactl({"list", "short", "sources"}, "mic-sources");
  if (!sources) return true;
  std::istringstream lines(*sources);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.find(".monitor") == std::string::npos) return true;
  return false;
}

// 録音を開始 on a desktop with no microphone at all: the line names the
// missing microphone, as the microphone list does, and does not say that
// something may be unsent, for nothing was recorded.
TEST_F(RecordingPanelDesktopTest, AStartWithoutAMicrophoneSaysSo) {
  if (soundServerHasAMicrophone())
    GTEST_SKIP() << "the session's sound server has a microphone (another test's tone)";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "recording-no-microphone");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(servicedouble::FixtureMeetings::kRegular));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  std::string status;
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    status = textOf(app.panelText(".recording-panel-status"));
    return captureIs({"ERROR", "IDLE"})(r) && status.find("確認コード") != std::string::npos;
  })) << status;
  std::this_thread::sleep_for(1000ms);
  const fs::path shot = outputDir() / "recording-no-microphone.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(shot));
  std::printf("%s\n", shot.c_str());
  EXPECT_TRUE(
      status.starts_with("使用できるマイクが見つかりません。接続して一覧を更新してください。"))
      << status;
  EXPECT_EQ(status.find("未送信"), std::string::npos) << status;
  app.expectEndsOnSignal();
}

// A recording whose panel the user closed: the note screen shows the
// recording indicator, its running clock and its stop, and the stop,
// clicked there, ends the recording.
TEST_F(RecordingPanelDesktopTest, ARecordingWithItsPanelClosedShowsOnTheNoteScreen) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "recording-panel-closed");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(servicedouble::FixtureMeetings::kRegular));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
  // Nothing of a recording while none runs.
  EXPECT_EQ(app.shellText(".note-recording-live"), nullptr);
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"})));
  ASSERT_TRUE(app.panelClick("[data-key=close]"));
  const auto recording = [](const json& r) -> json { return r["projected"]["recording"]; };
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["audioPanel"].is_null() && recording(r)["captureState"] == "RECORDING";
  }));
  ASSERT_TRUE(app.shellShows(".note-footer .note-recording-live"));
  EXPECT_EQ(app.shellText(".note-recording-live .note-recording-indicator"), "● 収録中");
  const json first = app.shellText(".note-recording-live .note-recording-clock");
  ASSERT_TRUE(first.is_string());
  EXPECT_TRUE(std::regex_match(first.get<std::string>(), std::regex("\\d\\d:\\d\\d"))) << first;
  // The clock runs.
  EXPECT_TRUE(app.waitFor([&](const json&) {
    return app.shellText(".note-recording-live .note-recording-clock") != first;
  })) << first;
  std::this_thread::sleep_for(1000ms);
  const fs::path shot = outputDir() / "recording-panel-closed.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(shot));
  std::printf("%s\n", shot.c_str());
  ASSERT_TRUE(app.ask("Click", ".note-recording-live [data-action=END_RECORDING]"));
  EXPECT_TRUE(app.waitFor([&](const json& r) {
    const json state = recording(r)["captureState"];
    return state == "COMPLETED" || state == "ENDED" || state == "IDLE";
  }));
  EXPECT_TRUE(
      app.waitFor([&](const json&) { return app.shellText(".note-recording-live").is_null(); }));
  app.expectEndsOnSignal();
}

// ▶ 再生 on a transcript row far down a long transcript of a meeting with
// no recorded audio: what becomes of the play is told at that row, in view,
// and once.
TEST_F(RecordingPanelDesktopTest, ARowsPlayIsToldAtTheRow) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  stores.transcripts->setTranscript(meeting, 3,
                                    servicedouble::TranscriptStore::utterances(1, 40, 0xc002));
  App app(fixtureLaunch(double_.baseURL()), "recording-row-play");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
  const char* play = "ol.transcript li:last-child [data-action=PLAY_TRANSCRIPT]:enabled";
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.panelText(play) == "▶ 再生"; }))
      << textOf(app.panelText(".transcript-tab"));
  ASSERT_TRUE(app.panelClick(play));
  // The play ends one way or another; the row says how.
  json line;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    line = app.panelText("ol.transcript li:last-child[data-playback] .playback-line");
    return line.is_string() && !line.get<std::string>().empty() &&
           app.panelText("ol.transcript li:last-child[data-playback=RESOLVING]").is_null();
  })) << textOf(app.panelText(".transcript-tab"));
  EXPECT_EQ(panelHit(app, "ol.transcript li:last-child .playback-line"), true)
      << "told out of view: " << textOf(line);
  EXPECT_EQ(app.panelText(".transcript-tab > .playback-line"), nullptr) << "told twice";
  const fs::path shot = outputDir() / "recording-row-play.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(shot));
  std::printf("%s: %s\n", shot.c_str(), textOf(line).c_str());
  app.expectEndsOnSignal();
}

// The seconds a clock text ("mm:ss" or "h:mm:ss") shows; -1 for anything else.
int clockSeconds(const json& text) {
  std::smatch parts;
  const std::string shown = text.is_string() ? text.get<std::string>() : "";
  if (std::regex_match(shown, parts, std::regex("(\\d\\d):(\\d\\d)")))
    return std::stoi(parts[1]) * 60 + std::stoi(parts[2]);
  if (std::regex_match(shown, parts, std::regex("(\\d+):(\\d\\d):(\\d\\d)")))
    return std::stoi(parts[1]) * 3600 + std::stoi(parts[2]) * 60 + std::stoi(parts[3]);
  return -1;
}

// The note footer's clock says what the panel's said: a running recording's
// seconds from where the panel left them, on from there; a paused one's
// paused time; the running time again once it resumed.
TEST_F(RecordingPanelDesktopTest, TheNoteFootersClockSaysWhatThePanelsSaid) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "recording-footer-clock");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(servicedouble::FixtureMeetings::kRegular));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"})));
  const auto footerClock = [&] {
    return clockSeconds(app.shellText(".note-recording-live .note-recording-clock"));
  };
  const auto closePanel = [&] {
    ASSERT_TRUE(app.panelClick("[data-key=close]"));
    ASSERT_TRUE(app.waitFor([&](const json& r) { return r["audioPanel"].is_null(); }));
    ASSERT_TRUE(app.shellShows(".note-footer .note-recording-live .note-recording-clock"));
  };
  const auto openPanel = [&](const std::string& state) {
    ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
    ASSERT_TRUE(app.waitFor(presentedCaptureIs(state), kStartTimeout));
  };

  // Running: the footer goes on from the panel's last second.
  int panel = -1;
  ASSERT_TRUE(app.waitFor(
      [&](const json&) { return (panel = clockSeconds(app.panelText(".recording-clock"))) >= 5; },
      30s));
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(closePanel());
  int footer = footerClock();
  const auto passed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - closed)
          .count();
  EXPECT_GE(footer, panel - 1) << "panel " << panel;
  EXPECT_LE(footer, panel + passed + 1) << "panel " << panel;
  // It runs on its own second.
  ASSERT_TRUE(app.waitFor([&](const json&) { return footerClock() >= footer + 2; }));

  // Paused: the footer shows the paused time, as the panel does.
  ASSERT_NO_FATAL_FAILURE(openPanel("RECORDING"));
  ASSERT_TRUE(app.panelClick("[data-action=PAUSE]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"PAUSED"})));
  int paused = -1;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const int now = clockSeconds(app.panelText(".recording-clock"));
    const bool still = now >= 0 && now == paused;
    paused = now;
    return still;
  }));
  EXPECT_GE(paused, footer);
  ASSERT_NO_FATAL_FAILURE(closePanel());
  EXPECT_EQ(app.shellText(".note-recording-live .note-recording-indicator"), "● 収録一時停止");
  EXPECT_EQ(footerClock(), paused);

  // Resumed: from the paused time on, not from zero.
  ASSERT_NO_FATAL_FAILURE(openPanel("PAUSED"));
  ASSERT_TRUE(app.panelClick("[data-action=RESUME]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"})));
  ASSERT_NO_FATAL_FAILURE(closePanel());
  footer = footerClock();
  EXPECT_GE(footer, paused) << "paused at " << paused;
  EXPECT_LE(footer, paused + 5) << "paused at " << paused;
  ASSERT_TRUE(app.ask("Click", ".note-recording-live [data-action=END_RECORDING]"));
  EXPECT_TRUE(
      app.waitFor([&](const json&) { return app.shellText(".note-recording-live").is_null(); }));
  app.expectEndsOnSignal();
}

// The live transcript keeps its newest line in view as lines arrive; a
// user who scrolled up to read is left there.
TEST_F(RecordingPanelDesktopTest, TheLiveTranscriptFollowsItsNewestLine) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "recording-follow");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"})));
  // More rows than the card's tab area shows.
  ASSERT_TRUE(app.waitFor(
      [&](const json&) { return app.panelText("ol.transcript li:nth-child(6)").is_string(); },
      kStartTimeout));
  const auto newestShown = [&] { return panelHit(app, "ol.transcript li:last-child") == true; };
  EXPECT_TRUE(app.waitFor([&](const json&) { return newestShown(); }));
  std::this_thread::sleep_for(500ms);
  const fs::path followed = outputDir() / "recording-follow-newest.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(followed));
  std::printf("%s\n", followed.c_str());

  // The wheel over the card's tab area, upwards.
  const std::optional<json> close = [&]() -> std::optional<json> {
    auto reply = app.call("WidgetBox", g_variant_new("(s)", "閉じる"), "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    json box = json::parse(text ? text : "", nullptr, false);
    return box.is_object() ? std::optional<json>(box) : std::nullopt;
  }();
  ASSERT_TRUE(close);
  const std::optional<json> report = app.report();
  ASSERT_TRUE(report);
  const json frame = (*report)["audioPanel"]["frame"];
  ASSERT_TRUE(frame.is_array() && frame.size() == 4u) << frame.dump();
  const int x = (*close)["window"]["x"].get<int>() + frame[0].get<int>() + frame[2].get<int>() / 2;
  const int y = (*close)["window"]["y"].get<int>() + frame[1].get<int>() + frame[3].get<int>() - 80;
  for (int i = 0; i < 10; ++i) {
    scrollScreenUpForTesting(x, y);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(app.waitFor([&](const json&) { return !newestShown(); }));
  // Lines go on arriving; the reader's place stays.
  const json top = app.panelText("ol.transcript li:first-child");
  const std::size_t before = stores.transcripts->utteranceRecords(meeting).size();
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return stores.transcripts->utteranceRecords(meeting).size() >= before + 2;
  }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(newestShown());
  const fs::path stayed = outputDir() / "recording-follow-scrolled-up.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(stayed));
  std::printf("%s\n", stayed.c_str());
  ASSERT_TRUE(app.panelClick("[data-action=END]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED"})));
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale::desktop
