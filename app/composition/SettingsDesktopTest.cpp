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

  // The faster model, chosen in the menu above the standard one.
  ASSERT_TRUE(app.ask("Click", "[data-id=modelId]"));
  std::this_thread::sleep_for(500ms);
  for (const char* key : {"Up", "Return"}) ASSERT_TRUE(app.ask("PressKeys", key));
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

  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

}  // namespace
}  // namespace norvale
