#include "app/composition/AppDesktopHarnessForTesting.h"

// The settings screen in the real program, driven by real input through the
// X server: what the service holds is what the sections show, an edit adds
// to it, and each section that reads the service, the sound server or the
// microphones shows what they answered.

namespace norvale {
namespace {

using namespace desktop;

class SettingsDesktopTest : public AppDesktopTest {};

// A microphone for the session's sound server while it lives (the session
// has none of its own; monitors never count as microphones).
class NullMicrophone {
 public:
  explicit NullMicrophone(const std::string& name) {
    auto loaded = pactl({"load-module", "module-null-source", "source_name=" + name}, name);
    if (loaded) module_ = loaded->substr(0, loaded->find('\n'));
  }
  ~NullMicrophone() {
    if (!module_.empty()) pactl({"unload-module", module_}, "unload-" + module_);
  }
  bool ready() const { return !module_.empty(); }

 private:
  std::string module_;
};

// Settings opened on values stored before the launch show them: both
// languages, both glossaries and the default summary model; a word added
// at the end of the personal glossary is saved with the stored ones, and
// another model chosen in the menu is saved. The microphone list is read
// when the screen shows, and the permission check asks the sound server.
TEST_F(SettingsDesktopTest, FixtureModeSettingsShowWhatIsStoredAndAnEditAddsToIt) {
  NullMicrophone microphone("norvale_settings_stored_mic");
  ASSERT_TRUE(microphone.ready());
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  stores.preferences->setPersonal(kUser, kWorkspace, "en", "auto", {"議事録", "Quorel"});
  stores.preferences->setWorkspaceGlossary(kWorkspace, {"共有語"}, true);
  stores.summaries->offerModel("norvale-fast", "高速モデル");
  files::TemporaryDirectoryForTesting home;
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["HOME"] = home.path().string();
  launch["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  launch["XDG_DATA_HOME"] = (home.path() / "data").string();
  App app(launch, "settings-stored");
  ASSERT_TRUE(app.waitRevealed());

  ASSERT_TRUE(app.ask("PressKeys", "<Primary>comma"));
  auto opened = app.waitFor([](const json& r) {
    const json& settings = r["projected"]["settings"];
    return r["projected"]["screen"] == "SETTINGS" && settings["preferences"]["loaded"] == true &&
           settings["summary"]["loaded"] == true && settings["microphoneInput"]["loaded"] == true;
  });
  ASSERT_TRUE(opened);
  const json& settings = (*opened)["projected"]["settings"];
  EXPECT_EQ(settings["summary"]["modelId"], "norvale-standard");
  EXPECT_EQ(settings["summary"]["message"], "");
  ASSERT_EQ(settings["microphoneInput"]["devices"].size(), 1u) << "listed without 更新";
  ASSERT_TRUE(app.shellShows("[data-id=personalGlossary]:enabled"));
  // The page shows what was stored, not the empty sections it was first drawn from.
  EXPECT_EQ(app.shellText("[data-id=asrLanguage]"), "英語");
  EXPECT_EQ(app.shellText("[data-id=summaryLanguage]"), "自動");
  EXPECT_EQ(app.shellText("[data-id=personalGlossary]"), "議事録\nQuorel");
  EXPECT_EQ(app.shellText("[data-id=workspaceGlossary]"), "共有語");
  EXPECT_EQ(app.shellText("[data-id=modelId]"), "標準モデル");
  EXPECT_TRUE(app.shellShows(".settings-section[data-id=microphone] select:enabled"));

  // A word typed on a new line at the end, and saved.
  ASSERT_TRUE(app.ask("Click", ".settings-page [data-id=personalGlossary]"));
  for (const char* key : {"<Primary>End", "Return", "b", "e", "t", "a"})
    ASSERT_TRUE(app.ask("PressKeys", key));
  const fs::path typed = outputDir() / "settings-stored-typed.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(typed));
  std::cout << "settings, a word added to the stored ones: " << typed.string() << std::endl;
  ASSERT_TRUE(app.ask("Click", "[data-id=preferences] [data-action=SAVE_AI_PREFERENCES]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["settings"]["preferences"]["message"] ==
           "保存しました。次の録音・新しい要約から適用します。";
  }));
  EXPECT_EQ(stores.preferences->personalGlossaryOf(kUser, kWorkspace),
            (std::vector<std::string>{"議事録", "Quorel", "beta"}));
  EXPECT_EQ(stores.preferences->asrLanguageOf(kUser, kWorkspace), "en");
  EXPECT_EQ(stores.preferences->summaryLanguageOf(kUser, kWorkspace), "auto");
  EXPECT_EQ(app.shellText("[data-id=personalGlossary]"), "議事録\nQuorel\nbeta");
  const fs::path saved = outputDir() / "settings-stored-saved.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(saved));
  std::cout << "settings, the glossary saved: " << saved.string() << std::endl;

  // The faster model, the menu's first.
  ASSERT_TRUE(app.ask("Click", "[data-id=modelId]"));
  std::this_thread::sleep_for(500ms);
  for (const char* key : {"Home", "Return"}) ASSERT_TRUE(app.ask("PressKeys", key));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json& summary = r["projected"]["settings"]["summary"];
    return summary["modelId"] == "norvale-fast" && summary["loading"] == false;
  }));
  EXPECT_EQ(stores.summaries->preferences()["model_id"], "norvale-fast");
  EXPECT_EQ(app.shellText("[data-id=modelId]"), "高速モデル");

  // The permission check asks the sound server, which lets the session record.
  ASSERT_TRUE(app.ask("Click", "[data-action=CHECK_AUDIO_PERMISSIONS]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["settings"]["audioPermissions"]["microphone"] == "AUTHORIZED";
  }));
  EXPECT_EQ(app.shellText("[data-id=microphone-permission]"), "マイク: 許可されています");
  const fs::path checked = outputDir() / "settings-stored-microphone.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(checked));
  std::cout << "settings, the microphone and its permission: " << checked.string() << std::endl;

  // 閉じる at the top of the page, clicked where a person clicks it at the
  // window's default width; Escape closes the screen opened again.
  auto box = app.call("ShellBox", g_variant_new("(s)", "[data-action=CLOSE_SETTINGS]"), "(s)");
  ASSERT_TRUE(box);
  const gchar* where = nullptr;
  g_variant_get(box.get(), "(&s)", &where);
  std::cout << "閉じる at " << (where ? where : "") << std::endl;
  ASSERT_TRUE(app.ask("Click", "[data-action=CLOSE_SETTINGS]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["projected"]["screen"] == "LIST"; }));
  const fs::path closed = outputDir() / "settings-stored-closed.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(closed));
  std::cout << "settings closed by 閉じる: " << closed.string() << std::endl;
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>comma"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["projected"]["screen"] == "SETTINGS"; }));
  ASSERT_TRUE(app.shellShows(".settings-page"));
  ASSERT_TRUE(app.ask("PressKeys", "Escape"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["projected"]["screen"] == "LIST"; }));

  app.expectEndsOnSignal();
}

