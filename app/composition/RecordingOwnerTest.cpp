#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/AppRecipeEnvironment.h"
#include "app/AppRecordingEnvironment.h"
#include "app/RecordingLiveMicrophone.h"
#include "app/composition/AppSettingsEnvironment.h"
#include "app/composition/RecordingTemplateEditor.h"
#include "app/lifecycle/TerminationController.h"
#include "base/async/TaskTesting.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/drafts/store/SealedDraftFailure.h"
#include "features/drafts/store/SealedDraftWriteStage.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/editor/host/FakeNoteEditorHost.h"
#include "features/notes/editor/host/FakeSummaryEditor.h"
#include "features/recipes/glue/RecipeOwner.h"
#include "features/recording/coordinator/AudioPlatform.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/glue/DocumentModality.h"
#include "features/recording/glue/RecordingOwner.h"
#include "features/recording/glue/RecordingOwnerFactory.h"
#include "features/recording/glue/RecordingPanelSettings.h"
#include "features/recording/glue/TemplateEditingGlue.h"
#include "features/recording/panel/host/AudioPanelHost.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/recording/panel/rules/DocumentTransitions.h"
#include "features/recording/panel/settings/SettingsMicrophoneInputCoordinator.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/recording/transcripts/TranscriptCorrectionCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/settings/flows/SettingsStateForTesting.h"
#include "features/settings/glue/SettingsScreenOwner.h"
#include "features/shell/host/ShellHost.h"
#include "features/summaries/templates-editor/service/TemplateEditingService.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/ui/FakeAudioPanelMount.h"
#include "platform/ui/FakeFailureNoticeView.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"

