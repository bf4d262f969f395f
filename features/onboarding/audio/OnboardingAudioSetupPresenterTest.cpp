/*
 * Drives the audio setup presenter against a fake view, panel and host and a hand-advanced
 * executor, so that page messages, load events and time move when a test moves them. The fixture
 * builds the presenter, walks the view through request, commit and finish, then posts message
 * bodies and drains the executor after each. Results are read back from the calls queued for the
 * page, the text shown by the panel and counters in the fixture. The scripted platform actions use
 * that same fixture, so a test sets a status first and checks the counts afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/files/BoundedRead.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/onboarding/audio/FakeAudioSetupStageHost.h"
#include "features/onboarding/audio/FakeOnboardingAudioPanel.h"
#include "features/onboarding/audio/OnboardingAudioPermissionsCoordinator.h"
#include "features/onboarding/audio/OnboardingAudioSetupPresenter.h"
#include "features/onboarding/audio/OnboardingAudioSetupScheme.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"
#include "platform/web/NavigationAction.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Status = MicrophoneAuthorizationStatus;
using Result = OnboardingSystemAudioResult;
using Scheme = OnboardingAudioSetupScheme;
using Presenter = OnboardingAudioSetupPresenter;

// The build supplies this folder as a macro. The tests read the real page and script from it, so
// they fail when those files are absent.
const std::filesystem::path kResources = NORVALE_ONBOARDING_RESOURCES_DIR;

// State of one system audio check, kept outside the coroutine so that a test can end it through
// `completion`, report readiness through `onReadyToTest` and see whether it was cancelled.
struct SystemCheck {
  std::optional<Completion<Result>> completion;
  std::function<void()> onReadyToTest;
  int calls = 0;
  int cancelled = 0;
};

// Suspends the caller until the test resolves the stored completion. The function returned inside
// is the cancellation hook, and here it just counts. `check` is captured by reference, so it must
// outlive the await.
CompletionAwaiter<Result> outcomeOf(SystemCheck& check) {
  return CompletionAwaiter<Result>([&check](Completion<Result> completion, const TaskContext&) {
    // The optional is empty until a check is awaited, which is why tests assert on it before
    // resolving. A later check replaces the earlier completion.
    check.completion.emplace(completion);
    return std::function<void()>([&check] { ++check.cancelled; });
  });
}

// The callback is stored before the await, so a test can report readiness while the check is still
// suspended. The coroutine then returns whatever result the test resolves.
Task<Result> runCheck(SystemCheck& check, std::function<void()> onReadyToTest) {
  ++check.calls;
  check.onReadyToTest = std::move(onReadyToTest);
  co_return co_await outcomeOf(check);
}

// Has nothing to wait for, so a microphone request ends without the test's help. It leaves
// `status_` alone: a test that wants a new status sets it itself.
Task<void> grantAtOnce() {
  co_return;
}

class OnboardingAudioSetupPresenterTest : public ::testing::Test {
 protected:
  // The platform as the test scripts it: the status it reads, the reads and
  // test sounds counted, a microphone granted at once and a system check
  // the test ends.
  class ScriptedActions final : public OnboardingAudioActions {
   public:
    // Keeps a reference to the fixture rather than its own counters, because the presenter takes
    // the actions over and a test could not easily reach them there.
    explicit ScriptedActions(OnboardingAudioSetupPresenterTest& test) : t_(test) {}

    Status readMicrophone() override {
      ++t_.reads_;
      return t_.status_;
    }
    Task<void> requestMicrophone() override { return grantAtOnce(); }
    Task<Result> requestSystemAudio(std::function<void()> onReadyToTest) override {
      return runCheck(t_.check_, std::move(onReadyToTest));
    }
    void playTestSound() override { ++t_.plays_; }

   private:
    OnboardingAudioSetupPresenterTest& t_;
  };

  // Builds the presenter with every hook of its environment filled in. A test passes another
  // folder to see what happens when a packaged file is missing.
  void make(std::filesystem::path resources = kResources) {
    OnboardingAudioSetupEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.makePanel = [this](const std::string& title, UISize size, WebView& content) {
      madeWith_ = &content;
      auto panel = std::make_unique<FakeOnboardingAudioPanel>(title, size);
      // The presenter owns the panel, so this pointer is good for as long as that presenter
      // exists. It stays usable after retirement, which is how the failure text can still be read.
      panel_ = panel.get();
      return panel;
    };
    environment.observeActivation = [this](std::function<void()> observer) {
      activation_ = std::move(observer);
      // Ending the subscription empties `activation_`, so a test can tell from it whether the
      // presenter still observes.
      return UISubscription([this] { activation_ = nullptr; });
    };
    environment.openSettings = [this](OnboardingAudioStep step) {
      settingsOpened_.push_back(step);
      return true;
    };
    // The new presenter is built before the assignment destroys an old one. Tests that build twice
    // therefore reset `presenter_` first; otherwise the old subscription would end last and clear
    // the new observer.
    presenter_ =
        std::make_unique<Presenter>(std::move(environment), std::move(resources), UISize{640, 480},
                                    host_, std::make_shared<ScriptedActions>(*this));
  }

  FakeWebView* view() const { return factory_.lastView(); }

  // The page loaded and, unless told otherwise, reported ready.
  void loadPage(bool ready = true) {
    make();
    // A failed ASSERT leaves this helper but not the test that called it, so later expectations
    // still run.
    ASSERT_NE(view(), nullptr);
    ASSERT_EQ(view()->requestNavigationForTesting(
                  {Scheme::kPageURL, NavigationFrame::main, NavigationStage::request}),
              NavigationDecision::allow);
    view()->commitLoadForTesting(Scheme::kPageURL);
    view()->finishLoadForTesting();
    // READY carries no nonce, unlike the bodies made by command(); with one added it is refused.
    if (ready) post(R"({"version":1,"action":"READY"})");
  }

  // Delivers one body from the page and then runs the work it queued, so the expectations that
  // follow see the settled state.
  void post(const std::string& body) {
    ASSERT_TRUE(view()->postMessageForTesting("onboardingAudio", body));
    executor_.runUntilIdle();
  }
  // Needs a coordinator, because the nonce is read from it at the time of the call. After
  // retirement coordinator() is null and this must not be used.
  std::string command(const std::string& action) const {
    return json{{"version", 1}, {"nonce", presenter_->coordinator()->nonce()}, {"action", action}}
        .dump();
  }
  std::size_t pushes() const { return view() ? view()->pendingPageCalls().size() : 0; }
  // Call this only after a push, as there is no last element before one. The reference points into
  // the view's own list, so read it at once rather than keep it across another message.
  const json& lastPushedState() const {
    return view()->pendingPageCalls().back().call.arguments.at("state");
  }

  ManualExecutor executor_;
  FakeWebViewFactory factory_;
  FakeOnboardingAudioPanel* panel_ = nullptr;
  WebView* madeWith_ = nullptr;
  std::function<void()> activation_;
  std::vector<OnboardingAudioStep> settingsOpened_;
  std::shared_ptr<FakeAudioSetupStageHost> host_ = std::make_shared<FakeAudioSetupStageHost>();
  Status status_ = Status::notDetermined;
  int reads_ = 0;
  SystemCheck check_;
  int plays_ = 0;
  // Declared last so that it is destroyed first: the presenter was given raw pointers to the
  // executor and the factory, and its actions refer to the counters above.
  std::unique_ptr<Presenter> presenter_;
};

TEST_F(OnboardingAudioSetupPresenterTest, BuildsThePanelThePrivateViewAndLoadsThePageOnly) {
  make();
  ASSERT_NE(view(), nullptr);
  EXPECT_EQ(madeWith_, view()) << "the page's view is the panel's content";
  EXPECT_EQ(panel_->title(), "Zunka · 音声の準備");
  EXPECT_EQ(panel_->frameSize(), (UISize{640, 480}));
  EXPECT_FALSE(panel_->presented()) << "the owner presents it";
  EXPECT_EQ(view()->contentWorldName(), "NorvaleJPOnboardingAudio");
  ASSERT_EQ(view()->configuration().schemes.size(), 1u);
  EXPECT_EQ(view()->configuration().schemes[0].scheme, "norvale-jp-onboarding-audio");
  EXPECT_EQ(view()->messageHandlerNames(), std::vector<std::string>{"onboardingAudio"});
  ASSERT_EQ(view()->userScripts().size(), 1u);
  // The limit 1 << 20 is 1,048,576 bytes, the same as the presenter's kScriptLimit, so the
  // comparison covers any script the presenter would accept.
  EXPECT_EQ(view()->userScripts()[0].source,
            files::readFileBoundedAsString(kResources / "MeetingGuide/audio-setup.js", 1 << 20));
  EXPECT_EQ(view()->loadedURLs(), std::vector<std::string>{Scheme::kPageURL});
  EXPECT_EQ(pushes(), 0u) << "nothing is pushed before the page is ready";
  EXPECT_FALSE(presenter_->coordinator()->started());
  EXPECT_EQ(reads_, 0);
}

TEST_F(OnboardingAudioSetupPresenterTest, TheSchemeServesExactlyThePageAndItsStyleSheet) {
  Scheme scheme(kResources);
  auto page = scheme.start({Scheme::kPageURL});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mimeType, "text/html");
  EXPECT_EQ(page->bytes,
            files::readFileBounded(kResources / "MeetingGuide/audio-setup.html", 1 << 20));
  auto style = scheme.start({Scheme::kStyleURL});
  ASSERT_TRUE(style);
  EXPECT_EQ(style->mimeType, "text/css");

  // Entries near the real URLs each stray in some way: a file outside the table, a query, a
  // fragment, another host, a dot segment, another letter case or a missing folder. The
  // dot-segment path would resolve to the page and must still be refused.
  const char* refused[] = {
      "norvale-jp-onboarding-audio://bundle/MeetingGuide/audio-setup.js",
      "norvale-jp-onboarding-audio://bundle/MeetingGuide/onboarding-test-tone.wav",
      "norvale-jp-onboarding-audio://bundle/MeetingGuide/audio-setup.html?x=1",
      "norvale-jp-onboarding-audio://bundle/MeetingGuide/audio-setup.html#top",
      "norvale-jp-onboarding-audio://other/MeetingGuide/audio-setup.html",
      "norvale-jp-onboarding-audio://bundle/MeetingGuide/../MeetingGuide/audio-setup.html",
      "norvale-jp-onboarding-audio://bundle/meetingguide/audio-setup.html",
      "norvale-jp-onboarding-audio://bundle/audio-setup.html",
      "file:///etc/passwd",
      "",
  };
  for (const char* url : refused) EXPECT_FALSE(scheme.start({url})) << url;

  files::TemporaryDirectoryForTesting empty;
  EXPECT_FALSE(Scheme(empty.path()).start({Scheme::kPageURL})) << "an unreadable file is an error";
}

TEST_F(OnboardingAudioSetupPresenterTest, OnlyThePagesOwnFirstLoadInTheTopFrameIsAllowed) {
  make();
  struct Case {
    const char* url;
    NavigationFrame frame;
    NavigationStage stage;
    NavigationDecision decision;
  };
  // The page's URL is not enough by itself. Request and response are asked about separately and
  // both must pass for the load to complete, while a frame the engine cannot name is treated like
  // a subframe.
  const Case beforeReady[] = {
      {Scheme::kPageURL, NavigationFrame::main, NavigationStage::request,
       NavigationDecision::allow},
      {Scheme::kPageURL, NavigationFrame::main, NavigationStage::response,
       NavigationDecision::allow},
      {Scheme::kPageURL, NavigationFrame::unknown, NavigationStage::request,
       NavigationDecision::refuse},
      {Scheme::kPageURL, NavigationFrame::sub, NavigationStage::response,
       NavigationDecision::refuse},
      {Scheme::kStyleURL, NavigationFrame::main, NavigationStage::request,
       NavigationDecision::refuse},
      {"https://example.com/", NavigationFrame::main, NavigationStage::request,
       NavigationDecision::refuse},
      {"norvale-jp-onboarding-audio://bundle/MeetingGuide/audio-setup.html#x",
       NavigationFrame::main, NavigationStage::request, NavigationDecision::refuse},
  };
  for (const auto& item : beforeReady)
    EXPECT_EQ(view()->requestNavigationForTesting({item.url, item.frame, item.stage}),
              item.decision)
        << item.url;

  // The commit has to come before READY, because a message counts only while the view's URL is the
  // page's.
  view()->commitLoadForTesting(Scheme::kPageURL);
  post(R"({"version":1,"action":"READY"})");
  ASSERT_TRUE(presenter_->ready());
  // A reload of the page itself, or a link, once the page is running.
  EXPECT_EQ(view()->requestNavigationForTesting(
                {Scheme::kPageURL, NavigationFrame::main, NavigationStage::request}),
            NavigationDecision::refuse);
}

TEST_F(OnboardingAudioSetupPresenterTest, ReadyStartsTheCoordinatorStopsTheTimerAndPublishesOnce) {
  loadPage();
  ASSERT_TRUE(presenter_->ready());
  auto* coordinator = presenter_->coordinator();
  EXPECT_TRUE(coordinator->started());
  EXPECT_EQ(reads_, 1) << "the microphone is read as the page starts";
  ASSERT_GE(pushes(), 1u);
  const auto& call = view()->pendingPageCalls().back();
  EXPECT_EQ(call.call.function, "zunkaAudioSetupReceive");
  EXPECT_TRUE(call.preparationFailure.empty());
  // The last push must equal the coordinator's present snapshot, so nothing may change its state
  // between the push and this line.
  EXPECT_EQ(call.call.arguments, (json{{"state", coordinator->snapshot()}}));
  EXPECT_EQ(lastPushedState()["microphone"], "NOT_DETERMINED");

  auto before = pushes();
  post(R"({"version":1,"action":"READY"})");
  EXPECT_EQ(pushes(), before) << "a second ready is nothing";
  EXPECT_EQ(reads_, 1);

  // 13 seconds is past the 12-second limit, so a timer still running would have fired and put up
  // the failure text.
  executor_.advance(std::chrono::seconds(13));
  EXPECT_FALSE(panel_->shownText()) << "the ready message stopped the timer";
  EXPECT_FALSE(presenter_->closed());
}

TEST_F(OnboardingAudioSetupPresenterTest, MessagesThatAreNotTheCurrentPagesAreDropped) {
  loadPage(false);
  // Before ready: only a well-formed READY counts.
  const std::string notReady[] = {
      R"({"version":"1","action":"READY"})",
      R"({"version":true,"action":"READY"})",
      R"({"version":2,"action":"READY"})",
      R"({"version":1,"action":"ready"})",
      R"({"version":1,"action":"READY","nonce":"x"})",
      R"({"version":1})",
      R"([1,"READY"])",
      R"("READY")",
      R"({"version":1,"action":"READY"} trailing)",
      R"({"version":1,"action":"READY","action":"READY"})",
      "{\"version\":1,\"action\":\"READY\",\"pad\":\"" + std::string(5000, 'a') + "\"}",
  };
  // All bodies go to the same view in turn. A refused one must not use up the chance to become
  // ready, since a correct READY is accepted further down.
  for (const auto& body : notReady) {
    post(body);
    EXPECT_FALSE(presenter_->ready()) << body;
  }
  EXPECT_EQ(pushes(), 0u);

  // From another document of the view: dropped, even a perfect one.
  view()->commitLoadForTesting(Scheme::kPageURL + std::string("#elsewhere"));
  post(R"({"version":1,"action":"READY"})");
  EXPECT_FALSE(presenter_->ready());
  view()->commitLoadForTesting(Scheme::kPageURL);
  // The URL is right again, so the host's refusal is now the one thing that holds READY back. The
  // message is dropped rather than kept, which is why it is posted once more after the host
  // agrees.
  host_->acting = false;
  post(R"({"version":1,"action":"READY"})");
  EXPECT_FALSE(presenter_->ready());
  host_->acting = true;
  post(R"({"version":1,"action":"READY"})");
  ASSERT_TRUE(presenter_->ready());

  // After ready: commands reach the coordinator only with at most 3 keys.
  auto before = pushes();
  // Version, nonce and action make three keys. Both bodies carry the correct nonce, so the fourth
  // key is the reason they are refused.
  auto nonce = presenter_->coordinator()->nonce();
  post(json{{"version", 1}, {"nonce", nonce}, {"action", "REFRESH_PERMISSIONS"}, {"x", 1}}.dump());
  post(json{{"version", 1}, {"nonce", nonce}, {"action", "REFRESH_PERMISSIONS"}, {"action2", 1}}
           .dump());
  EXPECT_EQ(pushes(), before);
  EXPECT_EQ(reads_, 1);
  post(command("REFRESH_PERMISSIONS"));
  // One accepted refresh makes one read and one push; the first of the two reads came with READY.
  EXPECT_EQ(pushes(), before + 1);
  EXPECT_EQ(reads_, 2);
}

TEST_F(OnboardingAudioSetupPresenterTest, ACommandBeforeReadyNeverReachesTheCoordinator) {
  loadPage(false);
  // The nonce is the coordinator's own, so these commands are well formed and the missing READY is
  // what stops them.
  post(command("REFRESH_PERMISSIONS"));
  post(command("OPEN_PERMISSION_SETTINGS"));
  EXPECT_EQ(reads_, 0);
  EXPECT_TRUE(settingsOpened_.empty());
  EXPECT_EQ(pushes(), 0u);
}

TEST_F(OnboardingAudioSetupPresenterTest, TheCoordinatorIsWiredToTheActionsAndTheSettings) {
  // Set before loading, because the microphone is read when READY arrives and the step to system
  // audio relies on it being authorized.
  status_ = Status::authorized;
  loadPage();
  post(command("OPEN_PERMISSION_SETTINGS"));
  EXPECT_EQ(settingsOpened_, std::vector<OnboardingAudioStep>{OnboardingAudioStep::microphone});
  post(command("NEXT"));
  EXPECT_EQ(lastPushedState()["step"], "SYSTEM_AUDIO");

  post(command("REQUEST_SYSTEM_AUDIO"));
  ASSERT_EQ(check_.calls, 1);
  EXPECT_EQ(lastPushedState()["systemAudio"], "REQUESTING");
  ASSERT_TRUE(check_.onReadyToTest);
  // Called directly with no drain after it, so the new state has to be pushed before the callback
  // returns.
  check_.onReadyToTest();
  EXPECT_EQ(lastPushedState()["systemAudio"], "AWAITING_TEST");
  post(command("PLAY_TEST_SOUND"));
  EXPECT_EQ(plays_, 1);
  check_.completion->resolve(Result::accessObserved);
  // The check's coroutine has to resume before its result can reach the page, so the executor is
  // drained first.
  executor_.runUntilIdle();
  EXPECT_EQ(lastPushedState()["systemAudio"], "ACCESS_OBSERVED");
  EXPECT_EQ(lastPushedState()["canContinue"], true);

  // Finishing: the owner retires and destroys the presenter from onFinish.
  host_->onFinish = [this] { presenter_.reset(); };
  // The presenter is destroyed while this message is being handled. From here on the test reads
  // fixture members, and command() can no longer be used.
  post(command("NEXT"));
  EXPECT_EQ(host_->saves, 1);
  EXPECT_EQ(host_->finishes, 1);
  EXPECT_EQ(presenter_, nullptr);
  EXPECT_EQ(factory_.liveViews().size(), 0u) << "the view went with the presenter";
}

TEST_F(OnboardingAudioSetupPresenterTest,
       AFailedSaveOffersTheRecordingSettingsOnlyIfTheHostHasThem) {
  for (bool offered : {false, true}) {
    SCOPED_TRACE(offered ? "the host has a way there" : "the host has none");
    presenter_.reset();
    // A fresh host starts its counters at zero, so the expected counts are the same in both
    // rounds.
    host_ = std::make_shared<FakeAudioSetupStageHost>();
    host_->saveSucceeds = false;
    host_->offersSettings = offered;
    // Replaced only after the old presenter is gone, since its check refers to this object.
    check_ = SystemCheck{};
    status_ = Status::authorized;
    loadPage();
    post(command("NEXT"));
    post(command("REQUEST_SYSTEM_AUDIO"));
    ASSERT_TRUE(check_.completion);
    check_.completion->resolve(Result::accessObserved);
    executor_.runUntilIdle();
    post(command("NEXT"));
    EXPECT_EQ(host_->saves, 1);
    EXPECT_EQ(host_->finishes, 0) << "a failed save does not end the setup";
    EXPECT_EQ(lastPushedState()["code"], "AUDIO_SETUP_PREFERENCES_SAVE_FAILED");
    EXPECT_EQ(lastPushedState()["canOpenRecordingSettings"], offered);
    // Posted in both rounds: when the host offers no settings, the command must be ignored even
    // though the page sent it.
    post(command("OPEN_RECORDING_SETTINGS"));
    EXPECT_EQ(host_->settingsOpened, offered ? 1 : 0);
  }
}

TEST_F(OnboardingAudioSetupPresenterTest, ARetiredSetupIgnoresItsCheckReadinessAndActivation) {
  status_ = Status::authorized;
  loadPage();
  post(command("NEXT"));
  post(command("REQUEST_SYSTEM_AUDIO"));
  ASSERT_TRUE(check_.onReadyToTest);
  ASSERT_TRUE(activation_);
  // Copied so that it can be called after retirement, like a platform callback that arrives late.
  auto onReady = check_.onReadyToTest;
  auto* panel = panel_;
  presenter_->retire();
  EXPECT_GE(check_.cancelled, 1) << "retiring cancels the running check";
  EXPECT_EQ(presenter_->coordinator(), nullptr);
  EXPECT_EQ(presenter_->web(), nullptr);
  EXPECT_EQ(factory_.liveViews().size(), 0u);
  EXPECT_FALSE(activation_) << "the activation observer was dropped";
  onReady();
  // A second retirement must do nothing, and neither it nor the late callback may put a failure
  // text on the panel.
  presenter_->retire();
  EXPECT_FALSE(panel->shownText());
}

TEST_F(OnboardingAudioSetupPresenterTest, BecomingActiveRefreshesTheMicrophoneUnlessARequestRuns) {
  status_ = Status::authorized;
  loadPage();
  ASSERT_TRUE(activation_);
  status_ = Status::denied;
  activation_();
  EXPECT_EQ(lastPushedState()["microphone"], "DENIED");
  // One read came with READY and the second with this activation.
  EXPECT_EQ(reads_, 2);

  // Authorized again and refreshed, so that the setup can move on to the system audio step.
  status_ = Status::authorized;
  activation_();
  post(command("NEXT"));
  post(command("REQUEST_SYSTEM_AUDIO"));
  auto reads = reads_;
  auto before = pushes();
  // The check is still suspended here, so becoming active must neither read the microphone nor
  // push a state.
  activation_();
  EXPECT_EQ(reads_, reads);
  EXPECT_EQ(pushes(), before);

  host_->acting = false;
  check_.onReadyToTest();
  EXPECT_EQ(pushes(), before) << "nothing is published while the owner says no";
}

TEST_F(OnboardingAudioSetupPresenterTest, LoadFailuresReplaceThePageWithTheirTextOnce) {
  struct Case {
    const char* code;
    std::function<void()> cause;
  };
  // The test first advances to 11,999 ms. The first cause adds the last millisecond and reaches
  // the 12-second limit; the other two fail the page just before it.
  const Case cases[] = {
      {"AUDIO_SETUP_READY_TIMEOUT", [this] { executor_.advance(std::chrono::milliseconds(1)); }},
      {"AUDIO_SETUP_LOAD_FAILED",
       [this] {
         view()->failLoadForTesting({Scheme::kPageURL, "refused"});
       }},
      {"AUDIO_SETUP_PROCESS_TERMINATED", [this] { view()->terminateWebProcessForTesting(); }},
  };
  for (const auto& item : cases) {
    presenter_.reset();
    loadPage(false);
    executor_.advance(Presenter::kReadyTimeout - std::chrono::milliseconds(1));
    ASSERT_FALSE(panel_->shownText()) << "not a moment early";
    item.cause();
    ASSERT_TRUE(panel_->shownText()) << item.code;
    EXPECT_EQ(
        panel_->shownText()->text,
        std::string(
            "音声設定の画面を読み込めませんでした。Zunkaを開き直してください。（確認コード: ") +
            item.code + "）");
    // The label leaves 24 on each side of the 640-wide panel: 640 - 48 = 592.
    EXPECT_EQ(panel_->shownText()->labelFrame, (UIRect{24, 24, 592, 100}));
    EXPECT_EQ(panel_->shownText()->viewSize, (UISize{640, 480}));
    EXPECT_TRUE(presenter_->closed());
    EXPECT_EQ(presenter_->coordinator(), nullptr);
    EXPECT_EQ(factory_.liveViews().size(), 0u) << item.code;
    // Later failures find the setup retired.
    auto shown = panel_->shownText()->text;
    // In the last two cases the ready limit passes only now, so this shows that the timer was
    // stopped and cannot replace the text.
    executor_.advance(std::chrono::seconds(30));
    EXPECT_EQ(panel_->shownText()->text, shown);
  }
}

TEST_F(OnboardingAudioSetupPresenterTest, TheFailureLabelKeepsAMinimumWidthAndTheDefaultViewSize) {
  loadPage(false);
  // Both sizes are set before the failure because the label is laid out when the text is shown. A
  // width of 200 would leave 200 - 48 = 152, so the minimum of 240 applies, and without a content
  // size the view falls back to 600 by 300.
  panel_->setFrameSizeForTesting({200, 150});
  panel_->setContentSizeForTesting(std::nullopt);
  view()->terminateWebProcessForTesting();
  ASSERT_TRUE(panel_->shownText());
  EXPECT_EQ(panel_->shownText()->labelFrame, (UIRect{24, 24, 240, 100}));
  EXPECT_EQ(panel_->shownText()->viewSize, (UISize{600, 300}));
}

TEST_F(OnboardingAudioSetupPresenterTest, APageWithoutItsScriptFailsAtOnceWithoutLoading) {
  files::TemporaryDirectoryForTesting resources;
  std::filesystem::create_directories(resources.path() / "MeetingGuide");
  std::filesystem::copy_file(kResources / "MeetingGuide/audio-setup.html",
                             resources.path() / "MeetingGuide/audio-setup.html");
  // The failure happens during construction, so the presenter is already closed when make()
  // returns, yet its panel exists and shows the text.
  make(resources.path());
  ASSERT_TRUE(panel_->shownText());
  EXPECT_NE(panel_->shownText()->text.find("AUDIO_SETUP_LOAD_FAILED"), std::string::npos);
  EXPECT_TRUE(presenter_->closed());
  EXPECT_EQ(factory_.liveViews().size(), 0u);
  // One view was made and none is left alive, so the failure path releases the view and does not
  // try another.
  EXPECT_EQ(factory_.madeCount(), 1);
}

}  // namespace
}  // namespace norvale