// A quit while a section still loads waits for it and says so in a notice,
// whose button leaves settings as they were; once the load is in, the quit
// goes through.
TEST_F(SettingsDesktopTest, FixtureModeAQuitWhileASectionLoadsSaysWhyItWaits) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  double_.service().script("GET", "/v1/users/me/profile-details",
                           servicedouble::ScriptedReply::delayHandler(6s));
  files::TemporaryDirectoryForTesting home;
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["HOME"] = home.path().string();
  launch["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  App app(launch, "settings-quit-loading");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>comma"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["screen"] == "SETTINGS" &&
           r["projected"]["settings"]["profile"]["loading"] == true;
  }));
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("ShowsText", "設定の読み込み・保存中です"); }));
  EXPECT_TRUE(app.ask("ShowsText", "終わってから、もう一度終了してください。"));
  std::this_thread::sleep_for(1500ms);
  const fs::path notice = outputDir() / "settings-quit-loading.png";
  ASSERT_TRUE(app.ask("WriteSnapshot", notice.string()));
  std::cout << "a quit while settings load: " << notice.string() << std::endl;
  ASSERT_TRUE(app.ask("ClickButton", "閉じる"));
  EXPECT_FALSE(app.child().waitExit(1s)) << "the program stays";
  // The question changed the page's context: the microphones are read again.
  EXPECT_TRUE(app.shellShows(".settings-section[data-id=microphone] select:enabled"));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) { return r["projected"]["settings"]["profile"]["loaded"] == true; }));
  EXPECT_EQ((*app.report())["projected"]["screen"], "SETTINGS");
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

