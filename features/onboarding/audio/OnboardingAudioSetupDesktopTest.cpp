/*
 * Drives the presenter with a real page in a real view, so most checks go through the GLib main
 * loop: a test starts something, then spins the default context until the effect shows or a time
 * limit passes. The fixture builds a parent window, a panel and the presenter on fake actions and
 * a fake host, then reads results from the coordinator, from the rendered document and from the
 * panel's text. Commands are posted from the page's private world with the coordinator's current
 * nonce. The last test needs no page and checks only how the settings program is launched.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/composition/DesktopAudioSettings.h"
#include "app/composition/GtkOnboardingAudioPanel.h"
#include "features/onboarding/audio/FakeAudioSetupStageHost.h"
#include "features/onboarding/audio/OnboardingAudioPermissionsCoordinator.h"
#include "features/onboarding/audio/OnboardingAudioSetupPresenter.h"
#include "features/onboarding/audio/OnboardingAudioSetupScheme.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

// The real setup page in a real WebKitGTK view inside the GTK panel, under
// the desktop session's Xvfb: served from its scheme, reporting ready by
// itself, rendering the snapshot it is pushed, and getting a command of its
// own world admitted while the page's main world cannot.

namespace norvale {
namespace {

using json = nlohmann::json;

// Page answers and presenter callbacks arrive through the default context on this thread, so a
// plain sleep here would block what the test waits for. False means the time limit passed with the
// condition still unmet.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return iterateDefaultContextUntil(done, timeout);
}

Task<void> grantAtOnce() {
  co_return;
}

Task<OnboardingSystemAudioResult> neverHeard() {
  throw std::runtime_error("no tap in this test");
  // Never reached, but the keyword makes this function a coroutine: the exception goes to the
  // task's promise instead of being thrown straight at the caller, so the check fails as an
  // asynchronous one would.
  co_return OnboardingSystemAudioResult::requestIssued;
}

// A platform whose microphone is granted and whose system check never hears.
class AuthorizedActions final : public OnboardingAudioActions {
 public:
  MicrophoneAuthorizationStatus readMicrophone() override {
    return MicrophoneAuthorizationStatus::authorized;
  }
  Task<void> requestMicrophone() override { return grantAtOnce(); }
  // The ready-to-test callback is dropped, so the coordinator never hears systemReadyForTest()
  // from this check.
  Task<OnboardingSystemAudioResult> requestSystemAudio(std::function<void()>) override {
    return neverHeard();
  }
  void playTestSound() override {}
};

class OnboardingAudioSetupDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void TearDown() override {
    // The presenter goes first: its panel is tied to parent_, and its environment points at
    // executor_ and factory_. The short spin at the end lets work already queued by the teardown
    // run before the next test.
    presenter_.reset();
    if (parent_) gtk_widget_destroy(parent_);
    iterateDefaultContextFor(std::chrono::milliseconds(50));
  }

  void makePresenter() {
    parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(parent_), 900, 700);
    gtk_widget_show_all(parent_);
    // observeActivation stays unset, which the presenter accepts, so no window activation re-reads
    // the microphone during these tests. The other four entries are mandatory: the presenter's
    // constructor verifies them.
    OnboardingAudioSetupEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.makePanel = [this](const std::string& title, UISize size, WebView& content) {
      auto panel = std::make_unique<GtkOnboardingAudioPanel>(
          GTK_WINDOW(parent_), title, size, static_cast<WebKitGtkWebView&>(content).widget());
      // The presenter owns the panel; this pointer only looks at it. It stays usable after the
      // setup has closed, since retiring gives up the view and the coordinator but keeps the
      // panel, and it dangles once presenter_ is reset.
      panel_ = panel.get();
      return panel;
    };
    environment.openSettings = [this](OnboardingAudioStep step) {
      settingsOpened_.push_back(step);
      // False stands for a desktop that could not open its settings, which is what brings up the
      // failure code checked later.
      return false;
    };
    presenter_ = std::make_unique<OnboardingAudioSetupPresenter>(
        std::move(environment), NORVALE_ONBOARDING_RESOURCES_DIR, UISize{640, 420},
        std::make_shared<FakeAudioSetupStageHost>(), std::make_shared<AuthorizedActions>());
    presenter_->panel().present();
  }

  void readyPage() {
    makePresenter();
    // Closing also ends the wait, so a page that fails to load is reported at once, with the
    // panel's text and its code, and not after the full time limit.
    ASSERT_TRUE(waitUntil([this] { return presenter_->ready() || presenter_->closed(); }))
        << "the page never reported ready";
    ASSERT_FALSE(presenter_->closed()) << panel_->shownTextForTesting();
  }

  // Runs `body` in the page's private world, where its own script lives.
  PageCallResult privateCall(const std::string& body, json arguments = json::object()) {
    std::optional<PageCallResult> result;
    presenter_->web()->callPageFunction(
        PageFunctionCall{body, std::move(arguments)},
        [&result](PageCallResult answer) { result = std::move(answer); });
    EXPECT_TRUE(waitUntil([&result] { return result.has_value(); })) << body;
    // An answer that never came becomes a failed result, so callers can read it without checking
    // for absence.
    return result.value_or(PageCallResult::failed("watchdog"));
  }

  // Runs `script` in the page's own main world, as a script of the page
  // would; answers its result as a string.
  std::string mainWorld(const std::string& script) {
    return evaluateInMainWorldForTesting(*static_cast<WebKitGtkWebView*>(presenter_->web()),
                                         script);
  }

  json rendered() {
    // Gives null until the first snapshot is rendered, which is what callers poll for. The notice
    // parts are optional in the document and read as empty strings when absent.
    auto answer = privateCall(
        "const s=document.querySelector('.setup-step');if(!s)return null;return "
        "{step:s.dataset.step,microphone:document.querySelector('.status dd').dataset.value,"
        "message:(document.querySelector('.notice-message')||{}).textContent||'',"
        "code:(document.querySelector('.notice-code')||{}).textContent||'',"
        "radius:getComputedStyle(s).borderTopLeftRadius}");
    EXPECT_TRUE(answer.succeeded) << answer.failure;
    return answer.value;
  }

  GLibExecutor executor_;
  WebKitGtkWebViewFactory factory_;
  GtkWidget* parent_ = nullptr;
  GtkOnboardingAudioPanel* panel_ = nullptr;
  std::vector<OnboardingAudioStep> settingsOpened_;
  // Declared last so that it is destroyed before the executor and the factory it points to.
  std::unique_ptr<OnboardingAudioSetupPresenter> presenter_;
};

TEST_F(OnboardingAudioSetupDesktopTest, ThePageReportsReadyAndRendersThePushedSnapshot) {
  readyPage();
  EXPECT_TRUE(presenter_->coordinator()->started());
  // Being ready only means the snapshot was sent; the page draws it later in its own process,
  // hence a second wait.
  ASSERT_TRUE(waitUntil([this] { return !rendered().is_null(); })) << "nothing rendered";
  auto page = rendered();
  EXPECT_EQ(page["step"], "MICROPHONE");
  EXPECT_EQ(page["microphone"], "AUTHORIZED");
  EXPECT_EQ(page["message"], "マイクへのアクセスは許可されています。");
  EXPECT_EQ(page["radius"], "10px") << "the style sheet came from the scheme";
  EXPECT_EQ(presenter_->web()->currentURL(), OnboardingAudioSetupScheme::kPageURL);
  GtkWindow* panel = panel_->window();
  EXPECT_STREQ(gtk_window_get_title(panel), "Zunka · 音声の準備");
  EXPECT_FALSE(gtk_window_get_deletable(panel));
  EXPECT_FALSE(gtk_window_get_resizable(panel));
  EXPECT_TRUE(gtk_window_get_modal(panel));
  EXPECT_EQ(gtk_window_get_transient_for(panel), GTK_WINDOW(parent_));
}

TEST_F(OnboardingAudioSetupDesktopTest, ACommandOfThePagesWorldIsAdmittedButNotOfItsMainWorld) {
  readyPage();
  ASSERT_TRUE(waitUntil([this] { return !rendered().is_null(); }));
  // The main world sees neither the handler nor the receiver, and its
  // clicks are not the user's.
  EXPECT_EQ(mainWorld("typeof (window.webkit && window.webkit.messageHandlers && "
                      "window.webkit.messageHandlers.onboardingAudio)"),
            "undefined");
  EXPECT_EQ(mainWorld("typeof window.zunkaAudioSetupReceive"), "undefined");
  mainWorld("document.querySelector('[data-action=NEXT]').click(); 'done'");
  // A refused command leaves no event to wait for, so the loop runs for a fixed time in which a
  // wrongly admitted one could take effect.
  iterateDefaultContextFor(std::chrono::milliseconds(300));
  EXPECT_EQ(presenter_->coordinator()->step(), OnboardingAudioStep::microphone);

  // The page's own world, with the nonce of the snapshot it was sent.
  auto posted = privateCall(
      "window.webkit.messageHandlers.onboardingAudio.postMessage(JSON.stringify({version:1,"
      "nonce:nonce,action:'NEXT'}));return true",
      {{"nonce", presenter_->coordinator()->nonce()}});
  // True says only that posting did not throw. Admission shows in the coordinator's step, which
  // changes before the page has drawn the new snapshot, so the two are awaited separately.
  ASSERT_TRUE(posted.isTrue()) << posted.failure;
  ASSERT_TRUE(waitUntil(
      [this] { return presenter_->coordinator()->step() == OnboardingAudioStep::systemAudio; }));
  ASSERT_TRUE(waitUntil([this] { return rendered()["step"] == "SYSTEM_AUDIO"; }))
      << "the new snapshot was pushed and rendered";

  // The settings command reaches the owner's opener; its refusal is shown.
  privateCall(
      "window.webkit.messageHandlers.onboardingAudio.postMessage(JSON.stringify({version:1,"
      "nonce:nonce,action:'OPEN_PERMISSION_SETTINGS'}));return true",
      {{"nonce", presenter_->coordinator()->nonce()}});
  ASSERT_TRUE(waitUntil([this] { return !settingsOpened_.empty(); }));
  EXPECT_EQ(settingsOpened_[0], OnboardingAudioStep::systemAudio);
  ASSERT_TRUE(
      waitUntil([this] { return rendered()["code"] == "確認コード: AUDIO_SETTINGS_OPEN_FAILED"; }));

  // A navigation away is refused: the page stays.
  mainWorld("location.href='https://example.com/'; 'ok'");
  // decideNavigation() refuses here on two counts: the page has already reported ready, and the
  // address is not the page's own. Refusing must not close the setup either.
  iterateDefaultContextFor(std::chrono::milliseconds(500));
  EXPECT_EQ(presenter_->web()->currentURL(), OnboardingAudioSetupScheme::kPageURL);
  EXPECT_FALSE(presenter_->closed());
}

TEST_F(OnboardingAudioSetupDesktopTest, ALostWebProcessLeavesTheFailureTextInThePanel) {
  readyPage();
  static_cast<WebKitGtkWebView*>(presenter_->web())->terminateWebProcessForTesting();
  // showLoadFailure() retires the setup and then sets the text within one call, so once the loop
  // returns with closed() true the text is in place.
  ASSERT_TRUE(waitUntil([this] { return presenter_->closed(); }));
  EXPECT_EQ(panel_->shownTextForTesting(),
            "音声設定の画面を読み込めませんでした。Zunkaを開き直してください。（確認コード: "
            "AUDIO_SETUP_PROCESS_TERMINATED）");
  EXPECT_EQ(presenter_->web(), nullptr);
  // Keeps the loop running with the closed presenter still alive, so that late callbacks from the
  // dead view meet it in that state.
  iterateDefaultContextFor(std::chrono::milliseconds(200));
}

TEST(DesktopAudioSettings, LaunchesOnlyAnAbsoluteExecutableWithoutAShell) {
  auto command = DesktopAudioSettings::commandFor(OnboardingAudioStep::microphone);
  ASSERT_FALSE(command.empty());
  EXPECT_TRUE(std::filesystem::path(command[0]).is_absolute());
  // Both steps lead to the same settings command.
  EXPECT_EQ(command, DesktopAudioSettings::commandFor(OnboardingAudioStep::systemAudio));

  struct Case {
    std::vector<std::string> argv;
    bool started;
  };
  // In order: nothing to run, a name that would need a PATH search, a missing file, a directory, a
  // whole command line given as one path, and a real program with an argument. The fifth would
  // start if a shell split it; taken as a path it names no file.
  const Case cases[] = {
      {{}, false},
      {{"true"}, false},
      {{"/nonexistent/norvale-settings"}, false},
      {{"/usr/bin"}, false},
      {{"/bin/sh -c true"}, false},
      {{"/bin/true", "sound"}, true},
  };
  for (const auto& item : cases)
    EXPECT_EQ(DesktopAudioSettings::launch(item.argv), item.started)
        << (item.argv.empty() ? "(empty)" : item.argv[0]);
}

}  // namespace
}  // namespace norvale
