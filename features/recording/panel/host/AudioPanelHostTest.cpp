/*
 * Runs an AudioPanelHost against fakes for its web view, window mount, surface and owner, and
 * checks what it sends to the page and what it reports back. Tests push in states, presentations
 * and clock ticks, read the resulting page calls from the fake view, and answer those calls by
 * hand. A panel is revealed by a fixed sequence: publish, load, answer the bootstrap, answer the
 * settle call. Time stands still except when a test advances the manual executor, so timeouts and
 * rate limits can be checked to the millisecond. The placement tests act through the listener that
 * the host registers with the mount.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/recording/panel/host/AudioPanelHost.h"
#include "features/recording/panel/host/AudioPanelScheme.h"
#include "features/recording/panel/host/FakeAudioPanelOwner.h"
#include "features/summaries/templates-editor/OfflineTemplateEditorHostForTesting.h"
#include "features/summaries/templates-editor/TemplateEditorCoordinator.h"
#include "platform/ui/FakeAudioPanelMount.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"
#include "platform/web/WebViewCompositing.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The host lets the main frame navigate to this address and no other. The constants after it are
// fragments looked up in the bodies of pending page calls, not whole scripts, so each must stay
// specific enough to pick out its own kind of call.
constexpr char kPanelPage[] = "norvale-jp-audio://bundle/index.html";
constexpr char kBootstrapCall[] = "norvaleAudioBootstrap";
constexpr char kReceiveCall[] = "norvaleAudioReceive";
constexpr char kPresentCall[] = "norvaleAudioPresent";
constexpr char kClockCall[] = "norvaleAudioClock";
constexpr char kSettleCall[] = "nativePresentationTicket";
constexpr char kDismissCall[] = "zunka-recording-close";
constexpr char kCancelDismissCall[] = "?.cancel(reveal);";

// Builds a state the host accepts, for tests to alter one field at a time. The active flag also
// drives the two preferences: an active state has the MIC source and DISCARD retention, an
// inactive one an empty list and null. A test that turns a state inactive by hand has to change
// all three.
json panelState(std::int64_t epoch, bool active = true, std::string captureState = "IDLE",
                std::int64_t elapsed = 0) {
  // Braces and parentheses differ in the JSON library: json{"MIC"} is an array holding one string,
  // while json("DISCARD") is the plain string.
  return json{{"epoch", epoch},
              {"active", active},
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
              {"elapsedSeconds", elapsed},
              {"partialText", ""},
              {"sources", json::array()},
              {"preferredSources", active ? json{"MIC"} : json::array()},
              {"preferredRetention", active ? json("DISCARD") : json(nullptr)},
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

class AudioPanelHostTest : public ::testing::Test {
 protected:
  // Can be called again within one test: the assignment destroys the previous host after the new
  // one has been built. The executor, factory, mount and owner are shared by all hosts of a test,
  // so counts kept in the owner carry over unless the test clears them.
  void make(AudioPanelTab tab = AudioPanelTab::transcript,
            AudioPanelMode mode = AudioPanelMode::recordingDetails) {
    AudioPanelHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.packagedRoot = NORVALE_AUDIO_RESOURCES_DIR;
    // Reads mount_ when the host asks for its mount, so a test that wants a fresh mount has to
    // replace the member before calling make().
    environment.mountFor = [this](WebView&) { return mount_; };
    // The validator reads the executor's clock, so advancing the executor moves the validator's
    // time and the host's timers together.
    environment.validatorClock = &executor_.clock();
    host_ = std::make_unique<AudioPanelHost>(std::move(environment), std::nullopt, tab, mode);
    // The host creates its web view while it is being constructed, so the factory's last view is
    // this host's. The raw pointer has to be fetched again for each new host.
    view_ = factory_.lastView();
    host_->setOwner(owner_.weakPtr());
  }

  // Plays the web engine's part of a page load in its real order: request, commit, finish. The
  // host grants the page's navigation once, so this works once per host. A failed ASSERT here
  // returns from the helper alone; the calling test runs on unless it wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  void load() {
    host_->show(false);
    ASSERT_EQ(view_->requestNavigationForTesting({kPanelPage, NavigationFrame::main}),
              NavigationDecision::allow);
    view_->commitLoadForTesting(kPanelPage);
    view_->finishLoadForTesting();
  }

  // A published, loaded, bootstrapped and revealed panel.
  void presentPanel(json state = panelState(1)) {
    // Publishing before the load gives the bootstrap a state to carry. Afterwards the state and
    // the presentation both stand at revision 1 and no time has passed, and later tests build on
    // those numbers.
    make();
    host_->publish(state);
    load();
    answer(kBootstrapCall, true);
    answer(kSettleCall, true);
    ASSERT_TRUE(host_->isPresented());
  }

  // Finds the oldest pending call containing the text. Answered calls leave the list, so an index
  // holds only until the next answer and has to be looked up again after it.
  std::optional<std::size_t> callWith(const std::string& text) const {
    const auto& calls = view_->pendingPageCalls();
    for (std::size_t index = 0; index < calls.size(); ++index)
      if (calls[index].call.body.find(text) != std::string::npos) return index;
    return std::nullopt;
  }
  std::size_t countWith(const std::string& text) const {
    std::size_t count = 0;
    for (const auto& pending : view_->pendingPageCalls())
      if (pending.call.body.find(text) != std::string::npos) ++count;
    return count;
  }
  // Throws when nothing matches, which ends the test, so callers usually assert the count first.
  // The result refers into the pending list and must be read before the call is answered.
  const PageFunctionCall& pendingCall(const std::string& text) const {
    return view_->pendingPageCalls().at(callWith(text).value()).call;
  }
  // Answers the oldest matching call and leaves newer ones pending, so repeated answers with the
  // same text work through the calls in the order they were sent. The value true stands for
  // acceptance; tests pass false or 1 to provoke a refusal.
  void answer(const std::string& text, const json& value) {
    auto index = callWith(text);
    ASSERT_TRUE(index) << "no page call with " << text;
    view_->answerPageCallForTesting(*index, value);
  }

  // Wraps an action in the envelope the host checks: protocol version, nonce, sequence number and
  // context epoch. The nonce is read from the current host, so a message must be built after
  // make() and does not fit a later host.
  std::string message(std::int64_t seq, std::string action = "PAUSE", json payload = json::object(),
                      std::int64_t epoch = 1) {
    return json{{"protocol_version", 1},
                {"nonce", host_->nonceForTesting()},
                {"seq", seq},
                {"context_epoch", epoch},
                {"action", std::move(action)},
                {"payload", std::move(payload)}}
        .dump();
  }
  // Asserts only that the view still has an "audio" handler to deliver to. A message the host then
  // ignores passes here as well, so tests look at the owner's commands to see whether it was
  // admitted.
  void post(const std::string& text) { ASSERT_TRUE(view_->postMessageForTesting("audio", text)); }

  // Members are destroyed in reverse order, so the order here matters: the host goes while the
  // executor, factory and mount it uses still exist. The owner is declared after the host and goes
  // first, and the host was given only a weakPtr() to it.
  ManualExecutor executor_;
  FakeWebViewFactory factory_;
  std::shared_ptr<FakePaneSurface> surface_ = std::make_shared<FakePaneSurface>();
  std::shared_ptr<FakeAudioPanelMount> mount_ = std::make_shared<FakeAudioPanelMount>(surface_);
  std::unique_ptr<AudioPanelHost> host_;
  FakeWebView* view_ = nullptr;
  FakeAudioPanelOwner owner_;
};

// Looks at the host straight after construction. Everything the view needs is configured by then,
// but nothing is loaded until show() is called.
TEST_F(AudioPanelHostTest, BuildsItsViewInThePrivateWorld) {
  make();
  EXPECT_EQ(view_->contentWorldName(), "NorvaleJPAudio");
  EXPECT_EQ(view_->messageHandlerNames(), std::vector<std::string>{"audio"});
  ASSERT_EQ(view_->userScripts().size(), 1u);
  EXPECT_EQ(view_->userScripts()[0].time, UserScriptInjectionTime::documentEnd);
  ASSERT_EQ(view_->configuration().schemes.size(), 1u);
  EXPECT_EQ(view_->configuration().schemes[0].scheme, "norvale-jp-audio");
  EXPECT_EQ(view_->configuration().compositing, WebViewCompositing::withoutGPU);
  EXPECT_EQ(surface_->alpha(), 0);  // concealed until the page has painted
  EXPECT_TRUE(view_->loadedURLs().empty());
}

TEST_F(AudioPanelHostTest, TheSchemeServesOnlyThePageAndItsStyleSheet) {
  files::TemporaryDirectoryForTesting folder;
  // Each file contains its own name, so comparing the served bytes shows which file was read. The
  // script and the extra page exist on disk too, so their refusal below cannot come from a missing
  // file.
  for (const char* name : {"index.html", "audio.css", "audio.js", "other.html"})
    std::ofstream(folder.path() / name) << name;
  AudioPanelScheme scheme(folder.path());
  auto page = scheme.start({"norvale-jp-audio://bundle/index.html"});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mimeType, "text/html");
  EXPECT_EQ(std::string(page->bytes.begin(), page->bytes.end()), "index.html");
  auto css = scheme.start({"norvale-jp-audio://bundle/audio.css"});
  ASSERT_TRUE(css);
  EXPECT_EQ(css->mimeType, "text/css");
  // The address has to match exactly. Besides the two files that are not served, this tries a
  // query, a parent-directory step and a port, each added to an address that is otherwise served.
  for (const char* url :
       {"norvale-jp-audio://bundle/audio.js", "norvale-jp-audio://bundle/other.html",
        "norvale-jp-audio://bundle/index.html?a", "norvale-jp-audio://bundle/../index.html",
        "norvale-jp-audio://bundle:1/audio.css"})
    EXPECT_FALSE(scheme.start({url})) << url;
  // The style sheet was served a moment ago, so a refusal now shows that the file is read for each
  // request and not kept from the first one.
  std::filesystem::remove(folder.path() / "audio.css");
  EXPECT_FALSE(scheme.start({"norvale-jp-audio://bundle/audio.css"}));
}

// With an empty folder the constructor itself throws, so a caller never holds a host whose page
// script is absent. The folder comes in as the second argument, where make() passes nullopt and
// sets packagedRoot instead.
TEST_F(AudioPanelHostTest, AMissingScriptMeansNoHost) {
  files::TemporaryDirectoryForTesting empty;
  AudioPanelHostEnvironment environment;
  environment.webViews = &factory_;
  environment.executor = &executor_;
  environment.surfaceFor = [this](WebView&) { return surface_; };
  EXPECT_ANY_THROW(AudioPanelHost(std::move(environment), empty.path(), AudioPanelTab::transcript,
                                  AudioPanelMode::recordingDetails));
}

TEST_F(AudioPanelHostTest, AllowsExactlyOneTopFrameLoadOfThePage) {
  make();
  host_->show(false);
  EXPECT_EQ(view_->loadedURLs(), std::vector<std::string>{kPanelPage});
  // The three refusals come before the permitted request on purpose: a subframe, an unknown frame
  // and another bundled file must not use up the single navigation the page is allowed.
  EXPECT_EQ(view_->requestNavigationForTesting({kPanelPage, NavigationFrame::sub}),
            NavigationDecision::refuse);
  EXPECT_EQ(view_->requestNavigationForTesting({kPanelPage, NavigationFrame::unknown}),
            NavigationDecision::refuse);
  EXPECT_EQ(view_->requestNavigationForTesting(
                {"norvale-jp-audio://bundle/audio.css", NavigationFrame::main}),
            NavigationDecision::refuse);
  EXPECT_EQ(view_->requestNavigationForTesting({kPanelPage, NavigationFrame::main}),
            NavigationDecision::allow);
  view_->commitLoadForTesting(kPanelPage);
  view_->finishLoadForTesting();
  // The same request that was allowed before the load is refused after it, so the page cannot
  // reload itself. Refusing a navigation is not a failure, and the owner hears nothing of it.
  EXPECT_EQ(view_->requestNavigationForTesting({kPanelPage, NavigationFrame::main}),
            NavigationDecision::refuse);
  EXPECT_TRUE(owner_.failures.empty());
}

TEST_F(AudioPanelHostTest, BootstrapCarriesTheLatestStateAndThePresentation) {
  make(AudioPanelTab::audio, AudioPanelMode::recordingDetails);
  // Both states arrive before the page has loaded, so they collapse into one bootstrap. It carries
  // epoch 2, the newer state, but revision 1: a state replaced before it was sent uses up no
  // revision.
  host_->publish(panelState(1));
  host_->publish(panelState(2));
  EXPECT_TRUE(view_->pendingPageCalls().empty());  // nothing before the page loaded
  load();
  ASSERT_EQ(countWith(kBootstrapCall), 1u);
  // This reference points into the pending call, so the checks on it come before the bootstrap is
  // answered.
  const json& value = pendingCall(kBootstrapCall).arguments["value"];
  EXPECT_EQ(value["nonce"], host_->nonceForTesting());
  EXPECT_EQ(value["state"]["epoch"], 2);
  EXPECT_EQ(value["revision"], 1);
  EXPECT_EQ(value["presentation"],
            json({{"tab", "audio"}, {"mode", "recording-details"}, {"revision", 1}}));
  EXPECT_EQ(host_->stage(), AudioPanelStartup::Stage::bootstrap);
  answer(kBootstrapCall, true);
  EXPECT_EQ(host_->stage(), AudioPanelStartup::Stage::ready);
  // The owner is told of a rendering twice during startup: once when the page accepts the
  // bootstrap, while the panel is still concealed, and again when the settle answer reveals it.
  EXPECT_EQ(owner_.rendered, 1);
  EXPECT_FALSE(host_->isPresented());
  answer(kSettleCall, true);
  EXPECT_TRUE(host_->isPresented());
  EXPECT_EQ(surface_->alpha(), 1);
  EXPECT_EQ(owner_.rendered, 2);
  // The watchdog was stopped by the reveal.
  executor_.advance(20s);
  EXPECT_TRUE(owner_.failures.empty());
}

TEST_F(AudioPanelHostTest, AStateOvertakingTheBootstrapIsSentAndReportedOnItsOwnAnswer) {
  make();
  host_->publish(panelState(1));
  load();
  // With the page loaded but the bootstrap unanswered, each new state goes out at once, giving two
  // receive calls. The bootstrap's answer then confirms a state that is no longer the newest, so
  // it is not reported as rendered.
  host_->publish(panelState(1, true, "STARTING"));
  host_->publish(panelState(1, true, "RECORDING"));
  ASSERT_EQ(countWith(kReceiveCall), 2u);
  answer(kBootstrapCall, true);
  EXPECT_EQ(owner_.rendered, 0);
  // The bootstrap's answer sends the newest state once more.
  ASSERT_EQ(countWith(kReceiveCall), 3u);
  answer(kReceiveCall, true);
  answer(kReceiveCall, true);
  EXPECT_EQ(owner_.rendered, 0);
  // Of the three receive calls, the first two answers leave the count of renderings at 0. Only the
  // last call, the one sent after the bootstrap was answered, brings it to 1.
  answer(kReceiveCall, true);
  EXPECT_EQ(owner_.rendered, 1);
}

// A state equal to the last one published makes no call, so the owner may publish as often as it
// likes. Changing just the epoch is enough to send the state again.
TEST_F(AudioPanelHostTest, UnchangedStatesAreNotSentAgain) {
  presentPanel();
  host_->publish(panelState(1));
  EXPECT_EQ(countWith(kReceiveCall), 0u);
  host_->publish(panelState(2));
  EXPECT_EQ(countWith(kReceiveCall), 1u);
}

// Each case brings a fresh host to one failure. The owner must then have exactly one code and one
// close, and the host must have stopped.
TEST_F(AudioPanelHostTest, EachFailureIsReportedOnceWithItsCode) {
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* code;
  };
  std::vector<Case> cases = {
      {"bootstrap answered false",
       [this] {
         host_->publish(panelState(1));
         load();
         answer(kBootstrapCall, false);
       },
       "AUDIO_BOOTSTRAP_REJECTED"},
      {"bootstrap answered 1",
       [this] {
         // The answer has to be the boolean true. The number 1 is refused just as false is,
         // although it would count as true in the page's own language.
         host_->publish(panelState(1));
         load();
         answer(kBootstrapCall, 1);
       },
       "AUDIO_BOOTSTRAP_REJECTED"},
      {"later state answered false",
       [this] {
         host_->publish(panelState(1));
         load();
         answer(kBootstrapCall, true);
         host_->publish(panelState(2));
         answer(kReceiveCall, false);
       },
       "AUDIO_STATE_REJECTED"},
      {"epoch going back",
       [this] {
         // The page has not been loaded in this case: the host compares epochs when a state is
         // published and fails at once, without waiting for the page to object.
         host_->publish(panelState(5));
         host_->publish(panelState(4));
       },
       "AUDIO_STATE_REJECTED"},
      {"a state with a key too many",
       [this] {
         // The set of keys is closed. One unknown key fails the whole state, so a field added to
         // the published state also has to be made known to the host's check.
         json state = panelState(1);
         state["draftRevision"] = 1;
         host_->publish(state);
       },
       "AUDIO_STATE_REJECTED"},
      {"a state over 2 MiB",
       [this] {
         // The texts alone exceed the limit: 1,000,000 for the candidate, 100,000 for the partial
         // line, 10 rows of 100,000 and 1,000 assets of 300 make 2,400,000 bytes, against
         // 2,097,152 in 2 MiB.
         json state = panelState(1);
         state["candidate"] = {{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                               {"text", std::string(1000000, 'a')},
                               {"canApply", true}};
         state["partialText"] = std::string(100000, 'b');
         for (int i = 0; i < 10; ++i) {
           char id[37];
           // The fixed part is 24 characters and the hexadecimal number fills 12, so with the
           // terminating zero the 37 bytes are exactly used. Row 9 ends in 000000000009. The
           // assets below use 8000 in the fourth group, which keeps their ids apart from those of
           // the rows.
           std::snprintf(id, sizeof id, "00000000-0000-4000-9000-%012x", i);
           state["transcript"].push_back({{"id", id},
                                          {"source", "MIC"},
                                          {"text", std::string(100000, 't')},
                                          {"startMs", 0},
                                          {"endMs", 0}});
         }
         for (int i = 0; i < 1000; ++i) {
           char id[37];
           std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", i);
           state["assets"].push_back({{"id", id},
                                      {"label", std::string(200, 'l')},
                                      {"expiresAt", std::string(100, 'e')},
                                      {"canPlay", true}});
         }
         host_->publish(state);
       },
       "AUDIO_STATE_REJECTED"},
      {"the page never loads",
       [this] {
         // The view is never asked to commit or finish anything, so the host is still waiting for
         // its navigation when the 15 seconds run out.
         host_->show(false);
         executor_.advance(15s);
       },
       "AUDIO_NAVIGATION_TIMEOUT"},
      {"the page loads but never presents",
       [this] {
         view_->setSizeForTesting({0, 0});  // the gate cannot check a view without a size
         host_->publish(panelState(1));
         load();
         answer(kBootstrapCall, true);
         executor_.advance(15s);
       },
       "AUDIO_BOOTSTRAP_TIMEOUT"},
      {"a navigation failure",
       [this] {
         host_->show(false);
         view_->failLoadForTesting({kPanelPage, "gone"});
       },
       "AUDIO_NAVIGATION_FAILED"},
      {"a commit of another URL",
       [this] {
         // The style sheet is an address the scheme does serve, but as the document of the main
         // frame it is wrong, so committing it counts as a failed navigation.
         host_->show(false);
         view_->commitLoadForTesting("norvale-jp-audio://bundle/audio.css");
       },
       "AUDIO_NAVIGATION_FAILED"},
      {"the web process ends",
       [this] {
         // This builds a second host, replacing the one made by the loop. The single close
         // expected afterwards also shows that destroying a running host does not count as a close
         // with the owner.
         presentPanel();
         view_->terminateWebProcessForTesting();
       },
       "AUDIO_PROCESS_TERMINATED"},
      {"the gate's check fails",
       [this] {
         host_->publish(panelState(1));
         load();
         answer(kBootstrapCall, true);
         answer(kSettleCall, false);
       },
       "AUDIO_STATE_REJECTED"},
  };
  for (const Case& c : cases) {
    // The owner outlives the hosts of the earlier cases, so its counts start again for each case.
    owner_.failures.clear();
    owner_.closes = 0;
    make();
    c.act();
    EXPECT_EQ(owner_.failures, std::vector<std::string>{c.code}) << c.name;
    EXPECT_EQ(owner_.closes, 1) << c.name;
    EXPECT_TRUE(host_->stopped()) << c.name;
    // Anything after the first failure reports nothing more.
    view_->terminateWebProcessForTesting();
    executor_.advance(20s);
    // Epoch 9 is above every epoch used in the cases, so this state would be acceptable to a
    // running host. The silence comes from the host having stopped.
    host_->publish(panelState(9));
    EXPECT_EQ(owner_.failures.size(), 1u) << c.name;
    host_.reset();
  }
}

TEST_F(AudioPanelHostTest, AdmitsOnlyCurrentWellFormedCommandsOfItsOwnPage) {
  presentPanel();
  post(message(1, "START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}}));
  ASSERT_EQ(owner_.commands.size(), 1u);
  EXPECT_EQ(owner_.commands[0],
            (AudioCommand{1, "START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}}}));

  // Each of these three messages is wrong in one respect while the rest would pass: a foreign
  // epoch with a new sequence number, a used sequence number with the right epoch, and a foreign
  // nonce with both in order.
  post(message(2, "END", json::object(), 2));  // another epoch
  post(message(1, "END"));                     // replayed seq
  post(json{{"protocol_version", 1},
            {"nonce", std::string(64, 'a')},
            {"seq", 3},
            {"context_epoch", 1},
            {"action", "END"},
            {"payload", json::object()}}
           .dump());
  EXPECT_EQ(owner_.commands.size(), 1u);
}

TEST_F(AudioPanelHostTest, BeforeTheRevealOnlyTheTemplateListPasses) {
  make();
  host_->publish(panelState(1));
  load();
  answer(kBootstrapCall, true);
  ASSERT_FALSE(host_->isPresented());
  // The page is bootstrapped but not yet visible, so commands that act for the user are dropped.
  // The presentation request names the current revision and would pass after the reveal; the
  // revision staying at 1 shows that it was ignored.
  post(message(1, "START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}}));
  post(message(2, "SET_PRESENTATION", {{"mode", "summary"}, {"presentationRevision", 1}}));
  post(message(3, "LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", nullptr}}));
  ASSERT_EQ(owner_.commands.size(), 1u);
  EXPECT_EQ(owner_.commands[0].action, "LOAD_SUMMARY_TEMPLATES");
  EXPECT_EQ(host_->presentationRevision(), 1);
}

TEST_F(AudioPanelHostTest, MessagesWhileObscuredOrClosedAreDropped) {
  presentPanel();
  host_->setSettingsObscured(true);
  EXPECT_FALSE(view_->visible());
  // Sequence number 1 is lost while the settings cover the panel and is not delivered later.
  // Number 2, sent once the panel is uncovered, is admitted without it.
  post(message(1, "END"));
  host_->setSettingsObscured(false);
  post(message(2, "END"));
  EXPECT_EQ(owner_.commands.size(), 1u);
  host_->close();
  host_->close();
  EXPECT_EQ(owner_.closes, 1);
  // Closing removes the message handler, so delivery itself fails here. post() asserts delivery,
  // which is why the view is called directly.
  EXPECT_FALSE(view_->postMessageForTesting("audio", message(3, "END")));
}

TEST_F(AudioPanelHostTest, ThePagesPresentationRequestIsTakenOnlyFromTheCurrentOne) {
  json withTemplates = panelState(1);
  withTemplates["templates"] = {
      {"revision", 0},     {"selectionRevision", 0}, {"loading", false},       {"status", ""},
      {"query", ""},       {"category", nullptr},    {"items", json::array()}, {"hasMore", false},
      {"detail", nullptr}, {"selection", nullptr}};
  presentPanel();
  // The revision is right, but the published state has no templates entry, so the mode is refused.
  // The same request succeeds at the end of the test, once a state with that entry has been
  // published.
  post(message(1, "SET_PRESENTATION", {{"mode", "templates"}, {"presentationRevision", 1}}));
  // Revision 2 does not exist yet, as the host is at 1. A request has to name the presentation the
  // page is showing now, neither an older nor a later one; the next message does, and moves the
  // host to 2.
  post(message(2, "SET_PRESENTATION", {{"mode", "summary"}, {"presentationRevision", 2}}));
  EXPECT_EQ(host_->presentationRevision(), 1);
  post(message(3, "SET_PRESENTATION", {{"mode", "summary"}, {"presentationRevision", 1}}));
  EXPECT_EQ(host_->presentationRevision(), 2);
  EXPECT_EQ(host_->presentationMode(), AudioPanelMode::summary);
  EXPECT_EQ(host_->presentationTab(), AudioPanelTab::summary);
  EXPECT_FALSE(host_->isPresented());  // the sheet is a new layout
  ASSERT_EQ(countWith(kPresentCall), 1u);
  EXPECT_EQ(pendingCall(kPresentCall).arguments["resetVisual"], true);
  EXPECT_EQ(pendingCall(kPresentCall).arguments["value"]["presentation"],
            json({{"tab", "summary"}, {"mode", "summary"}, {"revision", 2}}));
  answer(kPresentCall, true);
  answer(kSettleCall, true);
  EXPECT_TRUE(host_->isPresented());
  // The host deals with presentation requests itself, so neither the refused nor the accepted ones
  // reach the owner as commands.
  EXPECT_TRUE(owner_.commands.empty());

  host_->publish(withTemplates);
  answer(kReceiveCall, true);
  post(message(4, "SET_PRESENTATION", {{"mode", "templates"}, {"presentationRevision", 2}}));
  EXPECT_EQ(host_->presentationMode(), AudioPanelMode::templates);
  EXPECT_TRUE(host_->isPresented());  // one sheet to another keeps it visible
}

TEST_F(AudioPanelHostTest, PresentationAnswersCountOnlyForTheCurrentPresentation) {
  presentPanel();
  // Starting from revision 1, these three calls make revisions 2, 3 and 4, but just one page call
  // is outstanding at a time. Its answer releases revision 4 directly, and 3 is never sent. The
  // answer 1 is a refusal, yet it is ignored for the superseded call and fails the panel for the
  // current one.
  host_->present(AudioPanelTab::audio, AudioPanelMode::recordingDetails);
  host_->present(AudioPanelTab::summary, AudioPanelMode::recordingDetails);
  host_->present(AudioPanelTab::transcript, AudioPanelMode::recordingDetails);
  EXPECT_TRUE(host_->isPresented());  // tabs of one card keep it visible
  ASSERT_EQ(countWith(kPresentCall), 1u);
  answer(kPresentCall, 1);  // superseded: only the newest goes out
  EXPECT_TRUE(owner_.failures.empty());
  ASSERT_EQ(countWith(kPresentCall), 1u);
  EXPECT_EQ(pendingCall(kPresentCall).arguments["value"]["presentation"]["revision"], 4);
  answer(kPresentCall, 1);
  EXPECT_EQ(owner_.failures, std::vector<std::string>{"AUDIO_STATE_REJECTED"});
}

TEST_F(AudioPanelHostTest, ARepeatedTemplateDeliveryIsAcknowledgedOnlyForTheShownEditor) {
  constexpr char kScope[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  constexpr char kDraft[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const TemplateDraftRecord record(TemplateDraftScope("http://127.0.0.1:4317", kScope, kScope),
                                   *crypto::UUID::parse(kDraft),
                                   TemplateDraftFields::blank(*crypto::UUID::parse(kScope)));
  // A real coordinator supplies the editor's snapshot, with an offline host in place of its page.
  // The generation read from it below is what an acknowledgement must match, together with the
  // draft id.
  TemplateEditorCoordinator editor(executor_, record, true,
                                   std::make_unique<OfflineTemplateEditorHostForTesting>());
  json state = panelState(1);
  state["templateEditor"] = editor.snapshot();
  state["templateOperation"] = nullptr;
  state["templateDeleteConfirmation"] = nullptr;
  state["templateDraftInventory"] = json::array();
  const std::string generation = editor.generation().lowercaseString();

  // The arrange step changes the panel after it is presented. The generation and draft are what
  // the caller then claims to be editing, and sent tells whether the host should repeat the state
  // for them.
  struct Case {
    const char* name;
    std::function<void(AudioPanelHost&, json&)> arrange;
    std::string generation;
    std::string draft;
    bool sent;
  };
  const auto inEditor = [](AudioPanelHost& host, json&) {
    host.present(AudioPanelTab::summary, AudioPanelMode::templateEditor);
  };
  const std::vector<Case> cases{
      {"the shown editor", inEditor, generation, kDraft, true},
      {"another generation", inEditor, crypto::UUID::random().lowercaseString(), kDraft, false},
      {"another draft", inEditor, generation, kScope, false},
      {"the catalogue shown",
       [](AudioPanelHost& host, json&) {
         host.present(AudioPanelTab::summary, AudioPanelMode::templates);
       },
       generation, kDraft, false},
      {"covered by settings",
       [&](AudioPanelHost& host, json& s) {
         inEditor(host, s);
         host.setSettingsObscured(true);
       },
       generation, kDraft, false},
      {"an inactive panel",
       [&](AudioPanelHost& host, json& s) {
         inEditor(host, s);
         // Turning the panel inactive also empties the two preferences, matching what panelState()
         // gives for an inactive state.
         s["active"] = false;
         s["preferredSources"] = json::array();
         s["preferredRetention"] = nullptr;
         host.publish(s);
       },
       generation, kDraft, false},
      {"closed",
       [&](AudioPanelHost& host, json& s) {
         inEditor(host, s);
         host.close();
       },
       generation, kDraft, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json shown = state;
    ASSERT_NO_FATAL_FAILURE(presentPanel(shown));
    c.arrange(*host_, shown);
    // Answering one call can bring out another, such as the settle call after a presentation, so
    // this answers the oldest until none is left. The limit of 20 keeps a host that goes on
    // calling from hanging the test.
    for (int settle = 0; settle < 20 && !view_->pendingPageCalls().empty(); ++settle)
      view_->answerPageCallForTesting(0, true);
    const std::size_t before = countWith(kReceiveCall);
    EXPECT_EQ(host_->reacknowledgeTemplateEditor(c.generation, c.draft), c.sent);
    EXPECT_EQ(countWith(kReceiveCall), before + (c.sent ? 1u : 0u));
    // The state sent is the one the page already has. The acknowledgement goes round the check
    // that normally holds back unchanged states, and the end of this test shows that check still
    // working for publish().
    if (c.sent) EXPECT_EQ(pendingCall(kReceiveCall).arguments["value"]["state"], shown);
    EXPECT_TRUE(owner_.failures.empty());
  }
  // Published again unchanged, the editor's state makes no page call.
  ASSERT_NO_FATAL_FAILURE(presentPanel(state));
  const std::size_t sent = view_->pendingPageCalls().size();
  host_->publish(state);
  EXPECT_EQ(view_->pendingPageCalls().size(), sent);
}

TEST_F(AudioPanelHostTest, TheModalModesShowTheSummaryTab) {
  make();
  host_->present(AudioPanelTab::audio, AudioPanelMode::summary);
  EXPECT_EQ(host_->presentationTab(), AudioPanelTab::summary);
}

TEST_F(AudioPanelHostTest, TheClockGoesForwardOnlyWhileRecordingInTheCard) {
  presentPanel(panelState(1, true, "RECORDING", 10));
  // The state already shows 10 seconds, so a tick of 10 tells the page nothing new and is held
  // back. The tick of 11 goes out, and its repetition after it does not.
  host_->publishRecordingClock(1, "RECORDING", 10);
  EXPECT_EQ(countWith(kClockCall), 0u);
  host_->publishRecordingClock(1, "RECORDING", 11);
  ASSERT_EQ(countWith(kClockCall), 1u);
  EXPECT_EQ(pendingCall(kClockCall).arguments["value"], json({{"nonce", host_->nonceForTesting()},
                                                              {"epoch", 1},
                                                              {"revision", 1},
                                                              {"presentationRevision", 1},
                                                              {"elapsedSeconds", 11}}));
  host_->publishRecordingClock(1, "RECORDING", 11);
  host_->publishRecordingClock(2, "RECORDING", 12);  // another epoch
  host_->publishRecordingClock(1, "PAUSED", 12);     // another state
  EXPECT_EQ(countWith(kClockCall), 1u);

  host_->publish(panelState(1, true, "PAUSED", 12));
  // This tick agrees with the published state in epoch and capture state and is later than its
  // time, but the clock does not run while the recording is paused.
  host_->publishRecordingClock(1, "PAUSED", 13);
  EXPECT_EQ(countWith(kClockCall), 1u);
  host_->publish(panelState(1, true, "RECORDING", 12));
  host_->publishRecordingClock(1, "RECORDING", 13);  // the page has not confirmed yet
  EXPECT_EQ(countWith(kClockCall), 1u);
  while (callWith(kReceiveCall)) answer(kReceiveCall, true);
  // The same tick that was held back a moment ago goes out once the page has confirmed the state.
  // The clock calls are never answered in this test, so the count is a running total.
  host_->publishRecordingClock(1, "RECORDING", 13);
  EXPECT_EQ(countWith(kClockCall), 2u);

  host_->present(AudioPanelTab::summary, AudioPanelMode::summary);
  answer(kPresentCall, true);
  answer(kSettleCall, true);
  // The sheet has been revealed by now, so it is the mode and not a pending layout that holds this
  // tick back.
  host_->publishRecordingClock(1, "RECORDING", 20);
  EXPECT_EQ(countWith(kClockCall), 2u);
}

// Each case ends the dismissal in a different way, and the completion has to run exactly once. The
// first callback runs inside the request itself, the second only when the dismissal ends.
TEST_F(AudioPanelHostTest, DismissalCompletesOnceWhicheverEndsItFirst) {
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  std::vector<Case> cases = {
      {"the page answers", [this] { answer(kDismissCall, true); }},
      {"the page fails",
       [this] { view_->failPageCallForTesting(callWith(kDismissCall).value(), "gone"); }},
      {"the page never answers", [this] { executor_.advance(500ms); }},
      {"the settings window covers it", [this] { host_->setSettingsObscured(true); }},
  };
  for (const Case& c : cases) {
    presentPanel();
    int begun = 0;
    int completed = 0;
    host_->dismissRecordingDetails([&] { ++begun; }, [&] { ++completed; });
    EXPECT_EQ(begun, 1) << c.name;
    EXPECT_EQ(completed, 0) << c.name;
    EXPECT_TRUE(host_->isDismissingRecordingDetails()) << c.name;
    // A second request while one runs does nothing at all.
    int second = 0;
    host_->dismissRecordingDetails([&] { ++second; }, [&] { ++second; });
    EXPECT_EQ(second, 0) << c.name;
    // The page's messages are dropped meanwhile.
    post(message(1, "END"));
    EXPECT_TRUE(owner_.commands.empty()) << c.name;
    c.end();
    EXPECT_EQ(completed, 1) << c.name;
    // One second goes past the 500 ms limit on the page's answer, and a late answer is then given
    // if the call is still pending. Neither may run the completion a second time.
    executor_.advance(1s);
    if (auto late = callWith(kDismissCall)) view_->answerPageCallForTesting(*late, true);
    EXPECT_EQ(completed, 1) << c.name;
    EXPECT_FALSE(host_->isDismissingRecordingDetails()) << c.name;
    host_.reset();
  }
}

TEST_F(AudioPanelHostTest, DismissalCompletesAtOnceWhenThePageCannotAnimate) {
  presentPanel();
  // Without a visible window there is no animation to wait for: both callbacks run before the
  // request returns and the page is not called. A caller must therefore be ready for its
  // completion to run inside the call.
  surface_->setWindowForTesting(0);  // no visible window
  int begun = 0;
  int completed = 0;
  host_->dismissRecordingDetails([&] { ++begun; }, [&] { ++completed; });
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(countWith(kDismissCall), 0u);

  // A panel in another mode has no card to dismiss. The first callback is skipped, but the
  // completion still runs, so a caller waiting for it is not left hanging.
  make(AudioPanelTab::summary, AudioPanelMode::summary);
  begun = completed = 0;
  host_->dismissRecordingDetails([&] { ++begun; }, [&] { ++completed; });
  EXPECT_EQ(begun, 0);
  EXPECT_EQ(completed, 1);
}

TEST_F(AudioPanelHostTest, APresentationOrAnotherRecordingAbandonsTheDismissal) {
  presentPanel();
  int completed = 0;
  host_->dismissRecordingDetails(nullptr, [&] { ++completed; });
  // Presenting the card again calls off its dismissal and asks the page to reveal it. Moving to
  // the templates sheet, further down, cancels with reveal false, as the card is not to come back.
  host_->present(AudioPanelTab::transcript, AudioPanelMode::recordingDetails);
  ASSERT_TRUE(callWith(kCancelDismissCall));
  EXPECT_EQ(pendingCall(kCancelDismissCall).arguments["reveal"], true);
  // Searches return the oldest match, so this first cancel has to be answered before the second
  // one can be looked up.
  answer(kCancelDismissCall, true);

  host_->dismissRecordingDetails(nullptr, [&] { ++completed; });
  host_->present(AudioPanelTab::summary, AudioPanelMode::templates);
  EXPECT_EQ(pendingCall(kCancelDismissCall).arguments["reveal"], false);
  // This passes the 500 ms limit, which would complete a dismissal still running. An abandoned one
  // has no timer left that could run the completion.
  executor_.advance(1s);
  EXPECT_EQ(completed, 0);
  host_.reset();

  presentPanel();
  host_->dismissRecordingDetails(nullptr, [&] { ++completed; });
  // A new epoch while the card is being dismissed closes the panel instead of showing the new
  // state in it. This is an ordinary close: the owner hears of it once, with no failure and no
  // completion.
  host_->publish(panelState(2));
  EXPECT_TRUE(host_->closed());
  EXPECT_EQ(owner_.closes, 1);
  EXPECT_EQ(completed, 0);
  EXPECT_TRUE(owner_.failures.empty());
}

// --- placement in the window ---

using Layout = AudioPanelMount::Layout;

TEST_F(AudioPanelHostTest, DocksTheCardAndShowsTheSheetOnItsBackdropOnceItPainted) {
  presentPanel();
  EXPECT_EQ(mount_->layout(), Layout::docked);
  // A tab of the same card keeps it where it is.
  host_->present(AudioPanelTab::audio, AudioPanelMode::recordingDetails);
  EXPECT_EQ(mount_->mounts, 1);

  // The layout changes at once, while the backdrop waits until the new sheet is revealed. Going
  // back to the card, further down, takes the backdrop away without waiting for the page.
  host_->present(AudioPanelTab::summary, AudioPanelMode::templates);
  EXPECT_EQ(mount_->layout(), Layout::sheet);
  EXPECT_FALSE(mount_->backdropShown) << "dimmed before the sheet painted";
  answer(kPresentCall, true);
  // The card tab's presentation answered late, then the sheet's.
  if (callWith(kPresentCall)) answer(kPresentCall, true);
  answer(kSettleCall, true);
  EXPECT_TRUE(host_->isPresented());
  EXPECT_TRUE(mount_->backdropShown);

  host_->present(AudioPanelTab::transcript, AudioPanelMode::recordingDetails);
  EXPECT_EQ(mount_->layout(), Layout::docked);
  EXPECT_FALSE(mount_->backdropShown);

  // Covering the panel hides the mount but keeps it in the window, so it can be shown again as it
  // was; closing takes it out.
  host_->setSettingsObscured(true);
  EXPECT_TRUE(mount_->hidden);
  host_->setSettingsObscured(false);
  EXPECT_FALSE(mount_->hidden);

  host_->close();
  EXPECT_FALSE(mount_->mounted());
}

TEST_F(AudioPanelHostTest, AModalPanelIsMountedAsASheetFromTheStart) {
  make(AudioPanelTab::transcript, AudioPanelMode::summary);
  host_->show(false);
  EXPECT_EQ(mount_->layout(), Layout::sheet);
  EXPECT_FALSE(mount_->backdropShown);
}

TEST_F(AudioPanelHostTest, APressOutsideTheDockedCardAsksToCloseUnlessSomethingElseOwnsTheWindow) {
  struct Case {
    const char* name;
    bool outside;
    bool sheet;
    bool obscured;
    bool blocked;
    int expected;
  };
  const Case cases[] = {
      {"outside the card", true, false, false, false, 1},
      {"on the card", false, false, false, false, 0},
      {"while the sheet shows", true, true, false, false, 0},
      {"while the settings cover it", true, false, true, false, 0},
      {"while an alert or sheet is up", true, false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own mount, so its layout and listener start clean. The surface is shared
    // by the cases, so its modal flag has to be cleared before the next panel is presented.
    mount_ = std::make_shared<FakeAudioPanelMount>(surface_);
    surface_->setModalForTesting(false);
    presentPanel();
    owner_.outsideCloseRequests = 0;
    owner_.closeRequests = 0;
    // The presentation is left unanswered, so the press is ignored as soon as the sheet has been
    // asked for, even before it is visible.
    if (c.sheet) host_->present(AudioPanelTab::summary, AudioPanelMode::summary);
    if (c.obscured) host_->setSettingsObscured(true);
    surface_->setModalForTesting(c.blocked);
    ASSERT_NE(mount_->listener(), nullptr);
    mount_->onPointerPress(c.outside);
    EXPECT_EQ(owner_.outsideCloseRequests, c.expected);
    // Presses outside the card and presses on the backdrop reach the owner as two kinds of
    // request. The backdrop's kind must stay at 0 here.
    EXPECT_EQ(owner_.closeRequests, 0);
  }
}

TEST_F(AudioPanelHostTest, ALeftPressOnTheBackdropAsksToClose) {
  make(AudioPanelTab::transcript, AudioPanelMode::summary);
  host_->show(false);
  ASSERT_NE(mount_->listener(), nullptr);
  // The host only passes the wish to close on to its owner. The panel stays open until close() is
  // called, and that also takes its listener off the mount.
  mount_->onBackdropDismiss();
  EXPECT_EQ(owner_.closeRequests, 1);
  host_->close();
  EXPECT_EQ(mount_->listener(), nullptr) << "a closed panel still listens";
}

// A true result from onKeyPress() means the key was swallowed. The docked card lets keys through;
// the sheet swallows them unless its own page has the focus.
TEST_F(AudioPanelHostTest, KeysNeverReachTheWindowBehindTheSheet) {
  presentPanel();
  ASSERT_NE(mount_->listener(), nullptr);
  EXPECT_FALSE(mount_->onKeyPress()) << "the docked card leaves keys to the window";

  host_->present(AudioPanelTab::summary, AudioPanelMode::summary);
  // Before the sheet is revealed the key is swallowed without moving the focus. After the reveal,
  // a key that arrives with the focus elsewhere is also swallowed, but pulls the focus into the
  // sheet, so the count goes up by one.
  const int focusBefore = view_->focusCount();
  EXPECT_TRUE(mount_->onKeyPress()) << "a key before the sheet shows is dropped";
  EXPECT_EQ(view_->focusCount(), focusBefore);
  answer(kPresentCall, true);
  answer(kSettleCall, true);
  ASSERT_TRUE(host_->isPresented());

  mount_->focused = true;
  EXPECT_FALSE(mount_->onKeyPress()) << "the sheet's page takes its own keys";
  mount_->focused = false;
  const int focusShown = view_->focusCount();
  EXPECT_TRUE(mount_->onKeyPress()) << "a key meant for the window behind is dropped";
  EXPECT_EQ(view_->focusCount(), focusShown + 1) << "the focus moves into the sheet";
}

TEST_F(AudioPanelHostTest, ClosingTheWindowClosesThePanelOnce) {
  presentPanel();
  ASSERT_NE(mount_->listener(), nullptr);
  // Closing clears the mount's listener, so the pointer is kept to deliver the notice twice. It
  // stays valid because the host object still exists after the panel has closed.
  AudioPanelMountListener* closing = mount_->listener();
  closing->windowClosing();
  EXPECT_TRUE(host_->closed());
  EXPECT_FALSE(mount_->mounted());
  closing->windowClosing();
  EXPECT_EQ(owner_.closes, 1);
}

// While recording, a state differing only in the clock, the partial line and
// the rows goes as those changes on top of the revision the page holds, at
// most once a second, the latest one winning.
TEST_F(AudioPanelHostTest, LivePartsGoAsChangesAtMostOnceASecond) {
  constexpr char kLiveCall[] = "norvaleAudioLive";
  json state = panelState(1, true, "RECORDING", 10);
  presentPanel(state);
  const int renderedBefore = owner_.rendered;
  state["partialText"] = "話";
  host_->publish(state);
  EXPECT_EQ(countWith(kLiveCall), 0u) << "too soon after the bootstrap";
  executor_.advance(AudioPanelHost::kLiveInterval);
  ASSERT_EQ(countWith(kLiveCall), 1u);
  // The change builds on revision 1, sent with the bootstrap, and makes revision 2. The elapsed
  // time is included although it has not moved, while the rows are left out because they have not
  // changed.
  EXPECT_EQ(pendingCall(kLiveCall).arguments["value"], json({{"nonce", host_->nonceForTesting()},
                                                             {"revision", 2},
                                                             {"base", 1},
                                                             {"epoch", 1},
                                                             {"elapsedSeconds", 10},
                                                             {"partialText", "話"}}));
  answer(kLiveCall, true);
  EXPECT_EQ(owner_.rendered, renderedBefore + 1);

  state["partialText"] = "話して";
  // Two states within one interval become one call. Nothing goes out 1 ms before the interval
  // ends; at its end the later text and 11 seconds are sent, based on revision 2, which the page
  // has just confirmed.
  host_->publish(state);
  state["partialText"] = "話している";
  state["elapsedSeconds"] = 11;
  host_->publish(state);
  executor_.advance(AudioPanelHost::kLiveInterval - 1ms);
  EXPECT_EQ(countWith(kLiveCall), 0u);
  executor_.advance(1ms);
  ASSERT_EQ(countWith(kLiveCall), 1u);
  json live = pendingCall(kLiveCall).arguments["value"];
  EXPECT_EQ(live["partialText"], "話している");
  EXPECT_EQ(live["elapsedSeconds"], 11);
  EXPECT_EQ(live["base"], 2);
  EXPECT_FALSE(live.contains("transcript"));
  answer(kLiveCall, true);

  // A final row waits its turn too, and goes with the partial line as it is
  // then.
  const json row = {{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                    {"source", "MIC"},
                    {"text", "話しています。"},
                    {"startMs", 9000},
                    {"endMs", 9900}};
  state["transcript"].push_back(row);
  state["partialText"] = "";
  host_->publish(state);
  EXPECT_EQ(countWith(kLiveCall), 0u);
  executor_.advance(AudioPanelHost::kLiveInterval);
  ASSERT_EQ(countWith(kLiveCall), 1u);
  live = pendingCall(kLiveCall).arguments["value"];
  // The page held no rows before, so drop and keep are both 0 and the one new row travels in rows.
  // The partial line is sent as an empty string, so the page clears it as the finished row
  // appears.
  EXPECT_EQ(live["transcript"], json({{"drop", 0}, {"keep", 0}, {"rows", {row}}}));
  EXPECT_EQ(live["partialText"], "");
  answer(kLiveCall, true);

  // Anything else sends the whole state, which also carries a waiting
  // partial line: nothing is left to send after it.
  state["partialText"] = "次の";
  host_->publish(state);
  state["captureState"] = "PAUSED";
  host_->publish(state);
  ASSERT_EQ(countWith(kReceiveCall), 1u);
  EXPECT_EQ(pendingCall(kReceiveCall).arguments["value"]["state"], state);
  answer(kReceiveCall, true);
  executor_.advance(1s);
  EXPECT_EQ(countWith(kLiveCall), 0u);
  EXPECT_EQ(countWith(kReceiveCall), 0u);
  EXPECT_TRUE(owner_.failures.empty());
}

// A page that cannot take the changes (it holds another revision) gets the
// whole state once, from the newest push refused.
TEST_F(AudioPanelHostTest, ARefusedLiveChangeSendsTheWholeState) {
  constexpr char kLiveCall[] = "norvaleAudioLive";
  json state = panelState(1, true, "RECORDING", 10);
  presentPanel(state);
  // Lets the interval since the bootstrap run out, so the first change below goes out as soon as
  // it is published and the second has to wait for the next interval.
  executor_.advance(1s);
  state["partialText"] = "話";
  host_->publish(state);
  state["transcript"].push_back({{"id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
                                 {"source", "SYSTEM"},
                                 {"text", "はい。"},
                                 {"startMs", 1000},
                                 {"endMs", 1500}});
  host_->publish(state);
  executor_.advance(AudioPanelHost::kLiveInterval);
  ASSERT_EQ(countWith(kLiveCall), 2u);
  // The two pushes took revisions 2 and 3. Refusing the first does nothing while the second is
  // outstanding; refusing the second sends the whole state as revision 4. Unlike a refused state,
  // a refused live change does not fail the panel.
  answer(kLiveCall, false);
  EXPECT_EQ(countWith(kReceiveCall), 0u) << "a later push is on its way";
  answer(kLiveCall, false);
  ASSERT_EQ(countWith(kReceiveCall), 1u);
  EXPECT_EQ(pendingCall(kReceiveCall).arguments["value"]["state"], state);
  EXPECT_EQ(pendingCall(kReceiveCall).arguments["value"]["revision"], 4);
  answer(kReceiveCall, true);
  EXPECT_TRUE(owner_.failures.empty());
}

// The clock tick carries a change of the live parts waiting for its turn,
// showing the tick's time, in place of a clock call of its own; a change
// made just after a tick waits for the next second. The page changes once a
// second.
TEST_F(AudioPanelHostTest, AWaitingLiveChangeGoesWithTheClockTick) {
  constexpr char kLiveCall[] = "norvaleAudioLive";
  json state = panelState(1, true, "RECORDING", 10);
  presentPanel(state);
  executor_.advance(AudioPanelHost::kLiveInterval);
  host_->publishRecordingClock(1, "RECORDING", 11);
  ASSERT_EQ(countWith(kClockCall), 1u);
  answer(kClockCall, true);

  state["partialText"] = "話";
  // The published state still says 10 seconds although the page already shows 11 from the tick.
  // The change waits a full interval from that tick, and the next tick takes it along 1 ms before
  // its own turn, showing the tick's 12 seconds.
  host_->publish(state);
  executor_.advance(AudioPanelHost::kLiveInterval - 1ms);
  EXPECT_EQ(countWith(kLiveCall), 0u) << "sooner than a second after the tick";
  host_->publishRecordingClock(1, "RECORDING", 12);
  EXPECT_EQ(countWith(kClockCall), 0u);
  ASSERT_EQ(countWith(kLiveCall), 1u);
  json live = pendingCall(kLiveCall).arguments["value"];
  EXPECT_EQ(live["partialText"], "話");
  EXPECT_EQ(live["elapsedSeconds"], 12);
  answer(kLiveCall, true);
  // The turn the change was waiting for comes and goes in this second. Sending it with the tick
  // used that turn up, so the same text is not sent again.
  executor_.advance(1s);
  EXPECT_EQ(countWith(kLiveCall), 0u) << "nothing was left waiting";

  // Nothing waiting: the tick goes alone.
  host_->publishRecordingClock(1, "RECORDING", 13);
  ASSERT_EQ(countWith(kClockCall), 1u);
  EXPECT_EQ(pendingCall(kClockCall).arguments["value"]["elapsedSeconds"], 13);
  answer(kClockCall, true);
  EXPECT_TRUE(owner_.failures.empty());
}

}  // namespace
}  // namespace norvale