// Another device saves the personal glossary while settings show: the
// user's save is refused as a change, 再読み込み shows the other device's
// words, and the user's next save keeps them at the service. Escape in a
// field holding typing not saved yet leaves the field; the next closes.
TEST_F(SettingsDesktopTest, FixtureModeAReloadAfterAConflictKeepsTheOtherDevicesWords) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  stores.preferences->setPersonal(kUser, kWorkspace, "ja", "ja", {"議事録", "Quorel"});
  files::TemporaryDirectoryForTesting home;
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["HOME"] = home.path().string();
  launch["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  launch["XDG_DATA_HOME"] = (home.path() / "data").string();
  App app(launch, "settings-reload");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>comma"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json& settings = r["projected"]["settings"];
    return r["projected"]["screen"] == "SETTINGS" && settings["preferences"]["loaded"] == true &&
           settings["profile"]["loaded"] == true;
  }));
  ASSERT_TRUE(app.shellShows("[data-id=personalGlossary]:enabled"));
  EXPECT_EQ(app.shellText("[data-id=personalGlossary]"), "議事録\nQuorel");

  // The other device's save, then the user's word and 保存.
  stores.preferences->setPersonal(kUser, kWorkspace, "ja", "ja", {"議事録", "Quorel", "他端末"});
  ASSERT_TRUE(app.ask("Click", ".settings-page [data-id=personalGlossary]"));
  for (const char* key : {"<Primary>End", "Return", "b", "e", "t", "a"})
    ASSERT_TRUE(app.ask("PressKeys", key));
  ASSERT_TRUE(app.ask("Click", "[data-id=preferences] [data-action=SAVE_AI_PREFERENCES]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["settings"]["preferences"]["message"] ==
           "設定が変更されました。原稿を確認し、保存済みの内容を再読み込みしてください。";
  }));
  EXPECT_TRUE(app.shellShows("[data-id=preferences-message]:not(:empty)"));

  // 再読み込み: the page shows what the service holds.
  ASSERT_TRUE(app.ask("Click", "[data-action=REFRESH_AI_PREFERENCES]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json& preferences = r["projected"]["settings"]["preferences"];
    return preferences["loaded"] == true && preferences["loading"] == false;
  }));
  ASSERT_TRUE(app.shellShows("[data-id=personalGlossary]:enabled"));
  EXPECT_EQ(app.shellText("[data-id=personalGlossary]"), "議事録\nQuorel\n他端末");

  // The user's word again, saved beside the other device's. (The screen
  // is grabbed a step after the state it shows: under load the picture
  // reaches the screen a little after the page changed.)
  ASSERT_TRUE(app.ask("Click", ".settings-page [data-id=personalGlossary]"));
  for (const char* key : {"<Primary>End", "Return", "b", "e", "t", "a"})
    ASSERT_TRUE(app.ask("PressKeys", key));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.shellText("[data-id=personalGlossary]") == "議事録\nQuorel\n他端末\nbeta";
  }));
  const fs::path reloaded = outputDir() / "settings-reload-reloaded.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(reloaded));
  std::cout << "settings, reloaded after the other device's save: " << reloaded.string()
            << std::endl;
  ASSERT_TRUE(app.ask("Click", "[data-id=preferences] [data-action=SAVE_AI_PREFERENCES]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["settings"]["preferences"]["message"] ==
           "保存しました。次の録音・新しい要約から適用します。";
  }));
  EXPECT_EQ(stores.preferences->personalGlossaryOf(kUser, kWorkspace),
            (std::vector<std::string>{"議事録", "Quorel", "他端末", "beta"}));
  // 保存しました under the 保存 pressed.
  EXPECT_EQ(app.shellText("[data-id=preferences] [data-action=SAVE_AI_PREFERENCES] + "
                          "[data-id=personal-hint] + [data-id=preferences-message]"),
            "保存しました。次の録音・新しい要約から適用します。");

  // Escape in the display name being typed in leaves the field only.
  ASSERT_TRUE(app.ask("Click", ".settings-page [data-id=displayName]"));
  for (const char* key : {"End", "x", "Escape"}) ASSERT_TRUE(app.ask("PressKeys", key));
  ASSERT_TRUE(app.shellShows("body:not(:has(.settings-page :focus)) [data-id=displayName]"));
  EXPECT_EQ((*app.report())["projected"]["screen"], "SETTINGS");
  EXPECT_EQ(app.shellText("[data-id=displayName]").get<std::string>().back(), 'x');
  // Back at the glossary, for the picture.
  ASSERT_TRUE(app.ask("Click", ".settings-section[data-id=preferences] .settings-heading"));
  const fs::path saved = outputDir() / "settings-reload-saved.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(saved));
  std::cout << "settings, saved beside the other device's word: " << saved.string() << std::endl;
  ASSERT_TRUE(app.ask("PressKeys", "Escape"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["projected"]["screen"] == "LIST"; }));
  app.expectEndsOnSignal();
}

