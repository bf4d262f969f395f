/*
 * Sends hand-made commands through AudioPanelCommandRouter and checks where each one ends up: at
 * the flow, the routing context, the microphone picker, the preferences coordinator, or nowhere. A
 * real AudioPanelHost is first loaded and presented over a fake web view, since the routing
 * depends on the mode that panel shows. The fakes hold plain fields that a test sets before
 * route() and records that it reads afterwards. A refusal shows as a record that stays empty or
 * keeps its count, so whatever one case changes has to be put back before the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/crypto/UUID.h"
#include "features/recording/panel/host/AudioPanelCommandRouter.h"
#include "features/recording/panel/host/AudioPanelHost.h"
#include "features/recording/panel/host/FakeAudioPanelFlow.h"
#include "features/recording/panel/settings/SettingsMicrophoneHost.h"
#include "features/recording/panel/settings/SettingsMicrophoneInputCoordinator.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// AudioPanelHost::publish fails the whole host when a state does not validate, so this builds a
// full one, and tests then change single fields of it, such as busy or captureState. The epoch has
// to be at least 1, because the host reads 0 as no epoch.
json routedState(std::int64_t epoch, std::string captureState = "RECORDING") {
  return json{{"epoch", epoch},
              {"active", true},
              {"canCapture", true},
              {"canRetain", false},
              {"canSummarize", false},
              {"busy", false},
              {"transcriptHasGap", false},
              {"transcriptHasMore", false},
              {"transcriptCanBack", false},
              {"captureState", std::move(captureState)},
              {"captureUnavailableReason", ""},
              {"status", ""},
              {"elapsedSeconds", 0},
              {"partialText", ""},
              {"sources", {"MIC"}},
              {"preferredSources", {"MIC"}},
              {"preferredRetention", "DISCARD"},
              {"lockedRetention", nullptr},
              {"retention", nullptr},
              {"summaryState", "IDLE"},
              {"transcript", json::array()},
              {"models", json::array()},
              {"selectedModelId", ""},
              {"assets", json::array()},
              {"playingAssetId", nullptr},
              {"recoveries", json::array()},
              {"candidate", nullptr}};
}

// The delegate's side: plain fields and a record of what was asked.
class FakeRoutingContext final : public AudioPanelRoutingContext {
 public:
  bool documentTransitionRunning() const override { return transition; }
  const AudioPanelHost* currentPanel() const override { return panel; }
  const AudioPanelFlow* currentFlow() const override { return flow; }
  bool mainWindowFree() const override { return windowFree; }
  bool templateDetached() const override { return detached; }
  bool startPending() const override { return pendingStart; }
  bool captureRequiresEnd() const override { return requiresEnd; }
  // Counts the call even while picker is null, so preparing and having a picker can be checked
  // separately.
  SettingsMicrophoneInputCoordinator* prepareAudioMicrophoneInput() override {
    ++microphonePreparations;
    return picker;
  }
  SettingsPreferencesCoordinator* transcriptPreferences() override { return preferences; }
  void handleDetachedTemplateCommand(const AudioCommand& command) override {
    detachedCommands.push_back(command.action);
  }
  void openSettingsSection(const std::string& section) override { sections.push_back(section); }
  // Each request adds its restoreFocus value, so the list gives both the number of closes and the
  // flag of each.
  void requestCloseAudio(bool restoreFocus) override { closeRequests.push_back(restoreFocus); }
  void finishCloseAudio(bool restoreFocus) override { finishedCloses.push_back(restoreFocus); }

  // The defaults describe a steady window, except that panel and flow start null and are set by
  // SetUp. After assigning a fresh FakeRoutingContext both have to be set again, or commands are
  // dropped for the wrong reason.
  bool transition = false;
  const AudioPanelHost* panel = nullptr;
  const AudioPanelFlow* flow = nullptr;
  bool windowFree = true;
  bool detached = false;
  bool pendingStart = false;
  bool requiresEnd = false;
  SettingsMicrophoneInputCoordinator* picker = nullptr;
  SettingsPreferencesCoordinator* preferences = nullptr;
  int microphonePreparations = 0;
  std::vector<std::string> sections;
  std::vector<std::string> detachedCommands;
  std::vector<bool> closeRequests;
  std::vector<bool> finishedCloses;
};

class AudioPanelCommandRouterTest : public ::testing::Test {
 protected:
  // Walks the host through its start-up by hand: show loads the page, the finished load sends the
  // bootstrap, and the two answers let the gate reveal the panel. Without them it would stay
  // concealed.
  void SetUp() override {
    AudioPanelHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.packagedRoot = NORVALE_AUDIO_RESOURCES_DIR;
    // With surfaceFor set and mountFor left empty the host works without a mount, so no backdrop
    // or window listener takes part.
    environment.surfaceFor = [this](WebView&) { return surface_; };
    panel_ = std::make_unique<AudioPanelHost>(std::move(environment), std::nullopt,
                                              AudioPanelTab::transcript,
                                              AudioPanelMode::recordingDetails);
    FakeWebView* view = factory_.lastView();
    // Published before the load, the state is only stored; finishing the load then sends it as the
    // bootstrap.
    panel_->publish(routedState(4));
    panel_->show(false);
    view->requestNavigationForTesting({AudioPanelHost::kPageURL, NavigationFrame::main});
    view->commitLoadForTesting(AudioPanelHost::kPageURL);
    view->finishLoadForTesting();
    // The gate's check starts only after the bootstrap was answered with true, so the two answers
    // cannot be swapped. After the reveal the host asks once more, for input readiness; that call
    // stays unanswered, and isPresented does not wait for it.
    view->answerPageCallForTesting(0, true);  // the bootstrap
    view->answerPageCallForTesting(0, true);  // the gate's check
    ASSERT_TRUE(panel_->isPresented());
    flow_->currentEpoch = 4;
    flow_->panelState = routedState(4);
    context_->panel = panel_.get();
    context_->flow = flow_.get();
  }

  // Builds a new router for every command, so nothing carries over except what the panel, the flow
  // and the context hold. The default epoch 4 is the one SetUp published.
  void route(const std::string& action, json payload = json::object(), std::int64_t epoch = 4) {
    AudioPanelCommandRouter(lookup(), panel_->weakPtr(),
                            flow_)(AudioCommand{epoch, action, std::move(payload)});
  }

  std::vector<std::string> forwarded() const {
    std::vector<std::string> actions;
    for (const auto& handled : flow_->handled) actions.push_back(handled.command.action);
    return actions;
  }

  // Members are destroyed in reverse order, so panel_ goes before the factory and the executor it
  // points to. Its destructor still closes the web view and cancels timers, which is why these two
  // have to stay declared above it.
  ManualExecutor executor_;
  FakeWebViewFactory factory_;
  std::shared_ptr<FakePaneSurface> surface_ = std::make_shared<FakePaneSurface>();
  std::unique_ptr<AudioPanelHost> panel_;
  std::shared_ptr<FakeAudioPanelFlow> flow_ = std::make_shared<FakeAudioPanelFlow>();
  std::shared_ptr<FakeRoutingContext> context_ = std::make_shared<FakeRoutingContext>();
  // Looks the context up at call time and gives null once it is gone. The raw pointer outlives the
  // temporary lock because the fixture itself owns the context.
  AudioPanelCommandRouter::ContextLookup lookup() const {
    return [weak = std::weak_ptr<FakeRoutingContext>(context_)]() -> AudioPanelRoutingContext* {
      return weak.lock().get();
    };
  }
};

// Each payload carries its own action under "x", so a record whose payload and action differ would
// show a mix-up. REFRESH is forwarded here because the panel shows the recording details; in
// summary mode it goes elsewhere.
TEST_F(AudioPanelCommandRouterTest, ForwardsRecordingCommandsUnchanged) {
  for (const char* action : {"START", "PAUSE", "RESUME", "PLAY", "STOP_PLAY", "TRANSCRIPT_NEXT",
                             "GENERATE_SUMMARY", "APPLY_SUMMARY", "REFRESH", "TRANSCRIPT_LATEST"})
    route(action, {{"x", action}});
  ASSERT_EQ(flow_->handled.size(), 10u);
  for (const auto& handled : flow_->handled) {
    EXPECT_EQ(handled.command.payload["x"], handled.command.action);
    EXPECT_EQ(handled.command.contextEpoch, 4);
    EXPECT_FALSE(handled.stopWithoutSummary);
    EXPECT_FALSE(handled.directPreferences);
  }
}

TEST_F(AudioPanelCommandRouterTest, DropsCommandsThatNoLongerBelongToTheWindowState) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  std::vector<Case> cases = {
      {"settings or a sheet open", [this] { context_->windowFree = false; }},
      {"a document transition", [this] { context_->transition = true; }},
      {"another panel", [this] { context_->panel = nullptr; }},
      {"another coordinator", [this] { context_->flow = nullptr; }},
  };
  // The context is rebuilt for each case, so a refusal comes from that case's change alone. The
  // handled list is not cleared: a PAUSE let through early would fail the later cases too.
  for (const Case& c : cases) {
    *context_ = FakeRoutingContext();
    context_->panel = panel_.get();
    context_->flow = flow_.get();
    c.change();
    route("PAUSE");
    EXPECT_TRUE(flow_->handled.empty()) << c.name;
  }
  // The transition-proof template actions pass the transition gate and go
  // to the template editor, with a presentation check that still knows
  // this panel.
  *context_ = FakeRoutingContext();
  context_->panel = panel_.get();
  context_->flow = flow_.get();
  context_->transition = true;
  route("TEMPLATE_CLOSE_READY");
  EXPECT_TRUE(flow_->handled.empty());
  ASSERT_EQ(flow_->editor.size(), 1u);
  EXPECT_EQ(flow_->editor[0].action, "TEMPLATE_CLOSE_READY");
  ASSERT_TRUE(flow_->catalogueCurrent);
  // The transition is still running, yet the check is true. Clearing the panel then turns the same
  // stored function false, so it reads the context at each call instead of keeping an earlier
  // answer.
  EXPECT_TRUE(flow_->catalogueCurrent());
  context_->panel = nullptr;
  EXPECT_FALSE(flow_->catalogueCurrent());
  // A coordinator that is gone drops everything.
  std::weak_ptr<FakeAudioPanelFlow> gone;
  *context_ = FakeRoutingContext();
  AudioPanelCommandRouter(lookup(), panel_->weakPtr(), gone)(AudioCommand{4, "PAUSE", {}});
  EXPECT_TRUE(flow_->handled.empty());
}

// The flow has moved on to epoch 6 while the page still sends 4. From the recording details END
// goes in with 4 and comes out with 6 and stopWithoutSummary set; from the summary sheet it keeps
// 4 and the flag stays false.
TEST_F(AudioPanelCommandRouterTest, EndFromTheDetailsStopsWithoutSummaryUnderTheFlowsEpoch) {
  flow_->currentEpoch = 6;
  route("END", json::object(), 4);
  ASSERT_EQ(flow_->handled.size(), 1u);
  EXPECT_EQ(flow_->handled[0].command, (AudioCommand{6, "END", json::object()}));
  EXPECT_TRUE(flow_->handled[0].stopWithoutSummary);

  // The host changes its mode at once, before the page answers, so the next END is already judged
  // as coming from the summary.
  panel_->present(AudioPanelTab::summary, AudioPanelMode::summary);
  route("END", json::object(), 4);
  ASSERT_EQ(flow_->handled.size(), 2u);
  EXPECT_EQ(flow_->handled[1].command.contextEpoch, 4);
  EXPECT_FALSE(flow_->handled[1].stopWithoutSummary);
}

// Closing depends on canGenerate and on the phase found after the flow has handled the command.
// The last row ends in GENERATING too, but canGenerate is false and the panel stays open.
TEST_F(AudioPanelCommandRouterTest, FinishingWithNotesClosesThePanelOnlyWhenGenerationBegan) {
  struct Case {
    bool canGenerate;
    const char* phaseAfter;
    bool closes;
  };
  for (const Case& c : std::vector<Case>{{true, "GENERATING", true},
                                         {true, "APPLYING", true},
                                         {true, "IDLE", false},
                                         {false, "GENERATING", false}}) {
    context_->finishedCloses.clear();
    flow_->recording = {{"notes", {{"canGenerate", c.canGenerate}, {"phase", "IDLE"}}}};
    // Moves the phase from IDLE to the row's value during handle, so a router that looked only
    // before forwarding would see IDLE in all four rows. The row is captured by value because the
    // function stays in the fake after its iteration.
    flow_->onHandle = [this, c](const AudioCommand&) {
      flow_->recording["notes"]["phase"] = c.phaseAfter;
    };
    route("FINISH_AND_GENERATE");
    EXPECT_EQ(context_->finishedCloses, c.closes ? std::vector<bool>{false} : std::vector<bool>{})
        << c.phaseAfter << " " << c.canGenerate;
  }
  EXPECT_EQ(flow_->handled.size(), 4u);
}

TEST_F(AudioPanelCommandRouterTest, ClosingSettingsAndSummaryRefreshAreTheDelegates) {
  route("CLOSE");
  route("OPEN_RECORDING_SETTINGS");
  EXPECT_EQ(context_->closeRequests, std::vector<bool>{true});
  EXPECT_EQ(context_->sections, std::vector<std::string>{"preferences"});

  panel_->present(AudioPanelTab::summary, AudioPanelMode::summary);
  route("REFRESH");
  EXPECT_EQ(flow_->summaryRefreshes, 1);
  // With requiresEnd set, REFRESH does nothing: the count stays at 1, and the command does not
  // fall back to handle either.
  context_->requiresEnd = true;
  route("REFRESH");
  EXPECT_EQ(flow_->summaryRefreshes, 1);
  EXPECT_TRUE(flow_->handled.empty());
}

TEST_F(AudioPanelCommandRouterTest, ActiveTranscriptLanguageOnlyForTheCurrentSteadyDetails) {
  auto language = [](std::int64_t revision) {
    return json{{"language", "en"}, {"version", 2}, {"presentationRevision", revision}};
  };
  route("SET_ACTIVE_TRANSCRIPT_LANGUAGE", language(1));
  ASSERT_EQ(flow_->activeLanguages.size(), 1u);
  EXPECT_EQ(flow_->activeLanguages[0], std::make_pair(std::string("en"), std::int64_t{2}));

  route("SET_ACTIVE_TRANSCRIPT_LANGUAGE", language(2));     // stale presentation
  route("SET_ACTIVE_TRANSCRIPT_LANGUAGE", language(1), 3);  // another epoch
  context_->pendingStart = true;
  route("SET_ACTIVE_TRANSCRIPT_LANGUAGE", language(1));
  // Put back before the next obstacle, otherwise the following command could be refused for this
  // reason instead of its own.
  context_->pendingStart = false;
  flow_->panelState["captureState"] = "STARTING";
  route("SET_ACTIVE_TRANSCRIPT_LANGUAGE", language(1));
  flow_->panelState = routedState(4);
  flow_->draftOpen = true;
  route("SET_ACTIVE_TRANSCRIPT_LANGUAGE", language(1));
  EXPECT_EQ(flow_->activeLanguages.size(), 1u);
  // Without a language control or a picker nothing reaches the coordinator.
  flow_->draftOpen = false;
  // Both preferences and picker are null in this test, so these commands have no receiver; they
  // must not reach handle as a substitute.
  route("SET_TRANSCRIPT_LANGUAGE", language(1));
  route("SET_MICROPHONE_SELECTION", {{"mode", "AUTO"}, {"token", nullptr}, {"revision", 0}});
  EXPECT_EQ(flow_->activeLanguages.size(), 1u);
  EXPECT_TRUE(flow_->handled.empty());
}

TEST_F(AudioPanelCommandRouterTest, CatalogueCommandsCarryAPresentationCheck) {
  route("LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", nullptr}});
  ASSERT_EQ(flow_->catalogue.size(), 1u);
  ASSERT_TRUE(flow_->catalogueCurrent);
  EXPECT_TRUE(flow_->catalogueCurrent());
  context_->windowFree = false;
  EXPECT_FALSE(flow_->catalogueCurrent());
  context_->windowFree = true;
  // The context still points to this host after the close, so the check has to look at the host's
  // own state as well.
  panel_->close();
  EXPECT_FALSE(flow_->catalogueCurrent());
}

// Of the first four commands three go to the context and TRANSCRIPT_LATEST goes nowhere, which is
// why four calls leave three names. CLOSE keeps its usual way and adds no fourth.
TEST_F(AudioPanelCommandRouterTest, WhileDetachedOnlyCloseAndSettingsAct) {
  context_->detached = true;
  route("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  route("PLAY", {{"assetId", "0f8fad5b-d9cb-469f-a165-70867728950e"}});
  route("TRANSCRIPT_LATEST");
  route("RETRY_TEMPLATE_SAVE", {{"editingGeneration", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                {"clientDraftId", "7c9e6679-7425-40de-944b-e07fc1f90ae7"}});
  EXPECT_TRUE(flow_->handled.empty());
  EXPECT_TRUE(flow_->editor.empty()) << "the recording behind a detached editor hears nothing";
  // The editor's service decides about its own commands; the rest it drops.
  EXPECT_EQ(context_->detachedCommands,
            (std::vector<std::string>{"START", "PLAY", "RETRY_TEMPLATE_SAVE"}));
  route("CLOSE");
  EXPECT_EQ(context_->closeRequests.size(), 1u);
  EXPECT_EQ(context_->detachedCommands.size(), 3u);
}

// A picker over one device whose stores the test reads.
struct RouterPickerForTesting {
  // The picker's host: always current, one device, a store the test reads.
  class Host final : public SettingsMicrophoneHost {
   public:
    // Refers back to the struct that owns the picker, so a RouterPickerForTesting has to stay
    // where it was constructed; after a move the reference would still name the old object.
    explicit Host(RouterPickerForTesting& fake) : fake_(fake) {}
    bool canAct() override { return true; }
    std::int64_t contextEpoch() override { return 1; }
    CapturePreferences preferences() override { return fake_.stored; }
    bool save(const CapturePreferences& p) override {
      fake_.saves.push_back(p);
      fake_.stored = p;
      return true;
    }
    std::vector<NativeMicrophoneDevice> catalog() override {
      ++fake_.reads;
      return {{{"mic-a", 1}, "内蔵マイク"}};
    }
    NativeMicrophoneRoute resolve(const std::optional<std::string>& uid) override {
      return NativeMicrophoneRoute{uid.value_or(""), 1};
    }
    void microphoneSectionChanged() override {}
    bool needsLiveMicrophoneSelection() override { return false; }
    bool applyLive(const CapturePreferences&, LiveCompletion) override { return false; }

   private:
    RouterPickerForTesting& fake_;
  };

  RouterPickerForTesting()
      : picker(std::make_unique<SettingsMicrophoneInputCoordinator>(std::make_shared<Host>(*this),
                                                                    0)) {}
  // Members are initialised in this order, so stored, saves and reads exist before the picker is
  // built and can call its host. The picker has to stay last.
  CapturePreferences stored;
  std::vector<CapturePreferences> saves;
  int reads = 0;
  std::unique_ptr<SettingsMicrophoneInputCoordinator> picker;
};

TEST_F(AudioPanelCommandRouterTest, MicrophoneCommandsReachThePickerFromTheSteadyDetailsOnly) {
  RouterPickerForTesting fake;
  context_->picker = fake.picker.get();
  route("REFRESH_MICROPHONE_DEVICES");
  EXPECT_EQ(context_->microphonePreparations, 1) << "the picker is prepared first";
  EXPECT_EQ(fake.reads, 1);
  const std::int64_t revision = fake.picker->revision();
  const json token = fake.picker->value()["devices"][0]["token"];
  // Takes json for all three values, so that a case can pass a malformed one, such as revision -1
  // or the text "1".
  auto choice = [](json mode, json token, json at) {
    return json{
        {"mode", std::move(mode)}, {"token", std::move(token)}, {"revision", std::move(at)}};
  };

  struct Case {
    const char* name;
    std::function<void(FakeRoutingContext&, FakeAudioPanelFlow&)> arrange;
    json payload;
    std::int64_t epoch = 4;
  };
  const auto none = [](FakeRoutingContext&, FakeAudioPanelFlow&) {};
  const std::vector<Case> dropped = {
      {"a pending start", [](auto& c, auto&) { c.pendingStart = true; },
       choice("AUTO", nullptr, revision)},
      {"a busy flow", [](auto&, auto& f) { f.panelState["busy"] = true; },
       choice("AUTO", nullptr, revision)},
      {"a starting capture", [](auto&, auto& f) { f.panelState["captureState"] = "STARTING"; },
       choice("AUTO", nullptr, revision)},
      {"another epoch", none, choice("AUTO", nullptr, revision), 3},
      {"a detached template editor", [](auto& c, auto&) { c.detached = true; },
       choice("AUTO", nullptr, revision)},
      {"an unknown mode", none, choice("LOUD", nullptr, revision)},
      {"a negative revision", none, choice("AUTO", nullptr, -1)},
      {"a revision as text", none, choice("AUTO", nullptr, "1")},
      {"no picker", [](auto& c, auto&) { c.picker = nullptr; }, choice("AUTO", nullptr, revision)},
  };
  for (const Case& c : dropped) {
    c.arrange(*context_, *flow_);
    route("SET_MICROPHONE_SELECTION", c.payload, c.epoch);
    EXPECT_TRUE(fake.saves.empty()) << c.name;
    // Undoes whatever any row may have arranged. A leftover pendingStart would let the later rows
    // pass without testing their own reason.
    context_->pendingStart = false;
    context_->detached = false;
    context_->picker = fake.picker.get();
    flow_->panelState = routedState(4);
  }
  // The same panel and picker now accept a choice, which shows that the refusals above did not
  // come from a picker that cannot save. The token leads back to the uid "mic-a".
  route("SET_MICROPHONE_SELECTION", choice("DEVICE", token, revision));
  ASSERT_EQ(fake.saves.size(), 1u);
  EXPECT_EQ(fake.saves[0].microphoneMode, "DEVICE");
  EXPECT_EQ(fake.saves[0].microphoneUID, std::optional<std::string>("mic-a"));
  EXPECT_TRUE(flow_->handled.empty()) << "the coordinator never sees a microphone command";
}

TEST_F(AudioPanelCommandRouterTest, TheStoredTranscriptLanguageWaitsUntilNoCaptureSessionLives) {
  int sent = 0;
  SettingsPreferencesCoordinator preferences(
      executor_, *crypto::UUID::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7"),
      [&sent](std::string, std::string, std::optional<json>, std::optional<std::string>,
              SettingsPreferencesCoordinator::Query) -> Task<json> {
        ++sent;
        co_return json::object();
      },
      [] { return true; });
  context_->preferences = &preferences;
  const json refresh = {{"presentationRevision", 1}};
  flow_->sessionInfo = true;
  flow_->captureState = "RECORDING";
  route("REFRESH_TRANSCRIPT_LANGUAGE", refresh);
  // Runs whatever is queued before the count is read; a query still waiting in the executor would
  // otherwise look like a refusal.
  executor_.runUntilIdle();
  EXPECT_EQ(sent, 0) << "a live capture session keeps its language";
  // sessionInfo stays true, so it is the state ENDED alone that lets the refresh through.
  flow_->captureState = "ENDED";
  route("REFRESH_TRANSCRIPT_LANGUAGE", refresh);
  executor_.runUntilIdle();
  EXPECT_EQ(sent, 1);
  // Besides testing the case without a control, this leaves the context no pointer to the local
  // coordinator when the test ends.
  context_->preferences = nullptr;
  route("REFRESH_TRANSCRIPT_LANGUAGE", refresh);
  executor_.runUntilIdle();
  EXPECT_EQ(sent, 1) << "no control for the current session owner";
}

}  // namespace
}  // namespace norvale