namespace norvale {

// The owner's state as only these tests change it, where no step of the
// owner's makes the case.
struct RecordingOwnerStateForTesting {
  static RecordingState& of(RecordingOwner& owner) { return owner.state_; }
};

namespace {

using json = nlohmann::json;

constexpr char kMeeting[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

FakeHTTPTransport::Reply reply(int status, const json& body) {
  FakeHTTPTransport::Reply answer;
  answer.status = status;
  answer.headers = HTTPHeaders{{"Content-Type", "application/json"}};
  answer.body = body.dump();
  return answer;
}

// A launched fixture application whose recording is the real owner over a
// fake capture driver and fake web views; every other owner is scripted,
// the settings screen too unless a test asks for the real one. The open
// note is kMeeting, shown on the note screen.
//
// With `realRecipes` the recipes owner is the real one too, bound to this
// recording's template editing as the application binds it, so that a quit
// goes through the template editor's exit. Without `developerCheckout` the
// program is no installed developer build (it has a data folder and a
// keyring all the same).
class RecordingOwnerTest : public ::testing::Test {
 protected:
  enum class SettingsScreenKind { scripted, real };

  explicit RecordingOwnerTest(bool realRecipes = false, bool developerCheckout = true,
                              SettingsScreenKind settingsScreen = SettingsScreenKind::scripted) {
    harness_.useFixtureEnvironment();
    // Template drafts are sealed under a key of this store, in this
    // developer checkout.
    if (developerCheckout) {
      harness_.developerCheckout = [this]() -> std::optional<std::filesystem::path> {
        return data_.path();
      };
    } else {
      harness_.environment["HOME"] = data_.path().string();
      harness_.environment["XDG_DATA_HOME"] = (data_.path() / "data").string();
    }
    harness_.keychain = [secrets = secrets_] { return secrets; };
    // A full disk: the sealed file cannot be written out.
    harness_.draftFault = [this](SealedDraftWriteStage stage) {
      if (diskFull_ && stage == SealedDraftWriteStage::beforeRename)
        throw SealedDraftFailure(SealedDraftFailure::Kind::storage, true);
    };
    harness_.makeOwners = [this, realRecipes, settingsScreen](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      auto platform = std::make_shared<AudioPlatform>();
      platform->makeCapture = [this](std::function<std::uint64_t()>) {
        if (captureUnavailable_) throw std::runtime_error("no sound server");
        ++captures_;
        return std::unique_ptr<AudioFlowCapture>(std::make_unique<testing::FakeAudioFlowCapture>());
      };
      platform->hostNowNS = [] { return std::uint64_t{1'000}; };
      platform->leaseNowNS = [] { return std::uint64_t{2'000}; };
      platform->panelResources = NORVALE_AUDIO_RESOURCES_DIR;
      platform->microphoneCatalog = [this] {
        ++catalogReads_;
        return microphones_;
      };
      platform->resolveMicrophone = [](const std::optional<std::string>& uid) {
        return NativeMicrophoneRoute{uid.value_or("default"), 1};
      };
      platform->placePanel = [this](WebView&) {
        mount_ = std::make_shared<FakeAudioPanelMount>(std::make_shared<FakePaneSurface>());
        return mount_;
      };
      owner_ =
          std::make_shared<RecordingOwner>(makeAppRecordingEnvironment(delegate, owners), platform);
      owners.recording = owner_;
      if (settingsScreen == SettingsScreenKind::real)
        owners.settings = makeSettingsScreenOwner(makeAppSettingsEnvironment(delegate),
                                                  makeSettingsLiveMicrophone(owners.recording));
      if (realRecipes) {
        auto recipes = std::make_shared<RecipeOwner>(makeAppRecipeEnvironment(delegate, owners));
        recipes->setTemplateEditing(recordingTemplateEditor(owner_));
        owners.recipes = recipes;
      }
      owners.settings = makeSettingsOwner(owners.settings, owners.recording);
      return owners;
    };
    harness_.launch();
    harness_.loadPage();
    harness_.http.setHandler([this](const HTTPRequest& request) {
      const std::string path = request.url.substr(request.url.find("/v1/"));
      // The panel's language control reads its preferences on its own.
      if (path.starts_with("/v1/users/me/ai-preferences")) {
        preferenceRequests_.push_back(request);
        return reply(200, aiPreferences_);
      }
      paths_.push_back(request.method + " " + path);
      const std::string meetingPath = std::string("/v1/meetings/") + kMeeting;
      if (path == meetingPath) return reply(200, meeting_);
      if (transcript_ && path.starts_with(meetingPath + "/transcript?"))
        return reply(200, *transcript_);
      if (path == meetingPath + "/audio-readiness")
        return reply(200, {{"can_record", true},
                           {"can_retain", false},
                           {"recording_reason", "READY"},
                           {"retention_reason", "AUDIO_STORAGE_NOT_CONFIGURED"}});
      // Anything else is out of service for a while: a start goes as far
      // as the capture session and then fails without ending the flow.
      return reply(503, {{"code", "UNAVAILABLE"}});
    });
    noteStateOf(app()).open = OpenNote::read(meeting_);
    showScreen(ShellScreen::note);
  }

  // The page takes the state of the new screen, so its commands are current.
  void showScreen(ShellScreen screen) {
    app().setShellScreen(screen);
    app().publishShell(false);
    harness_.acceptPushes();
  }

  AppDelegate& app() { return *harness_.delegate; }

  // A panel opened on its summary, its page loaded and settled.
  void showSummaryPanel() {
    ShowAudioRequest request;
    request.initialTab = ShowAudioRequest::Tab::summary;
    request.initialMode = AudioPanelView::Mode::summary;
    owner_->showAudio(request);
    loadPanelPage();
    settle();
  }

  // The open panel's page loads and answers its first state and reveal.
  FakeWebView& loadPanelPage() {
    FakeWebView& view = *harness_.webViews.lastView();
    const std::string page = AudioPanelHost::kPageURL;
    EXPECT_EQ(view.requestNavigationForTesting({page, NavigationFrame::main}),
              NavigationDecision::allow);
    view.commitLoadForTesting(page);
    view.finishLoadForTesting();
    answerPage(view, "norvaleAudioBootstrap", true);
    answerPage(view, "nativePresentationTicket", true);
    return view;
  }
  static void answerPage(FakeWebView& view, const std::string& text, const json& value) {
    const auto& calls = view.pendingPageCalls();
    for (std::size_t index = 0; index < calls.size(); ++index) {
      if (calls[index].call.body.find(text) != std::string::npos) {
        view.answerPageCallForTesting(index, value);
        return;
      }
    }
    ADD_FAILURE() << "no page call with " << text;
  }
  // A command as the panel's page posts it, under the flow's epoch.
  void postToPanel(FakeWebView& view, const std::string& action, json payload = json::object()) {
    const json envelope = {
        {"protocol_version", 1}, {"nonce", owner_->currentPanel()->nonceForTesting()},
        {"seq", ++panelSeq_},    {"context_epoch", flow()->epoch()},
        {"action", action},      {"payload", std::move(payload)}};
    EXPECT_TRUE(view.postMessageForTesting("audio", envelope.dump()));
  }
  void settle() { harness_.executor.runUntilIdle(); }
  // The template editor page answers its close request with its last draft.
  void answerTemplateClose(FakeWebView& view) {
    std::shared_ptr<TemplateEditingService> service =
        owner_->templateEditingForTesting().service(accountStateOf(app()).api);
    ASSERT_TRUE(service && service->editor());
    const json snapshot = service->editor()->snapshot();
    postToPanel(view, "TEMPLATE_CLOSE_READY",
                {{"closeRequestId", snapshot["closeRequestId"]},
                 {"draftSeq", snapshot["draftSeq"]},
                 {"compositionGeneration", 0},
                 {"composing", false},
                 {"editingGeneration", service->editor()->generation().lowercaseString()},
                 {"clientDraftId", service->editor()->record().id.lowercaseString()}});
    settle();
  }
  NativeAudioFlowCoordinator* flow() { return owner_->flowForTesting(); }

  // Files below the template drafts' folder.
  std::size_t templateDraftFiles() {
    std::size_t files = 0;
    const std::filesystem::path root = data_.path() / "TemplateDrafts";
    if (std::filesystem::exists(root))
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) ++files;
    return files;
  }

  files::TemporaryDirectoryForTesting data_;
  std::shared_ptr<FakeGenericPasswordStore> secrets_ = std::make_shared<FakeGenericPasswordStore>();
  bool diskFull_ = false;
  // The note editor's summary side, when a test puts a note editor in the
  // window; it outlives the application that holds the editor.
  FakeSummaryEditor summaryEditor_;
  AppHarness harness_;
  std::shared_ptr<RecordingOwner> owner_;
  std::shared_ptr<FakeAudioPanelMount> mount_;
  json meeting_ = meetingForTesting(kMeeting, AppHarness::kWorkspace);
  std::vector<std::string> paths_;
  int captures_ = 0;
  bool captureUnavailable_ = false;
  std::vector<NativeMicrophoneDevice> microphones_{{{"mic-a", 1}, "内蔵マイク"},
                                                   {{"mic-b", 2}, "USB マイク"}};
  int catalogReads_ = 0;
  std::vector<HTTPRequest> preferenceRequests_;
  json aiPreferences_ = {{"workspace_id", AppHarness::kWorkspace},
                         {"version", 3},
                         {"asr_language", "ja"},
                         {"summary_language", "ja"},
                         {"personal_glossary", json::array()},
                         {"workspace_version", 1},
                         {"workspace_glossary", json::array()},
                         {"can_edit_workspace_glossary", false}};
  std::int64_t panelSeq_ = 0;
  // The transcript's one page when set; else its reads fail with the rest.
  std::optional<json> transcript_;
};

TEST_F(RecordingOwnerTest, AudioOpensThePanelAndClosingItKeepsTheRecordingFlow) {
  harness_.post("AUDIO");
  ASSERT_TRUE(owner_->panel());
  ASSERT_NE(flow(), nullptr);
  NativeAudioFlowCoordinator* first = flow();
  EXPECT_EQ(captures_, 1);
  EXPECT_EQ(owner_->panel()->mode, AudioPanelView::Mode::recordingDetails);
  EXPECT_EQ(owner_->audioPanelEpoch(), first->epoch());
  EXPECT_TRUE(owner_->recordingState().audioBinding);
  // Opening refreshes the flow: the meeting, then its readiness.
  settle();
  ASSERT_TRUE(owner_->panel());
  // The transcript's latest page is read on its own, beside the refresh.
  std::vector<std::string> refreshed;
  for (const std::string& path : paths_)
    if (path.find("/transcript?") == std::string::npos) refreshed.push_back(path);
  const std::string meetingPath = std::string("GET /v1/meetings/") + kMeeting;
  ASSERT_GE(refreshed.size(), 2u);
  EXPECT_EQ(refreshed[0], meetingPath);
  EXPECT_EQ(refreshed[1], meetingPath + "/audio-readiness");
  EXPECT_NE(std::find(paths_.begin(), paths_.end(),
                      meetingPath + "/transcript?limit=40&order=PART&edge=LATEST"),
            paths_.end());
  ASSERT_TRUE(first->readiness());
  EXPECT_TRUE(first->readiness()->canRecord());

  const std::uint64_t identity = owner_->panel()->identity;
  owner_->finishCloseAudio(false);
  settle();
  EXPECT_FALSE(owner_->panel());
  EXPECT_EQ(flow(), first);
  EXPECT_TRUE(first->valid());

  // Opening again shows a new panel on the same flow.
  harness_.post("AUDIO");
  ASSERT_TRUE(owner_->panel());
  EXPECT_GT(owner_->panel()->identity, identity);
  EXPECT_EQ(flow(), first);
  EXPECT_EQ(captures_, 1);
  const std::size_t cleared = harness_.flows->count("clearSummaryVariants");
  owner_->finishCloseAudio(false);
  EXPECT_EQ(harness_.flows->count("clearSummaryVariants"), cleared)
      << "hiding the panel keeps the note's summary variants";
  harness_.post("AUDIO");

  owner_->closeAudio();
  EXPECT_EQ(harness_.flows->count("clearSummaryVariants"), cleared + 1);
  EXPECT_FALSE(owner_->panel());
  EXPECT_EQ(flow(), nullptr);
  EXPECT_FALSE(owner_->recordingState().audioBinding);
  // Released on a later turn; until then it is already invalid.
  EXPECT_FALSE(first->valid());
  settle();
}

// The real settings screen over this recording owner.
class RecordingOwnerWithSettingsScreen : public RecordingOwnerTest {
 protected:
  RecordingOwnerWithSettingsScreen() : RecordingOwnerTest(false, true, SettingsScreenKind::real) {}
};

// Settings do not open over an unsaved transcript correction, from the
// panel's own button as from the menu: the note status says why and the
// panel comes to the front. What would keep settings closed anyway (a
// section that does not exist, the meeting guide) is asked first and says
// nothing. Once the correction is gone the button opens them.
TEST_F(RecordingOwnerWithSettingsScreen, SettingsWaitForAnUnsavedTranscriptCorrection) {
  const std::string row = "00000000-0000-4000-8000-000000000001";
  transcript_ = json{{"revision", 5},
                     {"utterances",
                      {{{"id", row},
                        {"source", "MIC"},
                        {"text", "発言"},
                        {"start_ms", 0},
                        {"end_ms", 800},
                        {"part_id", "00000000-0000-4000-9000-000000000001"},
                        {"part_revision", 1},
                        {"final", true},
                        {"speaker_key", nullptr},
                        {"speaker_label", "話者1"},
                        {"part_order", 0}}}},
                     {"next_cursor", nullptr},
                     {"previous_cursor", nullptr},
                     {"has_uncertain_audio", false}};
  harness_.post("AUDIO");
  FakeWebView& view = loadPanelPage();
  settle();
  ASSERT_EQ(flow()->transcriptRows().size(), 1u);
  postToPanel(view, "TRANSCRIPT_EDIT_BEGIN",
              {{"action", "REPLACE"}, {"utteranceIds", {row}}, {"revision", 5}});
  settle();
  ASSERT_TRUE(flow()->transcriptDraftOpen());

  const std::string refusal =
      "文字起こしの訂正を保存またはキャンセルしてから設定を開いてください。";
  postToPanel(view, "OPEN_RECORDING_SETTINGS");
  settle();
  EXPECT_EQ(noteStateOf(app()).status(), refusal);
  EXPECT_FALSE(app().owners().settings->settingsOpen());
  noteStateOf(app()).setStatus("");
  app().owners().settings->openSettingsSection("preferences");
  EXPECT_EQ(noteStateOf(app()).status(), refusal);
  noteStateOf(app()).setStatus("");

  app().owners().settings->openSettingsSection("network");
  EXPECT_EQ(noteStateOf(app()).status(), "") << "no such section";
  accountStateOf(app()).meetingGuideShown = true;
  app().owners().settings->openSettingsSection("preferences");
  EXPECT_EQ(noteStateOf(app()).status(), "") << "the meeting guide shows";
  accountStateOf(app()).meetingGuideShown = false;
  EXPECT_FALSE(app().owners().settings->settingsOpen());

  postToPanel(view, "TRANSCRIPT_EDIT_CANCEL",
              {{"token", flow()->transcriptAuthoring().draft()->token}});
  settle();
  ASSERT_FALSE(flow()->transcriptDraftOpen());
  postToPanel(view, "OPEN_RECORDING_SETTINGS");
  settle();
  EXPECT_TRUE(app().owners().settings->settingsOpen());
  EXPECT_EQ(noteStateOf(app()).status(), "");
}

// The settings owner this build ships wraps the screen: the publisher
// learns from it whether the sections changed, so the screen's revision has
// to come through it and move when settings open.
TEST_F(RecordingOwnerWithSettingsScreen, TheScreensRevisionComesThroughTheSettingsOwner) {
  SettingsFlows& settings = *app().owners().settings;
  const std::optional<std::uint64_t> closed = settings.snapshotsRevision();
  ASSERT_TRUE(closed.has_value());
  settings.openSettingsSection("preferences");
  settle();
  ASSERT_TRUE(app().owners().settings->settingsOpen());
  ASSERT_TRUE(settings.snapshotsRevision().has_value());
  EXPECT_NE(*settings.snapshotsRevision(), *closed);
}

TEST_F(RecordingOwnerTest, ThePanelsCloseDismissesTheDetailsUnlessTheNoteChangedMeanwhile) {
  struct Case {
    std::string name;
    std::function<void(AppDelegate&)> meanwhile;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](AppDelegate&) {}, true},
      {"another note load", [](AppDelegate& d) { noteStateOf(d).requestGeneration += 1; }, false},
      {"another screen", [](AppDelegate& d) { d.setShellScreen(ShellScreen::list); }, false},
  };
  for (const Case& c : cases) {
    showScreen(ShellScreen::note);
    harness_.post("AUDIO");
    settle();
    ASSERT_TRUE(owner_->panel()) << c.name;
    NativeAudioFlowCoordinator* kept = flow();
    FakeWebView& view = loadPanelPage();
    postToPanel(view, "CLOSE");
    ASSERT_TRUE(owner_->currentPanel()->isDismissingRecordingDetails()) << c.name;
    const std::int64_t generation = noteStateOf(app()).requestGeneration;
    c.meanwhile(app());
    answerPage(view, "zunka-recording-close", true);
    settle();
    EXPECT_EQ(owner_->panel().has_value(), !c.closes) << c.name;
    // Closing the panel never ends the recording flow.
    EXPECT_EQ(flow(), kept) << c.name;
    noteStateOf(app()).requestGeneration = generation;
    owner_->closeAudio();
    settle();
  }
}

TEST_F(RecordingOwnerTest, AnOpenTemplateEditorExitsBeforeThePanelCloses) {
  struct Case {
    const char* name;
    bool starts;
    std::optional<bool> closed;  // the exit's answer, none: never answered
    bool panelCloses;
  };
  const std::vector<Case> cases = {
      {"exit closes the editor", true, true, true},
      {"exit refused by the editor", true, false, false},
      {"exit could not start", false, std::nullopt, false},
      {"exit still waiting", true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    showScreen(ShellScreen::note);
    harness_.post("AUDIO");
    settle();
    ASSERT_TRUE(owner_->panel()) << c.name;
    harness_.flows->templateEditor = true;
    harness_.flows->exitStarts = c.starts;
    harness_.flows->templateExitCompletion = nullptr;
    harness_.flows->calls.clear();
    owner_->requestCloseAudio(true);
    EXPECT_EQ(harness_.flows->count("requestTemplateExit"), 1u) << c.name;
    EXPECT_TRUE(owner_->panel()) << "nothing closes before the editor: " << c.name;
    if (c.closed) {
      ASSERT_TRUE(harness_.flows->templateExitCompletion) << c.name;
      harness_.flows->templateExitCompletion(*c.closed);
    }
    settle();
    EXPECT_EQ(owner_->panel().has_value(), !c.panelCloses) << c.name;
    harness_.flows->templateEditor = false;
    owner_->closeAudio();
    settle();
  }
}

TEST_F(RecordingOwnerTest, APressOutsideTheCardClosesItAndLetsGoOfItsOpener) {
  harness_.post("AUDIO");
  settle();
  ASSERT_TRUE(owner_->panel());
  NativeAudioFlowCoordinator* kept = flow();
  FakeWebView& view = loadPanelPage();
  ASSERT_TRUE(mount_ && mount_->mounted());

  // The opening is bound to the shell's context of the moment; a rebind is
  // allowed only while the same note of the same session is shown.
  const RecordingState& recording = owner_->recordingState();
  ASSERT_TRUE(recording.audioOpenerBinding);
  EXPECT_EQ(recording.audioOpenerBinding->opening,
            static_cast<std::int64_t>(owner_->panel()->identity));
  EXPECT_EQ(recording.audioOpenerBinding->accepted, app().launch().shellContext.epoch());
  ASSERT_TRUE(recording.audioOpenerMayRebind);
  EXPECT_TRUE(recording.audioOpenerMayRebind());
  noteStateOf(app()).requestGeneration += 1;
  EXPECT_FALSE(recording.audioOpenerMayRebind()) << "another note load";
  noteStateOf(app()).requestGeneration -= 1;
  EXPECT_TRUE(recording.audioRestoreOpener);

  mount_->onPointerPress(false);
  EXPECT_FALSE(owner_->currentPanel()->isDismissingRecordingDetails()) << "a press on the card";
  mount_->onPointerPress(true);
  ASSERT_TRUE(owner_->currentPanel()->isDismissingRecordingDetails());
  answerPage(view, "zunka-recording-close", true);
  settle();
  EXPECT_FALSE(owner_->panel());
  EXPECT_FALSE(mount_->mounted());
  EXPECT_EQ(flow(), kept) << "closing the panel ended the recording flow";
  EXPECT_FALSE(recording.audioOpenerBinding);
  EXPECT_FALSE(recording.audioOpenerMayRebind);
  EXPECT_FALSE(recording.audioRestoreOpener);
}

TEST_F(RecordingOwnerTest, StartingFromTheShellStartsTheFlowWithoutAPanel) {
  harness_.post("START_RECORDING");
  EXPECT_FALSE(owner_->panel());
  ASSERT_NE(flow(), nullptr);
  // The start ran with the stored preferences up to the policy change the
  // service refused.
  ASSERT_FALSE(paths_.empty());
  EXPECT_EQ(paths_.front(), std::string("GET /v1/meetings/") + kMeeting + "/audio-readiness");
  EXPECT_EQ(paths_.back(), std::string("PATCH /v1/meetings/") + kMeeting + "/audio-policy");
  EXPECT_EQ(flow()->state(), "ERROR");
  EXPECT_FALSE(owner_->recordingState().audioStartIntent);
  // Off the note screen the shell's recording actions do nothing.
  owner_->closeAudio();
  settle();
  showScreen(ShellScreen::list);
  harness_.post("AUDIO");
  harness_.post("START_RECORDING");
  EXPECT_EQ(flow(), nullptr);
  EXPECT_FALSE(owner_->panel());
}

// A start holds the open note's title writes back while it opens the
// capture session, and lets them go on every way out (here the service
// refuses the policy change that follows the suspension).
TEST_F(RecordingOwnerTest, AStartSuspendsTheOpenNotesTitleWritesAndReleasesThem) {
  for (bool titled : {true, false}) {
    SCOPED_TRACE(titled ? "with a title autosave" : "without one");
    harness_.flows->hasTitleAutosave = titled;
    harness_.flows->calls.clear();
    harness_.post("START_RECORDING");
    settle();
    ASSERT_NE(flow(), nullptr);
    EXPECT_EQ(flow()->state(), "ERROR");
    EXPECT_EQ(paths_.back(), std::string("PATCH /v1/meetings/") + kMeeting + "/audio-policy");
    EXPECT_EQ(harness_.flows->count("suspendTitleWrites"), 1u);
    EXPECT_EQ(harness_.flows->count("resumeTitleWrites"), titled ? 1u : 0u);
    owner_->closeAudio();
    settle();
  }
}

// The coordinator publishes far more often than the shell's view of it
// changes; the shell's whole state is rebuilt only for a change it shows.
TEST_F(RecordingOwnerTest, FlowUpdatesRebuildTheShellOnlyWhenWhatItShowsChanged) {
  harness_.post("AUDIO");
  ASSERT_NE(flow(), nullptr);
  settle();
  flow()->publishCapturePreferences();
  const std::size_t before = harness_.publications();
  for (int i = 0; i < 3; ++i) flow()->publishCapturePreferences();
  EXPECT_EQ(harness_.publications(), before);

  // A start changes the controls the shell shows: it fails at the policy
  // change here, and the shell shows the failed recording.
  flow()->handle(flow()->epoch(), "START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  settle();
  EXPECT_GT(harness_.publications(), before);
  harness_.acceptPushes();
  EXPECT_EQ(flow()->state(), "ERROR");
  EXPECT_EQ(harness_.projected()["recording"]["captureState"], "ERROR");
}

TEST_F(RecordingOwnerTest, OpeningStopsAtItsGates) {
  struct Case {
    std::string name;
    std::function<void(AppDelegate&)> arrange;
  };
  const std::vector<Case> cases = {
      {"no workspace id",
       [](AppDelegate& d) {
         nlohmann::json record = noteStateOf(d).open->record();
         record.erase("workspace_id");
         noteStateOf(d).open = OpenNote::read(record);
       }},
      {"no meeting", [](AppDelegate& d) { noteStateOf(d).open.reset(); }},
      {"settings open",
       [](AppDelegate& d) { settingsStateForTesting(*d.owners().settings).settingsOpen = true; }},
      {"shell failed", [](AppDelegate& d) { d.windows().shellOperational = false; }},
      {"document transition", [](AppDelegate& d) { d.windows().documentTransition = "t"; }},
  };
  for (const Case& c : cases) {
    noteStateOf(app()).open = OpenNote::read(meeting_);
    settingsStateForTesting(*app().owners().settings).settingsOpen = false;
    app().windows().shellOperational = true;
    app().windows().documentTransition.reset();
    c.arrange(app());
    for (bool start : {false, true}) {
      ShowAudioRequest request;
      request.startRecording = start;
      owner_->showAudio(request);
      EXPECT_FALSE(owner_->panel()) << c.name;
      EXPECT_EQ(flow(), nullptr) << c.name;
      EXPECT_FALSE(owner_->recordingState().audioStartIntent) << c.name;
    }
  }
  EXPECT_EQ(captures_, 0);
}

TEST_F(RecordingOwnerTest, NoCaptureDriverOpensNothingAndSaysSo) {
  captureUnavailable_ = true;
  harness_.post("AUDIO");
  EXPECT_FALSE(owner_->panel());
  EXPECT_EQ(flow(), nullptr);
  EXPECT_EQ(noteStateOf(app()).status(), "音声画面を開けません。ビルドと接続を確認してください。");
}

TEST_F(RecordingOwnerTest, TheFlowActsOnlyForTheContextItWasBuiltFor) {
  harness_.post("AUDIO");
  ASSERT_NE(flow(), nullptr);
  NativeAudioFlowCoordinator& built = *flow();
  EXPECT_TRUE(built.canAct());
  struct Case {
    std::string name;
    std::function<void(AppDelegate&)> change;
    std::function<void(AppDelegate&)> undo;
  };
  const std::int64_t generation = noteStateOf(app()).requestGeneration;
  const std::vector<Case> cases = {
      {"generation", [](AppDelegate& d) { noteStateOf(d).requestGeneration += 1; },
       [generation](AppDelegate& d) { noteStateOf(d).requestGeneration = generation; }},
      {"meeting",
       [](AppDelegate& d) {
         nlohmann::json record = noteStateOf(d).open->record();
         record["id"] = "other";
         noteStateOf(d).open = OpenNote::read(record);
       },
       [this](AppDelegate& d) { noteStateOf(d).open = OpenNote::read(meeting_); }},
      {"binding",
       [this](AppDelegate&) { RecordingOwnerStateForTesting::of(*owner_).audioBinding = "other"; },
       [this, binding = owner_->recordingState().audioBinding](AppDelegate&) {
         RecordingOwnerStateForTesting::of(*owner_).audioBinding = binding;
       }},
      {"shell", [](AppDelegate& d) { d.windows().shellOperational = false; },
       [](AppDelegate& d) { d.windows().shellOperational = true; }},
  };
  for (const Case& c : cases) {
    c.change(app());
    EXPECT_FALSE(built.canAct()) << c.name;
    c.undo(app());
    EXPECT_TRUE(built.canAct()) << c.name;
  }
  // The failure view's controls keep the flow acting after a shell failure.
  app().windows().shellOperational = false;
  owner_->keepRecordingThroughShellFailure();
  EXPECT_TRUE(built.canAct());
}

TEST_F(RecordingOwnerTest, AFlowThatEndsForAccessClosesEverythingWithTheMessage) {
  harness_.post("AUDIO");
  ASSERT_NE(flow(), nullptr);
  flow()->invalidate();
  EXPECT_FALSE(owner_->panel());
  EXPECT_EQ(flow(), nullptr);
  EXPECT_EQ(noteStateOf(app()).status(),
            "音声のアクセス権が変更されたため、録音・再生を停止しました。");
  settle();
}

TEST_F(RecordingOwnerTest, TheFailureViewWithoutARecordingOffersNoStop) {
  FakeFailureNoticeView& view = harness_.kit.failureNoticeView();
  harness_.post("AUDIO");
  owner_->keepRecordingThroughShellFailure();
  // An idle flow has nothing to stop: the binding is let go.
  owner_->updateShellFailureRecordingControls();
  EXPECT_FALSE(view.button);
  EXPECT_EQ(view.text, "画面を読み込めませんでした。アプリを開き直してください。");
  EXPECT_FALSE(owner_->recordingState().shellFailureRecordingBinding);
}

// An open chat closes, its draft kept, before the panel opens or a start
// goes on; a chat that cannot hand over its draft keeps the panel closed
// and says why, and a pending start is dropped with it.
TEST_F(RecordingOwnerTest, AnOpenChatClosesWithItsDraftBeforeThePanelOpens) {
  struct Case {
    const char* name;
    const char* action;
    bool closes;
  };
  for (const Case& c : {Case{"opened, the chat lets go", "AUDIO", true},
                        Case{"opened, the chat holds on", "AUDIO", false},
                        Case{"started, the chat holds on", "START_RECORDING", false}}) {
    owner_->closeAudio();
    harness_.flows->calls.clear();
    harness_.flows->chatCoordinator = true;
    harness_.flows->chatClosesKeepingDraft = c.closes;
    noteStateOf(app()).setStatus("");
    harness_.post(c.action);
    settle();
    EXPECT_EQ(harness_.flows->count("closeChatKeepingDraft"), 1u) << c.name;
    EXPECT_EQ(owner_->panel().has_value(), c.closes) << c.name;
    EXPECT_FALSE(owner_->recordingState().audioStartIntent) << c.name;
    EXPECT_EQ(noteStateOf(app()).status(),
              c.closes ? "" : "チャットの入力を確定してから、録音を開いてください。")
        << c.name;
  }
  // Without a chat nothing is asked of it.
  owner_->closeAudio();
  harness_.flows->calls.clear();
  harness_.flows->chatCoordinator = false;
  harness_.post("AUDIO");
  EXPECT_EQ(harness_.flows->count("closeChatKeepingDraft"), 0u);
  EXPECT_TRUE(owner_->panel());
  settle();
}

// While the shell page is down, the recording kept under the failure view is
// checked against its meeting once a second: a refusal, another workspace
// or a lost right ends the access; the same meeting or a server error keeps
// it. Nothing is asked while the shell works.
TEST_F(RecordingOwnerTest, TheMeetingIsReadAgainWhileTheShellIsDown) {
  struct Case {
    const char* name;
    std::function<FakeHTTPTransport::Reply(json meeting)> answer;
    bool cleared;
  };
  const std::vector<Case> cases = {
      {"the same meeting", [](json meeting) { return reply(200, meeting); }, false},
      {"a server error",
       [](json) {
         return reply(503, {{"code", "UNAVAILABLE"}});
       },
       false},
      {"gone",
       [](json) {
         return reply(404, {{"code", "NOT_FOUND"}});
       },
       true},
      {"another workspace",
       [](json meeting) {
         meeting["workspace_id"] = "00000000-0000-4000-8000-00000000b0ff";
         return reply(200, meeting);
       },
       true},
      {"no playback any more",
       [](json meeting) {
         meeting["effective_access"]["audio_play"] = false;
         return reply(200, meeting);
       },
       true},
  };
  harness_.post("AUDIO");
  ASSERT_NE(flow(), nullptr);
  const std::string meetingPath = std::string("GET /v1/meetings/") + kMeeting;
  auto reads = [&] { return std::count(paths_.begin(), paths_.end(), meetingPath); };

  // The shell works: its own access check runs, not this one.
  owner_->keepRecordingThroughShellFailure();
  const auto before = reads();
  runTaskForTesting(harness_.executor, owner_->checkRecordingAccessAfterShellFailure());
  EXPECT_EQ(reads(), before);

  app().windows().shellOperational = false;
  for (const Case& c : cases) {
    harness_.flows->calls.clear();
    const json meeting = meeting_;
    harness_.http.setHandler([&, meeting](const HTTPRequest& request) {
      paths_.push_back(request.method + " " + request.url.substr(request.url.find("/v1/")));
      return c.answer(meeting);
    });
    const auto asked = reads();
    runTaskForTesting(harness_.executor, owner_->checkRecordingAccessAfterShellFailure());
    EXPECT_EQ(reads(), asked + 1) << c.name;
    EXPECT_EQ(harness_.flows->count("clearMeetingAccess"), c.cleared ? 1u : 0u) << c.name;
    EXPECT_FALSE(noteStateOf(app()).polling) << c.name;
  }
  // A check in flight keeps the next tick from asking again.
  noteStateOf(app()).polling = true;
  const auto held = reads();
  runTaskForTesting(harness_.executor, owner_->checkRecordingAccessAfterShellFailure());
  EXPECT_EQ(reads(), held);
  noteStateOf(app()).polling = false;
  settle();
}

// The shell page's pending modality exchange, answered with `confirmed`;
// the state it was asked for, none when nothing was pending.
std::optional<bool> answerShellModality(AppHarness& harness, bool confirmed) {
  FakeWebView* view = harness.kit.shellView();
  const auto& calls = view->pendingPageCalls();
  for (std::size_t index = 0; index < calls.size(); ++index) {
    if (calls[index].call.body.find("norvaleDocumentModality") == std::string::npos) continue;
    const bool inert = calls[index].call.arguments["value"]["inhibited"].get<bool>();
    view->answerPageCallForTesting(index, confirmed);
    harness.executor.runUntilIdle();
    return inert;
  }
  return std::nullopt;
}

TEST_F(RecordingOwnerTest, ASheetMakesTheShellInertAndItsCloseWaitsForThePageToGoLive) {
  struct Case {
    const char* name;
    bool pageConfirms;
  };
  for (const Case& c : {Case{"the page confirms", true}, Case{"the page does not", false}}) {
    ShowAudioRequest request;
    request.initialTab = ShowAudioRequest::Tab::summary;
    request.initialMode = AudioPanelView::Mode::summary;
    owner_->showAudio(request);
    ASSERT_TRUE(owner_->panel()) << c.name;
    loadPanelPage();
    settle();
    ShellHost& shell = *app().shellForTesting();
    EXPECT_TRUE(shell.documentModality().desired()) << "the sheet covers the shell: " << c.name;
    EXPECT_EQ(answerShellModality(harness_, true), std::optional(true)) << c.name;
    EXPECT_TRUE(shell.documentModality().acknowledged()) << c.name;

    owner_->requestCloseAudio(false);
    EXPECT_TRUE(app().windows().documentTransition) << c.name;
    EXPECT_TRUE(owner_->panel()) << "the sheet waits for the page: " << c.name;
    EXPECT_EQ(answerShellModality(harness_, c.pageConfirms), std::optional(false)) << c.name;
    settle();
    EXPECT_FALSE(app().windows().documentTransition) << c.name;
    if (c.pageConfirms) {
      EXPECT_FALSE(owner_->panel()) << c.name;
      EXPECT_FALSE(shell.documentModality().desired()) << c.name;
      EXPECT_TRUE(shell.documentModality().acknowledged()) << c.name;
    } else {
      ASSERT_TRUE(owner_->panel()) << "the sheet stays with the input: " << c.name;
      EXPECT_EQ(mount_->statusLine,
                std::optional<std::string>(DocumentTransitions::kModalityFailureText))
          << c.name;
    }
    owner_->closeAudio();
    settle();
    while (answerShellModality(harness_, true)) {
    }
  }
}

// Settings about to cover a panel showing a summary wait until the pages
// took the state settings need; a page that does not leaves the panel with
// its line and settings closed. A panel with a recording's details needs
// nothing.
TEST_F(RecordingOwnerTest, APanelSettingsCoverIsReleasedFirst) {
  for (const bool confirms : {true, false}) {
    SCOPED_TRACE(confirms ? "the page confirms" : "the page does not");
    showSummaryPanel();
    answerShellModality(harness_, true);
    int released = 0;
    EXPECT_TRUE(owner_->releasePanelForSettings([&] { released += 1; }));
    ASSERT_TRUE(app().windows().documentTransition);
    EXPECT_TRUE(owner_->releasePanelForSettings([&] { released += 10; }))
        << "one transition at a time";
    EXPECT_EQ(answerShellModality(harness_, confirms), std::optional(false))
        << "the shell goes live for the settings screen";
    settle();
    EXPECT_EQ(released, confirms ? 1 : 0);
    if (!confirms)
      EXPECT_EQ(mount_->statusLine,
                std::optional<std::string>(DocumentTransitions::kModalityFailureText));
    owner_->closeAudio();
    settle();
    while (answerShellModality(harness_, true)) {
    }
  }
  EXPECT_FALSE(owner_->releasePanelForSettings([] { ADD_FAILURE(); })) << "no panel";
}

// A page of the main window that does not confirm its modal state later,
// outside any transition, says so on the shown panel: the shell's page and
// the note editor's alike. Without a panel nothing is said there.
TEST_F(RecordingOwnerTest, EitherPageLosingItsModalityShowsTheMessageOnThePanel) {
  auto editor = std::make_unique<FakeNoteEditorHost>();
  editor->summary = &summaryEditor_;
  app().windows().editor = std::move(editor);
  ShellHost& shell = *app().shellForTesting();
  struct Case {
    const char* page;
    std::function<void()> fails;
  };
  const std::vector<Case> cases{
      {"the shell's page",
       [&shell] {
         ASSERT_TRUE(shell.onModalityFailure);
         shell.onModalityFailure();
       }},
      {"the note editor's page",
       [this] {
         ASSERT_TRUE(summaryEditor_.modalityFailureHandler);
         summaryEditor_.modalityFailureHandler();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    showSummaryPanel();
    answerShellModality(harness_, true);
    ASSERT_TRUE(owner_->panel());
    EXPECT_EQ(mount_->statusLine, std::nullopt);
    c.fails();
    EXPECT_EQ(mount_->statusLine,
              std::optional<std::string>(DocumentTransitions::kModalityFailureText));
    owner_->closeAudio();
    settle();
    while (answerShellModality(harness_, true)) {
    }
    ASSERT_FALSE(owner_->panel());
    c.fails();  // no panel: nothing to tell, nothing breaks
  }
}

TEST_F(RecordingOwnerTest, ClosingTheSheetsPanelForgetsItsTransition) {
  ShowAudioRequest request;
  request.initialMode = AudioPanelView::Mode::templates;
  owner_->showAudio(request);
  loadPanelPage();
  settle();
  answerShellModality(harness_, true);
  {
    bool answered = false;
    std::optional<bool> result;
    owner_->documentModalityForTesting().transitionDocuments(false, false, [&](bool ok) {
      answered = true;
      result = ok;
    });
    ASSERT_TRUE(app().windows().documentTransition);
    owner_->closeAudio();
    EXPECT_TRUE(answered) << "its caller is not left waiting";
    EXPECT_EQ(result, std::optional(false));
    EXPECT_FALSE(app().windows().documentTransition);
  }
  settle();
  // The page's late answer changes nothing; the shell is live again.
  answerShellModality(harness_, true);
  app().publishShell(false);
  settle();
  EXPECT_FALSE(app().shellForTesting()->documentModality().desired());
}

TEST_F(RecordingOwnerTest, ThePanelsMicrophonePickerStaysBoundToItsPresentation) {
  harness_.post("AUDIO");
  FakeWebView& view = loadPanelPage();
  settle();
  RecordingPanelSettings& settings = owner_->panelSettingsForTesting();
  SettingsMicrophoneInputCoordinator* picker = settings.audioMicrophoneInput();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(catalogReads_, 1);
  const json shown = flow()->snapshot()["microphoneInput"];
  EXPECT_EQ(shown["loaded"], true);
  ASSERT_EQ(shown["devices"].size(), 2u);
  EXPECT_EQ(settings.audioMicrophoneRevision(), 1);

  // The same panel, flow and note: the picker stays, and reads nothing anew.
  settings.prepareAudioMicrophoneInput();
  EXPECT_EQ(settings.audioMicrophoneInput(), picker);
  EXPECT_EQ(catalogReads_, 1);

  // The page's choice is stored for this device scope and workspace.
  postToPanel(view, "SET_MICROPHONE_SELECTION",
              {{"mode", "DEVICE"}, {"token", shown["devices"][1]["token"]}, {"revision", 1}});
  const CapturePreferences stored =
      CapturePreferencesStore(*app().services().userDefaults)
          .value(accountStateOf(app()).api->deviceScopeKey(), AppHarness::kWorkspace);
  EXPECT_EQ(stored.microphoneMode, "DEVICE");
  EXPECT_EQ(stored.microphoneUID, std::optional<std::string>("mic-b"));
  EXPECT_EQ(flow()->snapshot()["microphoneInput"]["selection"], "DEVICE");

  // A new presentation of the same panel makes a new picker, which goes on
  // from the highest revision seen.
  AudioPanelHost* panel = const_cast<AudioPanelHost*>(owner_->currentPanel());
  panel->present(AudioPanelTab::audio, AudioPanelMode::recordingDetails);
  settle();
  SettingsMicrophoneInputCoordinator* second = settings.audioMicrophoneInput();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, picker);
  EXPECT_EQ(second->value()["revision"], 2);
  EXPECT_EQ(settings.audioMicrophoneRevision(), 2);

  // Settings over the note: the picker stops at once and goes at the next
  // preparation, and the panel's block reads empty.
  settingsStateForTesting(*app().owners().settings).settingsOpen = true;
  EXPECT_EQ(flow()->snapshot()["microphoneInput"], SettingsMicrophoneInputCoordinator::empty());
  settings.prepareAudioMicrophoneInput();
  EXPECT_EQ(settings.audioMicrophoneInput(), nullptr);
  EXPECT_FALSE(settings.audioMicrophoneBinding());
  settingsStateForTesting(*app().owners().settings).settingsOpen = false;
  // Covered by the settings screen and uncovered again: the picker goes at
  // once and a new one comes back; a start asked for before is dropped.
  settingsStateForTesting(*app().owners().settings).settingsOpen = true;
  owner_->expectStart("0f8fad5b-d9cb-469f-a165-70867728950e");
  owner_->setSettingsObscured(true);
  EXPECT_EQ(settings.audioMicrophoneInput(), nullptr);
  EXPECT_FALSE(owner_->recordingState().audioStartIntent);
  settingsStateForTesting(*app().owners().settings).settingsOpen = false;
  owner_->setSettingsObscured(false);
  EXPECT_NE(settings.audioMicrophoneInput(), nullptr);

  // A workspace that is not a UUID gets no picker and no language control.
  owner_->closeAudio();
  settle();
  const std::string workspace = accountStateOf(app()).workspace;
  accountStateOf(app()).workspace = "not-a-uuid";
  harness_.post("AUDIO");
  settle();
  EXPECT_EQ(owner_->panelSettingsForTesting().audioMicrophoneInput(), nullptr);
  EXPECT_EQ(owner_->panelSettingsForTesting().currentTranscriptPreferences(), nullptr);
  accountStateOf(app()).workspace = workspace;
}

TEST_F(RecordingOwnerTest, TheTranscriptTailIsNotReadOnceThePanelWasPresentedAnew) {
  const std::string tail =
      std::string("GET /v1/meetings/") + kMeeting + "/transcript?limit=40&order=PART&edge=LATEST";
  owner_->showAudio(ShowAudioRequest{});
  ASSERT_TRUE(owner_->panel());
  // Before the read runs, the same panel shows another tab of its details.
  const_cast<AudioPanelHost*>(owner_->currentPanel())
      ->present(AudioPanelTab::audio, AudioPanelMode::recordingDetails);
  settle();
  EXPECT_EQ(std::find(paths_.begin(), paths_.end(), tail), paths_.end());
  // Asked for its transcript again, the latest page is read.
  owner_->showAudio(ShowAudioRequest{});
  settle();
  EXPECT_NE(std::find(paths_.begin(), paths_.end(), tail), paths_.end());
}

TEST_F(RecordingOwnerTest, ThePanelsTranscriptLanguageIsReadAndSavedForItsSessionOwner) {
  harness_.post("AUDIO");
  FakeWebView& view = loadPanelPage();
  settle();
  ASSERT_EQ(preferenceRequests_.size(), 1u);
  EXPECT_EQ(preferenceRequests_[0].method, "GET");
  EXPECT_NE(preferenceRequests_[0].url.find(std::string("workspace_id=") + AppHarness::kWorkspace),
            std::string::npos)
      << preferenceRequests_[0].url;
  const json language = flow()->snapshot()["transcriptLanguage"];
  EXPECT_EQ(language["language"], "ja") << flow()->snapshot().dump().substr(0, 400);
  EXPECT_EQ(language["version"], 3);

  const std::int64_t revision = owner_->currentPanel()->presentationRevision();
  aiPreferences_["version"] = 4;
  aiPreferences_["asr_language"] = "en";
  postToPanel(view, "SET_TRANSCRIPT_LANGUAGE",
              {{"language", "en"}, {"version", 3}, {"presentationRevision", revision}});
  settle();
  ASSERT_EQ(preferenceRequests_.size(), 2u);
  EXPECT_EQ(preferenceRequests_[1].method, "PATCH");
  const json body = json::parse(preferenceRequests_[1].body);
  EXPECT_EQ(body, (json{{"expected_version", 3},
                        {"asr_language", "en"},
                        {"summary_language", "ja"},
                        {"personal_glossary", json::array()}}));
  EXPECT_EQ(flow()->snapshot()["transcriptLanguage"]["language"], "en");

  // Another workspace: the control no longer answers, and nothing is sent.
  const std::string workspace = accountStateOf(app()).workspace;
  accountStateOf(app()).workspace = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(owner_->panelSettingsForTesting().transcriptLanguageSnapshot(), std::nullopt);
  accountStateOf(app()).workspace = workspace;
  SettingsPreferencesCoordinator* preferences =
      owner_->panelSettingsForTesting().currentTranscriptPreferences();
  ASSERT_NE(preferences, nullptr);
  accountStateOf(app()).workspace = "00000000-0000-4000-8000-000000000000";
  preferences->load(true);
  settle();
  EXPECT_EQ(preferenceRequests_.size(), 2u);
  accountStateOf(app()).workspace = workspace;
}

}  // namespace
// The application's exits (quit, navigation, sign-out) leave an open summary
// template editor only through its close handshake with the panel's page.
TEST_F(RecordingOwnerTest, TheTemplateEditorsApplicationExitWaitsForItsPage) {
  ShowAudioRequest request;
  request.initialMode = AudioPanelView::Mode::templates;
  owner_->showAudio(request);
  FakeWebView& view = loadPanelPage();
  settle();
  while (answerShellModality(harness_, true)) {
  }
  TemplateEditingGlue& glue = owner_->templateEditingForTesting();
  const auto openEditor = [&] {
    postToPanel(view, "NEW_TEMPLATE");
    settle();
    return glue.editorPresented();
  };
  const auto pageReady = [&] { answerTemplateClose(view); };

  struct Case {
    const char* name;
    std::function<void()> before;
    bool started;
    std::function<void()> page;
    std::optional<bool> closed;
    bool editorAfter;
  };
  const std::vector<Case> cases = {
      {"the page hands over its draft", [] {}, true,
       [&] {
         pageReady();
         while (answerShellModality(harness_, true)) {
         }
       },
       true, false},
      {"the pages do not take the modality back", [] {}, true,
       [&] {
         pageReady();
         answerShellModality(harness_, false);
         settle();
       },
       false, false},
      {"a silent page is given up at the deadline", [] {}, true,
       [&] {
         harness_.executor.advance(std::chrono::milliseconds(9'900));
         EXPECT_TRUE(glue.exitPending()) << "still waiting just before the deadline";
         harness_.executor.advance(std::chrono::milliseconds(100));
       },
       false, false},
      {"settings are open",
       [&] { settingsStateForTesting(*app().owners().settings).settingsOpen = true; }, false, [] {},
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!glue.editorPresented()) ASSERT_TRUE(openEditor());
    c.before();
    std::optional<bool> closed;
    EXPECT_EQ(glue.requestExit(false, false, [&](bool ok) { closed = ok; }), c.started);
    if (c.started) {
      EXPECT_TRUE(glue.exitPending());
      EXPECT_FALSE(glue.requestExit(false, false, [](bool) {})) << "one exit at a time";
    }
    c.page();
    settle();
    EXPECT_EQ(closed, c.closed);
    EXPECT_FALSE(glue.exitPending());
    EXPECT_EQ(glue.editorPresented(), c.editorAfter);
    settingsStateForTesting(*app().owners().settings).settingsOpen = false;
  }

  // Without an editor nothing starts, and signing out purges the drafts
  // and ends the service.
  if (glue.editorPresented()) {
    std::optional<bool> closed;
    ASSERT_TRUE(glue.requestExit(false, false, [&](bool ok) { closed = ok; }));
    pageReady();
    while (answerShellModality(harness_, true)) {
    }
    settle();
    EXPECT_EQ(closed, std::optional(true));
  }
  EXPECT_FALSE(glue.requestExit(false, false, [](bool) { ADD_FAILURE() << "no completion"; }));
  std::shared_ptr<TemplateEditingService> service = glue.service(accountStateOf(app()).api);
  ASSERT_TRUE(service);
  glue.invalidate(true);
  EXPECT_TRUE(service->invalid());
  EXPECT_FALSE(glue.editorPresented());
}

// A navigation while the template editor is open waits for its guarded
// exit (the page's last draft taken), then the panel closes and the
// navigation runs; one asked while the editor is still opening is dropped
// and says why.
TEST_F(RecordingOwnerTest, ANavigationWaitsForTheTemplateEditorThenClosesThePanel) {
  RecipeOwner recipes(makeAppRecipeEnvironment(app(), app().owners()));
  recipes.setTemplateEditing(recordingTemplateEditor(owner_));
  ShowAudioRequest request;
  request.initialMode = AudioPanelView::Mode::templates;
  owner_->showAudio(request);
  FakeWebView& view = loadPanelPage();
  settle();
  while (answerShellModality(harness_, true)) {
  }
  TemplateEditingGlue& glue = owner_->templateEditingForTesting();
  int navigations = 0;
  const auto navigate = [&] { ++navigations; };
  EXPECT_FALSE(recipes.deferTemplateNavigation(navigate)) << "nothing open: not deferred";

  postToPanel(view, "NEW_TEMPLATE");
  ASSERT_TRUE(glue.editorOpening());
  EXPECT_TRUE(recipes.deferTemplateNavigation(navigate));
  EXPECT_EQ(noteStateOf(app()).status(),
            "テンプレートを確認しています。少し待ってから操作してください。");
  settle();
  ASSERT_TRUE(glue.editorPresented());
  EXPECT_EQ(navigations, 0);

  EXPECT_TRUE(recipes.deferTemplateNavigation(navigate));
  EXPECT_TRUE(glue.exitPending());
  EXPECT_TRUE(owner_->panel());
  answerTemplateClose(view);
  while (answerShellModality(harness_, true)) {
  }
  settle();
  EXPECT_FALSE(glue.exitPending());
  EXPECT_FALSE(glue.editorPresented());
  EXPECT_FALSE(owner_->panel());
  EXPECT_EQ(navigations, 1);
}

// Template editing, like recipe authoring, needs the installed developer
// build's local-mode launch: anywhere else (this fixture session with a
// data folder and a keyring at hand, say) there is no editing service, and
// the catalogue's editing commands open nothing.
class RecordingOwnerOutsideCheckoutTest : public RecordingOwnerTest {
 protected:
  RecordingOwnerOutsideCheckoutTest() : RecordingOwnerTest(false, false) {}
};

TEST_F(RecordingOwnerOutsideCheckoutTest, TemplatesCannotBeEdited) {
  TemplateEditingGlue& glue = owner_->templateEditingForTesting();
  EXPECT_EQ(glue.service(accountStateOf(app()).api), nullptr);
  ShowAudioRequest request;
  request.initialMode = AudioPanelView::Mode::templates;
  owner_->showAudio(request);
  FakeWebView& view = loadPanelPage();
  settle();
  while (answerShellModality(harness_, true)) {
  }
  postToPanel(view, "NEW_TEMPLATE");
  settle();
  EXPECT_FALSE(glue.editorPresented());
  EXPECT_FALSE(glue.editorOpening());
  EXPECT_EQ(templateDraftFiles(), 0u);
  EXPECT_FALSE(
      std::filesystem::exists(data_.path() / "data" / "jp.quorel.foundation" / "TemplateDrafts"));
}

// A template draft that cannot be stored no longer drops the editor with a
// sentence that says it stays: the exit asks, saying why. 編集に戻る keeps
// the editor shown with the Part's sentence; 破棄して閉じる closes it without
// what could not be stored and says which draft is kept. An editor let go
// of for a page that never answered says so too.
TEST_F(RecordingOwnerTest, ATemplateDraftThatCannotBeStoredAsksBeforeTheEditorGoes) {
  ShowAudioRequest request;
  request.initialMode = AudioPanelView::Mode::templates;
  owner_->showAudio(request);
  FakeWebView& view = loadPanelPage();
  settle();
  while (answerShellModality(harness_, true)) {
  }
  TemplateEditingGlue& glue = owner_->templateEditingForTesting();
  const auto service = [&] { return glue.service(accountStateOf(app()).api); };
  const auto openEditor = [&] {
    postToPanel(view, "NEW_TEMPLATE");
    settle();
    return glue.editorPresented();
  };
  const auto mode = [&] { return owner_->currentPanel()->presentationMode(); };

  struct Case {
    const char* name;
    bool diskFull;
    AlertChoice answer;
    const char* reason;
    bool editorAfter;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"back to the editor on a full disk", true, AlertChoice::first,
       "ディスクの空き容量が足りません。", true,
       "下書きを保存できません。画面を閉じずに再試行してください。"},
      {"closed without the changes, the keyring locked", false, AlertChoice::second,
       "キーリングがロックされているか、使えません。", false,
       "編集画面を閉じました。保存できなかった変更は破棄し、最後にこのPCに保存した下書きを残して"
       "います。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!glue.editorPresented()) ASSERT_TRUE(openEditor());
    const std::size_t files = templateDraftFiles();
    const std::size_t asked = harness_.alerts.requests().size();
    diskFull_ = c.diskFull;
    secrets_->setUnavailable(!c.diskFull);
    harness_.alerts.script(c.answer);
    std::optional<bool> closed;
    ASSERT_TRUE(glue.requestExit(false, false, [&](bool ok) { closed = ok; }));
    answerTemplateClose(view);
    settle();
    while (answerShellModality(harness_, true)) {
    }
    settle();
    diskFull_ = false;
    secrets_->setUnavailable(false);
    ASSERT_EQ(harness_.alerts.requests().size(), asked + 1) << "asked once";
    const AlertRequest& alert = harness_.alerts.requests().back();
    EXPECT_EQ(alert.message, "下書きを保存できません");
    EXPECT_NE(alert.informativeText.find(c.reason), std::string::npos) << alert.informativeText;
    EXPECT_EQ(alert.firstButton, "編集に戻る");
    EXPECT_EQ(alert.secondButton, "破棄して閉じる");
    EXPECT_EQ(closed, std::optional(!c.editorAfter));
    EXPECT_FALSE(glue.exitPending());
    EXPECT_EQ(glue.editorPresented(), c.editorAfter);
    EXPECT_EQ(mode(), c.editorAfter ? AudioPanelMode::templateEditor : AudioPanelMode::templates);
    ASSERT_TRUE(service());
    EXPECT_EQ(service()->status(), c.status);
    EXPECT_EQ(templateDraftFiles(), files) << "the draft stays on disk as last stored";
  }

  // A page that never answers: the editor is let go of at the deadline,
  // and the panel says where its draft is.
  if (!glue.editorPresented()) ASSERT_TRUE(openEditor());
  std::optional<bool> closed;
  ASSERT_TRUE(glue.requestExit(false, false, [&](bool ok) { closed = ok; }));
  harness_.executor.advance(std::chrono::seconds(10));
  settle();
  EXPECT_EQ(closed, std::optional(false));
  EXPECT_FALSE(glue.editorPresented());
  EXPECT_EQ(service()->status(),
            "編集画面を閉じました。編集中の下書きは「このPCの下書き」に残っています。");
}

// The application's quit with a template draft that cannot be stored: it
// asks, and once the changes are given up the program ends.
class RecordingOwnerQuitTest : public RecordingOwnerTest {
 protected:
  RecordingOwnerQuitTest() : RecordingOwnerTest(true) {}
};

TEST_F(RecordingOwnerQuitTest, AQuitWithATemplateDraftThatCannotBeStoredAsksThenEnds) {
  ShowAudioRequest request;
  request.initialMode = AudioPanelView::Mode::templates;
  owner_->showAudio(request);
  FakeWebView& view = loadPanelPage();
  settle();
  while (answerShellModality(harness_, true)) {
  }
  TemplateEditingGlue& glue = owner_->templateEditingForTesting();
  postToPanel(view, "NEW_TEMPLATE");
  settle();
  ASSERT_TRUE(glue.editorPresented());
  const std::size_t files = templateDraftFiles();
  diskFull_ = true;
  harness_.alerts.script(AlertChoice::second);
  app().termination().request(QuitSource::menu);
  settle();
  EXPECT_TRUE(glue.exitPending());
  answerTemplateClose(view);
  settle();
  while (answerShellModality(harness_, true)) {
  }
  settle();
  ASSERT_EQ(harness_.alerts.requests().size(), 1u);
  EXPECT_NE(harness_.alerts.requests()[0].informativeText.find("ディスクの空き容量が足りません。"),
            std::string::npos);
  EXPECT_EQ(harness_.application.leaveCount, 1);
  EXPECT_EQ(templateDraftFiles(), files);
}

// Asking the panel for another view while its template editor is shown
// closes the editor through its guarded exit first, then shows that view.
TEST_F(RecordingOwnerTest, AnotherPanelViewWaitsForTheTemplateEditorsExit) {
  ShowAudioRequest request;
  request.initialMode = AudioPanelView::Mode::templates;
  owner_->showAudio(request);
  FakeWebView& view = loadPanelPage();
  settle();
  while (answerShellModality(harness_, true)) {
  }
  TemplateEditingGlue& glue = owner_->templateEditingForTesting();
  postToPanel(view, "NEW_TEMPLATE");
  settle();
  ASSERT_TRUE(glue.editorPresented());
  ASSERT_EQ(owner_->currentPanel()->presentationMode(), AudioPanelMode::templateEditor);

  ShowAudioRequest summary;
  summary.initialMode = AudioPanelView::Mode::summary;
  owner_->showAudio(summary);
  settle();
  EXPECT_TRUE(glue.exitPending());
  EXPECT_EQ(owner_->currentPanel()->presentationMode(), AudioPanelMode::templateEditor);
  answerTemplateClose(view);
  while (answerShellModality(harness_, true)) {
  }
  settle();
  EXPECT_FALSE(glue.exitPending());
  EXPECT_FALSE(glue.editorPresented());
  ASSERT_TRUE(owner_->currentPanel());
  EXPECT_EQ(owner_->currentPanel()->presentationMode(), AudioPanelMode::summary);
}

// A commit the page sends again (it lost the state that told it the first
// one was taken) gets the editor's state pushed to the page once more, but
// only while the panel shows that editor and nothing covers the window.
TEST_F(RecordingOwnerTest, ARepeatedTemplateCommitPushesTheEditorStateAgain) {
  ShowAudioRequest request;
  request.initialMode = AudioPanelView::Mode::templates;
  owner_->showAudio(request);
  FakeWebView& view = loadPanelPage();
  settle();
  while (answerShellModality(harness_, true)) {
  }
  TemplateEditingGlue& glue = owner_->templateEditingForTesting();
  postToPanel(view, "NEW_TEMPLATE");
  settle();
  ASSERT_TRUE(glue.editorPresented());
  std::shared_ptr<TemplateEditingService> service = glue.service(accountStateOf(app()).api);
  ASSERT_TRUE(service && service->editor());
  const auto receives = [&] {
    std::size_t count = 0;
    for (const auto& pending : view.pendingPageCalls())
      if (pending.call.body.find("norvaleAudioReceive") != std::string::npos) ++count;
    return count;
  };
  const auto commit = [&](std::int64_t sequence, const std::string& name) {
    TemplateDraftFields fields = service->editor()->record().fields;
    fields.name = name;
    postToPanel(view, "COMMIT_TEMPLATE_DRAFT",
                {{"draftSeq", sequence},
                 {"fields", fields.wire()},
                 {"editingGeneration", service->editor()->generation().lowercaseString()},
                 {"clientDraftId", service->editor()->record().id.lowercaseString()}});
    settle();
  };
  commit(1, "週次定例");
  ASSERT_EQ(service->editor()->record().draftSeq, 1);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> restore;
    bool pushed;
  };
  const std::vector<Case> cases = {
      {"the shown editor", [] {}, [] {}, true},
      {"settings open",
       [&] { settingsStateForTesting(*app().owners().settings).settingsOpen = true; },
       [&] { settingsStateForTesting(*app().owners().settings).settingsOpen = false; }, false},
      {"the shell not working", [&] { app().windows().shellOperational = false; },
       [&] { app().windows().shellOperational = true; }, false},
      {"quitting", [&] { app().launch().terminating = true; },
       [&] { app().launch().terminating = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::size_t before = receives();
    commit(1, "週次定例");
    EXPECT_EQ(receives(), before + (c.pushed ? 1u : 0u));
    c.restore();
  }
  // A new edit is no repeat: the state goes because it changed, once.
  const std::size_t before = receives();
  commit(2, "週次定例（改）");
  EXPECT_EQ(receives(), before + 1);
}

// The note goes while its template editor is open: the panel stays with
// the editor alone over an empty recording, the editor's commands still
// reach it, and leaving it closes the panel through the handshake. A quit
// tears everything down at once.
TEST_F(RecordingOwnerTest, ATemplateEditorOutlivesItsRecordingInThePanel) {
  for (const bool terminating : {false, true}) {
    SCOPED_TRACE(terminating ? "quitting" : "the note went");
    ShowAudioRequest request;
    request.initialMode = AudioPanelView::Mode::templates;
    owner_->showAudio(request);
    FakeWebView& view = loadPanelPage();
    settle();
    while (answerShellModality(harness_, true)) {
    }
    TemplateEditingGlue& glue = owner_->templateEditingForTesting();
    postToPanel(view, "NEW_TEMPLATE");
    settle();
    ASSERT_TRUE(glue.editorPresented());
    std::shared_ptr<TemplateEditingService> service = glue.service(accountStateOf(app()).api);
    ASSERT_TRUE(service && service->editor());
    NativeAudioFlowCoordinator* recording = flow();
    ASSERT_NE(recording, nullptr);
    const std::int64_t epoch = owner_->audioPanelEpoch();
    std::int64_t seq = 0;
    const auto toEditor = [&](const std::string& action, json payload) {
      payload["editingGeneration"] = service->editor()->generation().lowercaseString();
      payload["clientDraftId"] = service->editor()->record().id.lowercaseString();
      const json envelope = {
          {"protocol_version", 1}, {"nonce", owner_->currentPanel()->nonceForTesting()},
          {"seq", 1000 + ++seq},   {"context_epoch", epoch},
          {"action", action},      {"payload", std::move(payload)}};
      EXPECT_TRUE(view.postMessageForTesting("audio", envelope.dump()));
      settle();
    };
    const auto commit = [&](const std::string& name) {
      TemplateDraftFields fields = service->editor()->record().fields;
      fields.name = name;
      toEditor("COMMIT_TEMPLATE_DRAFT",
               {{"draftSeq", service->editor()->record().draftSeq + 1}, {"fields", fields.wire()}});
    };
    commit("週次定例");

    app().launch().terminating = terminating;
    owner_->closeAudio();
    settle();
    if (terminating) {
      EXPECT_FALSE(owner_->panel().has_value());
      EXPECT_FALSE(owner_->templateDetached());
      EXPECT_EQ(flow(), nullptr);
      EXPECT_FALSE(glue.editorPresented()) << "let go of, its draft kept";
      app().launch().terminating = false;
      continue;
    }
    ASSERT_TRUE(owner_->panel().has_value());
    EXPECT_TRUE(owner_->templateDetached());
    EXPECT_FALSE(recording->valid()) << "the recording behind it is over";
    ASSERT_TRUE(owner_->currentPanel()->projected());
    const json shown = *owner_->currentPanel()->projected();
    EXPECT_EQ(shown["epoch"], epoch);
    EXPECT_EQ(shown["active"], true);
    EXPECT_EQ(shown["canCapture"], false);
    EXPECT_EQ(shown["status"],
              "ノートを利用できなくなりました。テンプレートの編集内容を保存して閉じてください。");
    EXPECT_EQ(shown["templateEditor"]["fields"]["name"], "週次定例");
    EXPECT_EQ(shown["templateEditor"]["canSelect"], false);

    // The editor keeps taking the page's edits, and shows them.
    commit("週次定例（改）");
    EXPECT_EQ(service->editor()->record().fields.name, "週次定例（改）");
    EXPECT_EQ((*owner_->currentPanel()->projected())["templateEditor"]["fields"]["name"],
              "週次定例（改）");
    // Another teardown only shows it again.
    owner_->closeAudio();
    settle();
    ASSERT_TRUE(owner_->panel().has_value());
    EXPECT_TRUE(owner_->templateDetached());

    // Leaving the editor closes the panel once the page handed it over.
    owner_->currentPanel()->ownerForTesting()->panelOffersPresentation(AudioPanelMode::templates);
    settle();
    ASSERT_TRUE(glue.exitPending());
    const json snapshot = service->editor()->snapshot();
    ASSERT_EQ(snapshot["closePending"], true);
    toEditor("TEMPLATE_CLOSE_READY", {{"closeRequestId", snapshot["closeRequestId"]},
                                      {"draftSeq", snapshot["draftSeq"]},
                                      {"compositionGeneration", 0},
                                      {"composing", false}});
    for (int round = 0; round < 3; ++round) {
      while (answerShellModality(harness_, true)) {
      }
      settle();
    }
    EXPECT_FALSE(owner_->panel().has_value());
    EXPECT_FALSE(owner_->templateDetached());
    EXPECT_EQ(flow(), nullptr) << "the detached recording is let go of with its panel";
    EXPECT_FALSE(glue.editorPresented());
  }
}

}  // namespace norvale