// The microphone frames the double admitted, kept as they arrive on its
// serving thread: the PCM of each segment, in order.
class MicrophoneFrames {
 public:
  void take(const servicedouble::CaptureStreamStore::AdmittedFrame& frame) {
    if (frame.source != "MIC") return;
    std::lock_guard lock(mutex_);
    if (segments_.empty() || segments_.back().first != frame.segment)
      segments_.emplace_back(frame.segment, std::vector<std::int16_t>{});
    std::vector<std::int16_t>& samples = segments_.back().second;
    for (std::size_t i = 0; i + 1 < frame.pcm16LE.size(); i += 2)
      samples.push_back(static_cast<std::int16_t>(
          static_cast<std::uint8_t>(frame.pcm16LE[i]) |
          (static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame.pcm16LE[i + 1])) << 8)));
  }
  std::size_t segments() const {
    std::lock_guard lock(mutex_);
    return segments_.size();
  }
  // The newest segment's samples.
  std::vector<std::int16_t> newest() const {
    std::lock_guard lock(mutex_);
    return segments_.empty() ? std::vector<std::int16_t>{} : segments_.back().second;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<std::int16_t>>> segments_;
};

// The pitch of 24 kHz samples, by their upward zero crossings; 0 for silence.
double pitchOf(const std::vector<std::int16_t>& samples) {
  if (samples.size() < 2) return 0;
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  return static_cast<double>(crossings) * 24'000.0 / static_cast<double>(samples.size());
}

// A recording whose microphone goes away asks for another in the settings
// screen: the microphone section says the recording cannot capture it, and
// the spare microphone chosen there by real input takes over the running
// recording, whose next segment at the service carries the spare's tone.
TEST_F(SettingsDesktopTest, FixtureModeAMicrophoneChosenInSettingsReachesTheRunningRecording) {
  VirtualMicrophone spare("norvale_settings_spare_mic", 660);
  auto lost = std::make_unique<VirtualMicrophone>("norvale_settings_lost_mic", 440);
  ASSERT_TRUE(spare.loaded() && lost->loaded());
  ASSERT_TRUE(pactl({"set-default-source", "norvale_settings_lost_mic"}, "lost-default"));
  struct RestoreDefault {
    ~RestoreDefault() { pactl({"set-default-source", "norvale_null.monitor"}, "restore-default"); }
  } restore;
  // Outlives the double, whose serving thread hands it the frames.
  MicrophoneFrames frames;
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  stores.captureStreams->onAdmittedFrame(
      [&frames](const servicedouble::CaptureStreamStore::AdmittedFrame& frame) {
        frames.take(frame);
      });
  files::TemporaryDirectoryForTesting home;
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["HOME"] = home.path().string();
  launch["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  launch["XDG_DATA_HOME"] = (home.path() / "data").string();
  App app(launch, "settings-live-microphone");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(servicedouble::FixtureMeetings::kRegular));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"}), kStartTimeout))
      << app.panelText(".recording-panel-status").dump();
  ASSERT_TRUE(app.waitFor([&](const json&) { return frames.newest().size() >= 24'000u; }))
      << "a second of the first microphone";
  EXPECT_NEAR(pitchOf(frames.newest()), 440, 440 * 0.05);

  lost->unload();
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const json status = app.panelText(".recording-panel-status");
    return status.is_string() &&
           status.get<std::string>().find("マイク音声が途切れています") != std::string::npos;
  })) << app.panelText(".recording-panel-status").dump();

  // Settings over the running recording: its loss is what the section shows.
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>comma"));
  auto asked = app.waitFor([](const json& r) {
    const json& microphone = r["projected"]["settings"]["microphoneInput"];
    return r["projected"]["screen"] == "SETTINGS" && microphone["loaded"] == true &&
           microphone["loading"] == false;
  });
  ASSERT_TRUE(asked);
  const json& microphone = (*asked)["projected"]["settings"]["microphoneInput"];
  EXPECT_EQ(microphone["selection"], "UNAVAILABLE");
  EXPECT_EQ(microphone["message"],
            "マイク音声を収録できません。接続を確認し、マイクを選び直してください。");
  ASSERT_TRUE(app.shellShows(".settings-section[data-id=microphone] select:enabled"));
  EXPECT_EQ(app.shellText(".settings-section[data-id=microphone] select"), "使用できません");
  EXPECT_EQ(app.shellText(".settings-section[data-id=microphone] .settings-message"),
            "マイク音声を収録できません。接続を確認し、マイクを選び直してください。");
  const fs::path lostShot = outputDir() / "settings-live-microphone-lost.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(lostShot));
  std::cout << "settings over a recording without its microphone: " << lostShot.string()
            << std::endl;

  // The spare, just above the shown 使用できません in the menu.
  const std::size_t segmentsBefore = frames.segments();
  ASSERT_TRUE(app.ask("Click", ".settings-section[data-id=microphone] select"));
  std::this_thread::sleep_for(500ms);
  for (const char* key : {"Up", "Return"}) ASSERT_TRUE(app.ask("PressKeys", key));
  auto switched = app.waitFor([](const json& r) {
    const json& microphone = r["projected"]["settings"]["microphoneInput"];
    return microphone["loading"] == false &&
           microphone["message"] == "マイクを切り替えました。録音は継続中です。";
  });
  ASSERT_TRUE(switched);
  EXPECT_EQ((*switched)["projected"]["settings"]["microphoneInput"]["selection"], "DEVICE")
      << "stored once it switched";
  EXPECT_EQ(app.shellText(".settings-section[data-id=microphone] select"),
            "norvale_settings_spare_mic");
  EXPECT_EQ((*switched)["audioPanel"]["captureState"], "RECORDING");
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return frames.segments() > segmentsBefore && frames.newest().size() >= 24'000u;
  })) << "a second of the spare microphone at the service";
  EXPECT_NEAR(pitchOf(frames.newest()), 660, 660 * 0.05);
  const fs::path switchedShot = outputDir() / "settings-live-microphone-switched.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(switchedShot));
  std::cout << "settings, the recording on the spare microphone: " << switchedShot.string()
            << std::endl;

  // Back on the note by 閉じる, the recording ends from its panel.
  ASSERT_TRUE(app.ask("Click", "[data-action=CLOSE_SETTINGS]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["projected"]["screen"] == "NOTE"; }));
  ASSERT_TRUE(app.panelClick("[data-action=END]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED"}), kStartTimeout))
      << app.panelText(".recording-panel-status").dump();
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale
