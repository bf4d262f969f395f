/*
 * Drives ShellHost against a fake web view, a fake surface and an executor whose clock moves only
 * when a test advances it. Published states become page calls that wait in the fake view until a
 * test answers, fails or ignores them, so the tests choose the order in which the page seems to
 * react. Results are read from the pending calls, the client's counters, the surface and the
 * projected state. The usual path is make(), publish(), load() and then answers; the anchor tests
 * add a placed view and completions that must run once.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/composition/BoundShellSlotWires.h"
#include "base/async/ManualExecutor.h"
#include "base/bridge/ShellCommand.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "base/json/CanonicalJSON.h"
#include "base/log/Log.h"
#include "features/shell/host/FakeShellHostClient.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/host/ShellOverlayWebView.h"
#include "features/shell/host/ShellScheme.h"
#include "features/shell/host/ShellStatePatch.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"
#include "platform/web/WebViewCompositing.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kPage[] = "norvale-jp-shell://bundle/index.html";
// These bodies are searched for as text among the pending calls. The first push uses the bootstrap
// function and later ones the receive function, which lets a test tell them apart.
constexpr char kBootstrap[] = "return window.norvaleShellBootstrap(value)";
constexpr char kReceive[] = "return window.norvaleShellReceive(value)";
constexpr char kModality[] = "return window.norvaleDocumentModality(value)";

// The temporary stream closes at the end of the statement, so the whole text is on disk before a
// host or scheme reads it.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ShellHostTest : public ::testing::Test {
 protected:
  // May be called again within a test: it puts a new host in place of the old one and points view_
  // at the new view. client_ stays the same, so its counters run on unless the test resets them.
  // wires_ has to be filled in before the call.
  void make(std::optional<SummaryMenuOpeningModality> modality = std::nullopt, bool popup = false) {
    ShellHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.packagedRoot = NORVALE_SHELL_RESOURCES_DIR;
    environment.surfaceFor = [this](WebView&) { return surface_; };
    environment.validatorClock = &executor_.clock();
    // Reads placement_ at the time it is asked, so a test can move the view or take its place away
    // after the host was made.
    environment.placement = [this] { return placement_; };
    environment.wires = wires_;
    host_ = std::make_unique<ShellHost>(std::move(environment), std::nullopt, modality, popup);
    view_ = factory_.lastView();
    host_->setClient(client_);
  }

  // Plays a whole page load in the order the host expects: request, commit, finish. A failed
  // assertion in here ends only this helper, not the test that called it.
  void load() {
    host_->start();
    ASSERT_EQ(view_->requestNavigationForTesting({kPage, NavigationFrame::main}),
              NavigationDecision::allow);
    view_->commitLoadForTesting(kPage);
    view_->finishLoadForTesting();
  }

  // The index of the first pending page call whose body contains `text`.
  std::optional<std::size_t> callWith(const std::string& text) const {
    // Pending calls are searched from the oldest, so with two alike the earlier one is found and
    // answered first.
    const auto& calls = view_->pendingPageCalls();
    for (std::size_t index = 0; index < calls.size(); ++index)
      if (calls[index].call.body.find(text) != std::string::npos) return index;
    return std::nullopt;
  }
  std::size_t countWith(const std::string& text) const {
    // Counts calls still waiting. An answered call has left the list, so a test that wants a total
    // must leave its calls unanswered.
    std::size_t count = 0;
    for (const auto& pending : view_->pendingPageCalls())
      if (pending.call.body.find(text) != std::string::npos) ++count;
    return count;
  }
  void answer(const std::string& text, const json& value) {
    auto index = callWith(text);
    ASSERT_TRUE(index) << "no page call with " << text;
    view_->answerPageCallForTesting(*index, value);
  }

  // The context epoch is fixed at 1, which suits the default listState(). The nonce belongs to the
  // current host, so an envelope has to be built after make().
  std::string envelope(std::int64_t seq, const std::string& action = "CREATE_NOTE",
                       json payload = json::object()) const {
    return json{{"protocol_version", 1},
                {"nonce", host_->nonceForTesting()},
                {"seq", seq},
                {"context_epoch", 1},
                {"action", action},
                {"payload", std::move(payload)}}
        .dump();
  }

  static json listState(int epoch = 1) {
    return {{"screen", "LIST"}, {"view", "MINE"}, {"active", true}, {"contextEpoch", epoch}};
  }

  // Loads, publishes, and lets the page accept the push and the layout.
  void present() {
    make();
    // Published ahead of load(), so that the end of the load has a state to bootstrap with.
    host_->publish(listState(), std::nullopt);
    load();
    // Each answer() also asserts that its call is pending, so this sequence checks in passing that
    // the load sent all three.
    answer(kModality, true);
    answer(kBootstrap, true);
    answer("nativePresentationTicket", true);
  }

  // Declared before host_ and so destroyed after it; the host's environment holds plain pointers
  // to the executor and the factory.
  ManualExecutor executor_;
  FakeWebViewFactory factory_;
  std::shared_ptr<FakePaneSurface> surface_ = std::make_shared<FakePaneSurface>();
  std::unique_ptr<ShellHost> host_;
  FakeWebView* view_ = nullptr;
  std::shared_ptr<FakeShellHostClient> client_ = std::make_shared<FakeShellHostClient>();
  std::optional<ShellViewPlacement> placement_ = ShellViewPlacement{{0, 0}, {1200, 840}};
  ShellSlotWires wires_;
};

// Looks at the host before start(): the view exists and is configured, but its surface is fully
// transparent and takes no hits.
TEST_F(ShellHostTest, BuildsAConcealedPrivatePage) {
  make();
  EXPECT_EQ(view_->contentWorldName(), "NorvaleJPShell");
  EXPECT_EQ(view_->messageHandlerNames(),
            (std::vector<std::string>{"folderFilesText", "shell", "titlebar"}));
  ASSERT_EQ(view_->configuration().schemes.size(), 1u);
  EXPECT_EQ(view_->configuration().schemes[0].scheme, "norvale-jp-shell");
  EXPECT_EQ(view_->configuration().compositing, WebViewCompositing::engineDefault);
  // Searched for by content and not by position, so that other user scripts may stand before or
  // after the shell's own.
  bool shellScript = false;
  for (const auto& script : view_->userScripts())
    if (script.time == UserScriptInjectionTime::documentEnd &&
        script.source.find("norvaleShellBootstrap") != std::string::npos)
      shellScript = true;
  EXPECT_TRUE(shellScript);
  EXPECT_TRUE(view_->transparent());
  EXPECT_EQ(surface_->alpha(), 0);
  EXPECT_FALSE(surface_->hitTesting());
  EXPECT_FALSE(host_->isPresented());
}

// The override root is an empty directory. The constructor has to throw before it asks the factory
// for a view, which the count of 0 shows, even though the packaged root is a good one.
TEST_F(ShellHostTest, AMissingScriptMeansNoHost) {
  files::TemporaryDirectoryForTesting empty;
  ShellHostEnvironment environment;
  environment.webViews = &factory_;
  environment.executor = &executor_;
  environment.packagedRoot = NORVALE_SHELL_RESOURCES_DIR;
  environment.surfaceFor = [this](WebView&) { return surface_; };
  EXPECT_ANY_THROW(ShellHost(environment, empty.path(), std::nullopt, false));
  EXPECT_EQ(factory_.madeCount(), 0);
}

TEST_F(ShellHostTest, AnOverrideRootServesTheFilesAndTheScript) {
  files::TemporaryDirectoryForTesting root;
  writeFile(root.path() / "shell.js", "/* override */");
  writeFile(root.path() / "index.html", "<p>override</p>");
  writeFile(root.path() / "shell.css", "p{}");
  // No packaged root is set, so everything served below can only have come from the override
  // directory.
  ShellHostEnvironment environment;
  environment.webViews = &factory_;
  environment.executor = &executor_;
  environment.surfaceFor = [this](WebView&) { return surface_; };
  ShellHost host(environment, root.path(), std::nullopt, false);
  auto* view = factory_.lastView();
  EXPECT_EQ(view->userScripts().back().source, "/* override */");
  // The handler is called directly, as the web view would for a request, without loading a page.
  auto handler = view->configuration().schemes[0].handler;
  auto page = handler({kPage});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mimeType, "text/html");
  EXPECT_EQ(std::string(page->bytes.begin(), page->bytes.end()), "<p>override</p>");
  auto css = handler({"norvale-jp-shell://bundle/shell.css"});
  ASSERT_TRUE(css);
  EXPECT_EQ(css->mimeType, "text/css");
}

TEST_F(ShellHostTest, TheSchemeServesOnlyThePageAndItsStyleSheet) {
  // Addresses are matched as a whole: a query, a fragment, a parent step, another host, a port or
  // another scheme each refuses. The script is refused as well, since the page gets it as a user
  // script and not by address.
  ShellScheme scheme(NORVALE_SHELL_RESOURCES_DIR);
  for (const char* url :
       {"norvale-jp-shell://bundle/shell.js", "norvale-jp-shell://bundle/index.html?x=1",
        "norvale-jp-shell://bundle/index.html#top", "norvale-jp-shell://bundle/../shell.js",
        "norvale-jp-shell://other/index.html", "norvale-jp-shell://bundle:1/index.html",
        "https://bundle/index.html", ""})
    EXPECT_FALSE(scheme.start({url})) << url;
  files::TemporaryDirectoryForTesting empty;
  EXPECT_FALSE(ShellScheme(empty.path()).start({kPage})) << "a file that cannot be read";
}

// The page may be requested and answered once in the main frame. After the load has finished even
// the same address is refused, so a reload cannot replace a page the host has already talked to.
TEST_F(ShellHostTest, AllowsExactlyOneMainFrameLoadOfThePage) {
  make();
  host_->start();
  EXPECT_EQ(view_->loadedURLs(), std::vector<std::string>{kPage});
  struct Case {
    NavigationAction action;
    NavigationDecision decision;
  };
  // The order matters little among the refusals, but both stages of the one allowed load must pass
  // before it is committed below.
  const Case before[] = {
      {{kPage, NavigationFrame::main, NavigationStage::request}, NavigationDecision::allow},
      {{kPage, NavigationFrame::main, NavigationStage::response}, NavigationDecision::allow},
      {{kPage, NavigationFrame::unknown}, NavigationDecision::refuse},
      {{kPage, NavigationFrame::sub}, NavigationDecision::refuse},
      {{"norvale-jp-shell://bundle/shell.css", NavigationFrame::main}, NavigationDecision::refuse},
      {{"https://example.com/", NavigationFrame::main}, NavigationDecision::refuse},
  };
  for (const auto& test : before)
    EXPECT_EQ(view_->requestNavigationForTesting(test.action), test.decision) << test.action.url;
  view_->commitLoadForTesting(kPage);
  view_->finishLoadForTesting();
  EXPECT_EQ(view_->requestNavigationForTesting({kPage, NavigationFrame::main}),
            NavigationDecision::refuse);
  // Refusing a navigation is ordinary work and leaves the host alive.
  EXPECT_EQ(client_->failures, 0);
}

// Committing another address is fatal. The lost process and the failed load that follow find the
// host already stopped, so the client hears of one failure, not three.
TEST_F(ShellHostTest, ACommitOffThePageFailsTheHostOnce) {
  make();
  host_->start();
  view_->commitLoadForTesting("about:blank");
  EXPECT_EQ(client_->failures, 1);
  EXPECT_FALSE(view_->visible());
  view_->terminateWebProcessForTesting();
  view_->failLoadForTesting({kPage, "x"});
  EXPECT_EQ(client_->failures, 1);
}

TEST_F(ShellHostTest, ALostWebProcessFailsTheHost) {
  present();
  view_->terminateWebProcessForTesting();
  EXPECT_EQ(client_->failures, 1);
  EXPECT_TRUE(host_->stopped());
  // A failed host also drops its state, which closes the guards that read the epoch from it.
  EXPECT_FALSE(host_->projected());
}

// Two states are published before the page is ready, and only the second is sent. Its revision is
// 1, because revisions count pushes and not calls to publish().
TEST_F(ShellHostTest, TheFirstFinishBootstrapsTheLastPublishedStateOnce) {
  make();
  host_->publish(listState(1), std::nullopt);
  host_->publish(listState(2), std::nullopt);
  EXPECT_EQ(countWith(kBootstrap), 0u);
  load();
  ASSERT_EQ(countWith(kBootstrap), 1u);
  const auto& value = view_->pendingPageCalls()[*callWith(kBootstrap)].call.arguments["value"];
  EXPECT_EQ(value["revision"], 1);
  EXPECT_EQ(value["state"]["contextEpoch"], 2);
  EXPECT_EQ(value["nonce"], host_->nonceForTesting());
  // The host was made with neither an opening modality nor the popup flag, so the push carries no
  // presentation name.
  EXPECT_FALSE(value.contains("presentation"));
  view_->finishLoadForTesting();  // a second finish sends nothing by itself
  EXPECT_EQ(countWith(kBootstrap), 1u);
  EXPECT_EQ(countWith(kReceive), 0u);
}

// The rebind tells the page how to carry an opener over to a new epoch. It is dropped on the
// bootstrap, where there is nothing to rebind, and it does not by itself cause a push when the
// state is unchanged.
TEST_F(ShellHostTest, AnUnchangedStateIsNotPushedAndTheRebindRidesOnlyOnLaterPushes) {
  make();
  load();
  host_->publish(listState(), std::map<std::string, std::int64_t>{{"epoch", 1}});
  auto index = callWith(kBootstrap);
  ASSERT_TRUE(index);
  EXPECT_FALSE(view_->pendingPageCalls()[*index].call.arguments.contains("rebind"));
  host_->publish(listState(), std::map<std::string, std::int64_t>{{"epoch", 1}});
  EXPECT_EQ(countWith(kReceive), 0u);

  std::map<std::string, std::int64_t> rebind{
      {"capturedEpoch", 1}, {"epoch", 1}, {"opening", 4}, {"nextEpoch", 2}};
  host_->publish(listState(2), rebind);
  // The rebind goes first, as a call of its own: the page runs calls in order.
  auto rebound = callWith("norvaleShellRebindAudioOpener");
  index = callWith(kReceive);
  ASSERT_TRUE(rebound && index);
  EXPECT_LT(*rebound, *index);
  EXPECT_EQ(view_->pendingPageCalls()[*rebound].call.arguments["rebind"],
            (json{{"capturedEpoch", 1}, {"epoch", 1}, {"opening", 4}, {"nextEpoch", 2}}));
  EXPECT_EQ(view_->pendingPageCalls()[*index].call.arguments["value"]["revision"], 2);
}

// Only the very state last taken is skipped: a value nlohmann's `==` calls
// equal but that is written differently must still reach the page, and so
// must a return to an earlier state.
TEST_F(ShellHostTest, OnlyTheExactLastStateGoesUnpushed) {
  make();
  load();
  // 2^53 is where doubles stop holding every integer. 2^53 + 1, or 9007199254740993, becomes
  // 9007199254740992 as a double, so the library's comparison of the two values below finds them
  // equal.
  const std::int64_t big = std::int64_t{1} << 53;
  json first = listState();
  first["x"] = static_cast<double>(big);
  host_->publish(first, std::nullopt);
  ASSERT_EQ(countWith(kBootstrap), 1u);
  json changed = listState();
  changed["x"] = big + 1;
  ASSERT_EQ(first, changed);
  host_->publish(changed, std::nullopt);
  ASSERT_EQ(countWith(kReceive), 1u);
  // What the page holds: the first state with the second push's changes.
  json page = view_->pendingPageCalls()[*callWith(kBootstrap)].call.arguments["value"]["state"];
  ShellStatePatch::apply(
      page, view_->pendingPageCalls()[*callWith(kReceive)].call.arguments["value"]["patch"]);
  const json& pushed = page["x"];
  // Checks the type as well as the value: a page that had kept the double would hold 2^53 and fail
  // here.
  EXPECT_TRUE(pushed.is_number_integer() && pushed.get<std::int64_t>() == big + 1);
  host_->publish(changed, std::nullopt);
  EXPECT_EQ(countWith(kReceive), 1u);
  host_->publish(first, std::nullopt);
  // The first receive call was never answered and still waits, so the return to the earlier state
  // makes it two.
  EXPECT_EQ(countWith(kReceive), 2u);
  EXPECT_EQ(client_->failures, 0);
}

// A host for a menu or popup names its role in the bootstrap only. The second half makes another
// host with the popup flag instead of a modality and expects the other name.
TEST_F(ShellHostTest, ThePopupsFirstPushNamesItsPresentation) {
  make(SummaryMenuOpeningModality::keyboard);
  host_->publish(listState(), std::nullopt);
  load();
  auto first = view_->pendingPageCalls()[*callWith(kBootstrap)].call.arguments["value"];
  EXPECT_EQ(first["presentation"], "summary-menu");
  EXPECT_EQ(first["openingModality"], "KEYBOARD");
  host_->publish(listState(2), std::nullopt);
  auto later = view_->pendingPageCalls()[*callWith(kReceive)].call.arguments["value"];
  EXPECT_FALSE(later.contains("presentation"));
  EXPECT_FALSE(later.contains("openingModality"));

  make(std::nullopt, true);
  host_->publish(listState(), std::nullopt);
  load();
  EXPECT_EQ(
      view_->pendingPageCalls()[*callWith(kBootstrap)].call.arguments["value"]["presentation"],
      "folder-navigation-popup");
}

TEST_F(ShellHostTest, APushThePageRefusesFailsTheHostAndHidesIt) {
  make();
  host_->publish(listState(), std::nullopt);
  load();
  // An answer other than true to a push is fatal: the view is hidden, and states published
  // afterwards go nowhere.
  answer(kBootstrap, false);
  EXPECT_EQ(client_->failures, 1);
  EXPECT_FALSE(view_->visible());
  EXPECT_FALSE(host_->isPresented());
  host_->publish(listState(5), std::nullopt);
  EXPECT_EQ(countWith(kReceive), 0u);
}

TEST_F(ShellHostTest, AnAnswerToASupersededPushIsIgnoredEvenAFailure) {
  make();
  host_->publish(listState(), std::nullopt);
  load();
  // A second push goes out while the bootstrap is unanswered. From here on the answer to the first
  // one has no effect, not even an error.
  host_->publish(listState(2), std::nullopt);
  view_->failPageCallForTesting(*callWith(kBootstrap), "gone");
  EXPECT_EQ(client_->failures, 0);
  answer(kReceive, true);
  // Each push asked for its layout check; only the current one's counts.
  ASSERT_EQ(countWith("nativePresentationTicket"), 2u);
  // answer() takes the oldest pending check, the one sent with the superseded push, so the view
  // stays hidden. The next answer reaches the current check and reveals it.
  answer("nativePresentationTicket", true);
  EXPECT_FALSE(host_->isPresented());
  answer("nativePresentationTicket", true);
  EXPECT_TRUE(host_->isPresented());
  EXPECT_EQ(client_->failures, 0);
}

// The layout check rides right behind the push, so the page runs it as soon
// as it has rendered the state; the view is still revealed only once the
// page has accepted that state.
TEST_F(ShellHostTest, TheLayoutCheckFollowsThePushButTheRevealWaitsForItsAcceptance) {
  make();
  host_->publish(listState(), std::nullopt);
  load();
  auto push = callWith(kBootstrap);
  auto check = callWith("nativePresentationTicket");
  ASSERT_TRUE(push && check);
  EXPECT_LT(*push, *check);
  // Answered out of order on purpose: the layout is confirmed while the push is still open, and
  // the confirmation has to be kept until the push is accepted.
  answer("nativePresentationTicket", true);
  EXPECT_FALSE(host_->isPresented());
  EXPECT_EQ(surface_->alpha(), 0);
  answer(kBootstrap, true);
  EXPECT_TRUE(host_->isPresented());
  EXPECT_EQ(client_->presentations, 1);

  // A confirmed layout does not outweigh a refused push.
  make();
  host_->publish(listState(), std::nullopt);
  load();
  answer("nativePresentationTicket", true);
  answer(kBootstrap, false);
  EXPECT_FALSE(host_->isPresented());
  EXPECT_EQ(client_->failures, 1);
  // Still the one presentation from the first half, since both hosts report to the same client.
  EXPECT_EQ(client_->presentations, 1);
}

TEST_F(ShellHostTest, AViewWithoutASizeIsCheckedOnceThePageAcceptedThePush) {
  make();
  // With no size there is no layout to check, so nothing is asked along with the push.
  view_->setSizeForTesting({0, 0});
  host_->publish(listState(), std::nullopt);
  load();
  EXPECT_EQ(countWith("nativePresentationTicket"), 0u);
  // The size arrives without a call of its own; it is the accepted push that makes the host look
  // again and ask.
  view_->setSizeForTesting({800, 600});
  answer(kBootstrap, true);
  ASSERT_EQ(countWith("nativePresentationTicket"), 1u);
  answer("nativePresentationTicket", true);
  EXPECT_TRUE(host_->isPresented());
}

// The check asked with the push shares its deadline with the push; a page
// slow to take the state gets a whole deadline after accepting it before a
// failed check fails the host.
TEST_F(ShellHostTest, ACheckThatRanOutWhileThePushWasSlowIsAskedAgain) {
  make();
  host_->publish(listState(), std::nullopt);
  load();
  // Of the first ask's time 800 ms pass before the page accepts the state, so only 200 ms are left
  // for a layout answer.
  executor_.advance(800ms);
  answer(kBootstrap, true);
  executor_.advance(200ms);  // the first ask's deadline
  EXPECT_EQ(client_->failures, 0);
  // The ask that ran out stays in the fake's list beside the new one, so two are counted.
  ASSERT_EQ(countWith("nativePresentationTicket"), 2u);
  // One ask is spent, which leaves kAttempts - 1 more of kDeadline each. The host must live until
  // 1 ms before the end of the last and fail exactly at it.
  const auto remaining = WKPresentationGate::kDeadline * (WKPresentationGate::kAttempts - 1);
  executor_.advance(remaining - 1ms);
  EXPECT_EQ(client_->failures, 0);
  executor_.advance(1ms);  // the last ask's deadline
  EXPECT_EQ(client_->failures, 1);
  EXPECT_FALSE(host_->isPresented());

  // And the second check, answered, reveals.
  make();
  host_->publish(listState(), std::nullopt);
  load();
  executor_.advance(800ms);
  answer(kBootstrap, true);
  executor_.advance(200ms);
  view_->answerPageCallForTesting(*callWith("nativePresentationTicket"), true);  // too late
  EXPECT_FALSE(host_->isPresented());
  answer("nativePresentationTicket", true);
  EXPECT_TRUE(host_->isPresented());
  // The 1 is the failure of the first half, so the second host added none.
  EXPECT_EQ(client_->failures, 1);
}

TEST_F(ShellHostTest, AnAcceptedPushAndLayoutRevealTheViewOnce) {
  present();
  EXPECT_TRUE(host_->isPresented());
  EXPECT_EQ(surface_->alpha(), 1);
  EXPECT_EQ(client_->presentations, 1);
  executor_.advance(20s);  // the watchdog is gone
  EXPECT_EQ(client_->failures, 0);
  // Once revealed, a further push is neither checked for layout nor announced to the client again.
  host_->publish(listState(2), std::nullopt);
  answer(kReceive, true);
  EXPECT_EQ(countWith("nativePresentationTicket"), 0u);
  EXPECT_EQ(client_->presentations, 1);
}

TEST_F(ShellHostTest, AFailedLayoutCheckFailsTheHost) {
  make();
  host_->publish(listState(), std::nullopt);
  load();
  // The state is accepted, so the only thing missing is the layout answer, and the gate's asks are
  // the ones that run out.
  answer(kBootstrap, true);
  // The gate's deadline passes without an answer to any of its asks.
  executor_.advance(WKPresentationGate::kDeadline * WKPresentationGate::kAttempts);
  EXPECT_EQ(client_->failures, 1);
  EXPECT_FALSE(host_->isPresented());
}

// The page never accepts its state. Nothing is reported at 14 s, the failure comes at 15 s, and 30
// s more bring no second one.
TEST_F(ShellHostTest, TheWatchdogFailsAPageThatNeverPresents) {
  make();
  host_->publish(listState(), std::nullopt);
  load();
  executor_.advance(14s);
  EXPECT_EQ(client_->failures, 0);
  executor_.advance(1s);
  EXPECT_EQ(client_->failures, 1);
  EXPECT_FALSE(view_->visible());
  executor_.advance(30s);
  EXPECT_EQ(client_->failures, 1);
}

// close() may be called twice. It removes the message handlers, takes the view out of its parent
// and leaves no timer that could report a failure later.
TEST_F(ShellHostTest, CloseCancelsTheWatchdogAndNeverReportsAFailure) {
  make();
  load();
  host_->close();
  host_->close();
  executor_.advance(30s);
  EXPECT_EQ(client_->failures, 0);
  EXPECT_TRUE(view_->messageHandlerNames().empty());
  EXPECT_FALSE(view_->inParent());
  EXPECT_TRUE(host_->closed());
}

TEST_F(ShellHostTest, InconsistentOrOversizedStatesFailTheHost) {
  struct Case {
    const char* name;
    json state;
  };
  // {"x":""} takes 8 bytes, so a text of kStateLimit - 7 makes a state of kStateLimit + 1. The
  // check at the end uses kStateLimit - 8 and lands on the limit itself.
  json tooBig = {{"x", std::string(ShellHost::kStateLimit - 7, 'a')}};
  const Case cases[] = {
      {"folder pane on LIST",
       {{"screen", "LIST"}, {"active", true}, {"folderState", json::object()}}},
      {"restore on MINE",
       {{"screen", "LIST"},
        {"view", "MINE"},
        {"active", true},
        {"noteTrashAction", {{"operation", "RESTORE"}}}}},
      {"invalid UTF-8", {{"title", std::string("\xff")}}},
      {"one byte over 8 MiB", tooBig},
  };
  // Nothing is loaded here: a state is judged inside publish(), before any page is there to
  // receive it.
  for (const auto& test : cases) {
    client_->failures = 0;
    make();
    host_->publish(test.state, std::nullopt);
    EXPECT_EQ(client_->failures, 1) << test.name;
    EXPECT_FALSE(host_->projected()) << test.name;
  }
  make();
  host_->publish({{"x", std::string(ShellHost::kStateLimit - 8, 'a')}}, std::nullopt);
  EXPECT_TRUE(host_->projected()) << "exactly 8 MiB is accepted";
}

// After the first push the page is sent only the changes; applied in order
// they give it every published state exactly, whatever changed.
TEST_F(ShellHostTest, LaterPushesCarryTheChangesThatRebuildEachState) {
  make();
  json state = listState();
  // With this many rows a push that sent the whole list would be far over the 200 bytes allowed to
  // the small changes below.
  for (int i = 0; i < 2000; ++i)
    state["rows"].push_back({{"id", "row-" + std::to_string(i)}, {"selected", false}});
  host_->publish(state, std::nullopt);
  load();
  ASSERT_EQ(countWith(kBootstrap), 1u);
  json page = view_->pendingPageCalls()[*callWith(kBootstrap)].call.arguments["value"]["state"];

  struct Step {
    const char* name;
    std::function<void(json&)> change;
    // The most bytes the push's patch may take; 0 for no bound.
    std::size_t mostBytes;
  };
  const std::vector<Step> steps = {
      {"one row's flag", [](json& s) { s["rows"][1000]["selected"] = true; }, 200},
      {"a slot added", [](json& s) { s["noteTitle"] = "議事録"; }, 200},
      {"a slot removed", [](json& s) { s.erase("noteTitle"); }, 200},
      {"a row appended",
       [](json& s) {
         s["rows"].push_back({{"id", "row-new"}});
       },
       0},
      {"the epoch and a row",
       [](json& s) {
         s["contextEpoch"] = 2;
         s["rows"][0]["selected"] = true;
       },
       200},
  };
  // The bootstrap was revision 1, so the steps expect 2, 3, 4 and so on, without a gap.
  std::int64_t revision = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The steps build on each other: each changes the state the one before it left.
    step.change(state);
    host_->publish(state, std::nullopt);
    auto index = callWith(kReceive);
    ASSERT_TRUE(index);
    const json& value = view_->pendingPageCalls()[*index].call.arguments["value"];
    EXPECT_EQ(value["revision"], ++revision);
    ASSERT_TRUE(value.contains("patch"));
    EXPECT_FALSE(value.contains("state"));
    if (step.mostBytes) EXPECT_LE(value["patch"].dump().size(), step.mostBytes);
    // The patch is applied to the same copy each time, as a page would do it, so an error in an
    // early patch would also show in the later steps.
    ShellStatePatch::apply(page, value["patch"]);
    EXPECT_TRUE(page == state);
    EXPECT_TRUE(*host_->projected() == state);
    // Takes this push off the list, so that the next step's callWith() finds its own push.
    answer(kReceive, true);
  }
  // A push of the same state again carries no change at all.
  host_->republish();
  // republish() pushes even though nothing changed, where publish() would have stayed silent.
  ASSERT_TRUE(callWith(kReceive));
  EXPECT_EQ(view_->pendingPageCalls()[*callWith(kReceive)].call.arguments["value"]["patch"],
            json::array());
  EXPECT_EQ(client_->failures, 0);
}

// A slot the publisher leaves to the host comes from the state last
// published: the page gets no operation for it, the projected state holds it,
// and it still takes part in the checks across slots and in the size.
TEST_F(ShellHostTest, CarriedSlotsComeFromTheLastStateAndStillCount) {
  // Stands in for a check that spans two slots: every row the selection names has to be among the
  // row IDs the host hands over, wherever those rows came from.
  wires_.noteSelection = [](const json& selection, const ShellRowIDs& rowIDs) {
    for (const json& row : selection["visibleRows"])
      if (!rowIDs.contains(row["rowId"].get<std::string>())) return false;
    return true;
  };
  const auto withRows = [](int rows, const std::string& selected, const std::string& title) {
    json state = listState();
    state["view"] = "ALL";
    state["title"] = title;
    for (int i = 0; i < rows; ++i)
      state["meetings"].push_back({{"id", "id-" + std::to_string(i)}, {"title", "定例"}});
    state["noteSelection"] = {{"visibleRows", json::array({{{"rowId", selected}}})}};
    return state;
  };
  const json first = withRows(3000, "id-1", "a");
  // Takes out the slots that will be named as carried, since a publisher must not send what it
  // asks the host to keep.
  const auto without = [](json state, const std::set<std::string>& slots) {
    for (const std::string& slot : slots) state.erase(slot);
    return state;
  };
  struct Case {
    const char* name;
    json next;  // whole; the carried slots are taken out before publishing
    std::set<std::string> carried;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"rows carried, the selection changed", withRows(3000, "id-2", "a"), {"meetings"}, false},
      {"rows and selection carried, the title changed",
       withRows(3000, "id-1", "b"),
       {"meetings", "noteSelection"},
       false},
      {"a selection of a row the carried rows lack",
       withRows(3000, "id-9999", "a"),
       {"meetings"},
       true},
      {"new rows sent, the selection on one of them", withRows(3001, "id-3000", "a"), {}, false},
      {"past the size limit with the carried rows",
       [&] {
         json state = first;
         // The title of one byte is replaced by one of kStateLimit - size + 100, so the whole
         // comes to 99 bytes over the limit. Without the carried rows it would fit, so the case
         // fails only if they are counted.
         state["title"] = std::string(ShellHost::kStateLimit - first.dump().size() + 100, 'x');
         return state;
       }(),
       {"meetings"},
       true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    client_->failures = 0;
    make();
    host_->publish(first, std::nullopt);
    load();
    json page = view_->pendingPageCalls()[*callWith(kBootstrap)].call.arguments["value"]["state"];
    answer(kBootstrap, true);
    // A publisher may leave a slot out only while the host says it can carry it, so this is the
    // precondition of the publish below.
    for (const std::string& slot : test.carried) ASSERT_TRUE(host_->carries(slot));
    host_->publish(without(test.next, test.carried), std::nullopt, test.carried);
    EXPECT_EQ(client_->failures, test.fails ? 1 : 0);
    if (test.fails) {
      EXPECT_FALSE(host_->projected());
      // After a failure the host holds no state to carry from.
      EXPECT_FALSE(host_->carries("meetings"));
      continue;
    }
    ASSERT_TRUE(host_->projected());
    // Compared with the whole next state, so the carried slots must have been put back and not
    // merely left out.
    EXPECT_TRUE(*host_->projected() == test.next);
    const auto index = callWith(kReceive);
    ASSERT_TRUE(index);
    const json& patch = view_->pendingPageCalls()[*index].call.arguments["value"]["patch"];
    // Carried rows are never sent again.
    if (test.carried.contains("meetings")) EXPECT_LT(patch.dump().size(), 300u);
    ShellStatePatch::apply(page, patch);
    EXPECT_TRUE(page == test.next);
  }
  // Carrying a slot while also sending it breaks the caller's promise.
  client_->failures = 0;
  make();
  host_->publish(first, std::nullopt);
  // The rows are both in the state and named as carried, and the host treats that as an error
  // instead of choosing one.
  host_->publish(withRows(3000, "id-1", "c"), std::nullopt, {"meetings"});
  EXPECT_EQ(client_->failures, 1);
}

// A slot the host accepted is not run through its wire again while it stays
// as it was, whether carried over or sent again the same; what moved is.
TEST_F(ShellHostTest, OnlyWhatMovedIsCheckedAgain) {
  // One counter for the check of the pane by itself, one for the check of how the navigation fits
  // the rest of the state. They depend on different inputs and are expected to run at different
  // times.
  int paneChecks = 0;
  int fitChecks = 0;
  wires_.folderState = [&paneChecks](const json& value) {
    ++paneChecks;
    return value.is_object();
  };
  // Accepts a null pointer as well, which stands for a state without the navigation slot.
  wires_.folderNavigation = [&fitChecks](const json* value, bool, std::int64_t, const std::string*,
                                         const json*) {
    ++fitChecks;
    return value == nullptr || value->is_object();
  };
  const auto folders = [](int epoch, const std::string& title, const std::string& folder) {
    json state = listState(epoch);
    state["screen"] = "FOLDERS";
    state["title"] = title;
    state["folderState"] = {{"active", true}, {"name", folder}};
    state["folderNavigationState"] = {{"revision", 1}};
    return state;
  };
  make();
  host_->publish(folders(1, "a", "x"), std::nullopt);
  ASSERT_EQ(client_->failures, 0);
  // The first state has nothing to compare with, so both wires run once. This is the baseline for
  // the steps.
  EXPECT_EQ(paneChecks, 1);
  EXPECT_EQ(fitChecks, 1);

  struct Step {
    const char* name;
    json state;
    std::set<std::string> carried;
    int paneChecks;
    int fitChecks;
  };
  // A new title touches neither check, and a pane sent again with equal content costs nothing. A
  // changed pane runs both. A new epoch with the same pane runs the fit check alone, which shows
  // that it takes the context into account.
  const Step steps[] = {
      {"the title moved, the pane carried", folders(1, "b", "x"), {"folderState"}, 0, 0},
      {"the title moved, the pane sent the same", folders(1, "c", "x"), {}, 0, 0},
      {"the pane moved", folders(1, "c", "y"), {}, 1, 1},
      {"the context moved, the pane carried", folders(2, "c", "y"), {"folderState"}, 0, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Reset for each step, so the expected numbers count that step only.
    paneChecks = 0;
    fitChecks = 0;
    json state = step.state;
    // The carried slots leave the sent copy only; step.state stays whole for the comparison below.
    for (const std::string& slot : step.carried) state.erase(slot);
    host_->publish(std::move(state), std::nullopt, step.carried);
    EXPECT_EQ(client_->failures, 0);
    ASSERT_TRUE(host_->projected());
    EXPECT_TRUE(*host_->projected() == step.state);
    EXPECT_EQ(paneChecks, step.paneChecks);
    EXPECT_EQ(fitChecks, step.fitChecks);
  }
}

// Rows added at the end of the list are all the page is sent of it; the
// state the host holds, the page's copy and a state built whole agree, the
// selection may name the new rows, and the size still counts to the byte.
TEST_F(ShellHostTest, AppendedRowsAloneAreSentAndStillCount) {
  wires_.noteSelection = [](const json& selection, const ShellRowIDs& rowIDs) {
    for (const json& row : selection["visibleRows"])
      if (!rowIDs.contains(row["rowId"].get<std::string>())) return false;
    return true;
  };
  // The text depends on the index alone, so rows sent as an addition are equal to those withRows()
  // builds for the whole list.
  const auto row = [](int i) {
    return json{{"id", "id-" + std::to_string(i)}, {"title", "定例 " + std::to_string(i)}};
  };
  const auto withRows = [&](int rows, const std::string& title) {
    json state = listState();
    state["view"] = "ALL";
    state["title"] = title;
    state["meetings"] = json::array();
    for (int i = 0; i < rows; ++i) state["meetings"].push_back(row(i));
    // Names the last row, so after an addition the selection is valid only if the host has counted
    // the new rows among the known ones. An empty list selects nothing.
    state["noteSelection"] = {
        {"visibleRows",
         rows ? json::array({{{"rowId", "id-" + std::to_string(rows - 1)}}}) : json::array()}};
    return state;
  };
  struct Case {
    const char* name;
    int first;
    std::vector<int> pages;
  };
  // Each case gives the starting length and the sizes of the pages added. From 1 row, pages of 3,
  // 1 and 50 lead to 4, 5 and 55 rows.
  const std::vector<Case> cases = {
      {"onto an empty list", 0, {2}},
      {"onto rows, page after page", 1, {3, 1, 50}},
      {"an empty page, then one row", 4, {0, 1}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    client_->failures = 0;
    make();
    host_->publish(withRows(test.first, "a"), std::nullopt);
    load();
    json page = view_->pendingPageCalls()[*callWith(kBootstrap)].call.arguments["value"]["state"];
    answer(kBootstrap, true);
    int rows = test.first;
    for (int added : test.pages) {
      json adding = json::array();
      // Indices go on from the current length, so no ID is used twice.
      for (int i = rows; i < rows + added; ++i) adding.push_back(row(i));
      rows += added;
      // The selection names the last row, a new one when there is one.
      json next = withRows(rows, "a");
      json sent = next;
      sent.erase("meetings");
      // The slot is missing from the state and not named as carried; the last argument brings just
      // the additions to it.
      host_->publish(std::move(sent), std::nullopt, {}, {{"meetings", adding}});
      ASSERT_EQ(client_->failures, 0);
      ASSERT_TRUE(host_->projected());
      EXPECT_TRUE(*host_->projected() == next);
      const auto index = callWith(kReceive);
      if (added == 0) {
        EXPECT_FALSE(index) << "nothing added, nothing changed: no push";
        continue;
      }
      ASSERT_TRUE(index);
      const json& patch = view_->pendingPageCalls()[*index].call.arguments["value"]["patch"];
      std::size_t rowOperations = 0;
      // Each operation starts with its path. A path of two parts is the slot and an index, so a
      // whole row; a longer one would mean that a field of an existing row was sent.
      for (const json& operation : patch)
        if (operation[0][0] == "meetings") {
          ++rowOperations;
          EXPECT_EQ(operation[0].size(), 2u) << "only whole new rows: " << operation.dump();
        }
      EXPECT_EQ(rowOperations, static_cast<std::size_t>(added));
      ShellStatePatch::apply(page, patch);
      EXPECT_TRUE(page == next);
      answer(kReceive, true);
    }
    // The size counted from the appended rows is the size of the state: at
    // the limit exactly it is taken, one byte over it is refused.
    json padded = withRows(rows, "");
    const std::size_t size = canonicalJSONSize(padded);
    ASSERT_LT(size, ShellHost::kStateLimit);
    // The title was empty when measured, and each x takes one byte, so size + (kStateLimit - size)
    // gives the limit exactly.
    padded["title"] = std::string(ShellHost::kStateLimit - size, 'x');
    ASSERT_EQ(canonicalJSONSize(padded), ShellHost::kStateLimit);
    json sent = padded;
    sent.erase("meetings");
    // The rows added above now belong to the last state and can be carried like any others.
    host_->publish(sent, std::nullopt, {"meetings"});
    EXPECT_EQ(client_->failures, 0) << "a state at the limit";
    sent["title"] = padded["title"].get<std::string>() + "x";
    host_->publish(sent, std::nullopt, {"meetings"});
    EXPECT_EQ(client_->failures, 1) << "a state one byte over the limit";
  }
  // Rows appended to a slot that is not an array break the promise.
  client_->failures = 0;
  make();
  json state = withRows(1, "a");
  state["meetings"] = json::object();
  host_->publish(state, std::nullopt);
  state.erase("meetings");
  host_->publish(state, std::nullopt, {}, {{"meetings", json::array({row(1)})}});
  EXPECT_EQ(client_->failures, 1);
}

// A selection whose rows are kept (the list going busy for a page more)
// sends the page its counters alone; the rows are not read again, yet a
// count of 0 beside a selected row is still refused, and the size still
// counts to the byte.
TEST_F(ShellHostTest, KeptSelectionRowsAreNeitherSentNorReadAgain) {
  // The real checks are used and only wrapped in a counter, so a refusal below is the product's
  // own rule and not one made up for the test.
  const ShellSlotWires real = boundShellSlotWires();
  int rowReads = 0;
  wires_.noteSelection = [&](const json& selection, const ShellRowIDs& rowIDs) {
    ++rowReads;
    return real.noteSelection(selection, rowIDs);
  };
  // Bound without a counter, so rowReads rises only when the rows themselves are read.
  wires_.noteSelectionHead = real.noteSelectionHead;
  // The number fills the last place of a UUID, so it has to be a single digit.
  const auto id = [](int i) { return "00000000-0000-4000-8000-00000000000" + std::to_string(i); };
  const auto token = [](int i) {
    return "10000000-0000-4000-8000-00000000000" + std::to_string(i);
  };
  // The count is a parameter apart from the rows, of which the first is always selected. This lets
  // a test claim a count of 0 beside a selected row.
  const auto listWith = [&](int revision, int count, const std::string& title) {
    json state = listState();
    state["view"] = "ALL";
    state["title"] = title;
    state["meetings"] = json::array({{{"id", id(0)}}, {{"id", id(1)}}});
    state["noteSelection"] = {
        {"epoch", 1},
        {"revision", revision},
        {"count", count},
        {"maximum", 1000},
        {"message", ""},
        {"canAsk", false},
        {"visibleRows",
         json::array({{{"rowId", id(0)}, {"token", token(0)}, {"selected", true}},
                      {{"rowId", id(1)}, {"token", token(1)}, {"selected", false}}})}};
    return state;
  };
  // The meetings go as a whole slot, while of the selection only the rows go; its counters stay
  // and are still sent.
  const auto withoutRows = [](json state) {
    state.erase("meetings");
    state["noteSelection"].erase("visibleRows");
    return state;
  };
  // Maps a slot to the member inside it that the host should keep from the last state.
  const std::map<std::string, std::string> keptRows = {{"noteSelection", "visibleRows"}};
  make();
  host_->publish(listWith(1, 1, "a"), std::nullopt);
  load();
  json page = view_->pendingPageCalls()[*callWith(kBootstrap)].call.arguments["value"]["state"];
  answer(kBootstrap, true);
  ASSERT_EQ(rowReads, 1);

  host_->publish(withoutRows(listWith(2, 1, "a")), std::nullopt, {"meetings"}, {}, keptRows);
  ASSERT_EQ(client_->failures, 0);
  EXPECT_EQ(rowReads, 1) << "the kept rows were read again";
  ASSERT_TRUE(host_->projected());
  EXPECT_TRUE(*host_->projected() == listWith(2, 1, "a"));
  const auto index = callWith(kReceive);
  ASSERT_TRUE(index);
  const json& patch = view_->pendingPageCalls()[*index].call.arguments["value"]["patch"];
  // One operation in all: the path to the revision and its new value 2. The kept rows and the
  // carried list leave no trace in the patch.
  EXPECT_EQ(patch, json::parse(R"([[["noteSelection","revision"],2]])"));
  ShellStatePatch::apply(page, patch);
  EXPECT_TRUE(page == listWith(2, 1, "a"));
  answer(kReceive, true);

  // Nothing but the kept rows: no push, and the rows stay.
  host_->publish(withoutRows(listWith(2, 1, "a")), std::nullopt, {"meetings"}, {}, keptRows);
  EXPECT_FALSE(callWith(kReceive));
  EXPECT_TRUE(*host_->projected() == listWith(2, 1, "a"));

  // The size: at the limit exactly it is taken, one byte over it is refused.
  json padded = listWith(3, 1, "");
  const std::size_t size = canonicalJSONSize(padded);
  padded["title"] = std::string(ShellHost::kStateLimit - size, 'x');
  host_->publish(withoutRows(padded), std::nullopt, {"meetings"}, {}, keptRows);
  EXPECT_EQ(client_->failures, 0) << "a state at the limit";
  EXPECT_EQ(rowReads, 1);
  // 4 is as long as 3 when written out, so the x added to the title is the only byte the state
  // grows by.
  padded["noteSelection"]["revision"] = 4;
  padded["title"] = padded["title"].get<std::string>() + "x";
  host_->publish(withoutRows(padded), std::nullopt, {"meetings"}, {}, keptRows);
  EXPECT_EQ(client_->failures, 1) << "a state one byte over the limit";

  // A count of 0 while a kept row is selected.
  client_->failures = 0;
  make();
  // No page is needed, since the count is compared with the kept rows while publishing.
  host_->publish(listWith(1, 1, "a"), std::nullopt);
  host_->publish(withoutRows(listWith(2, 0, "a")), std::nullopt, {"meetings"}, {}, keptRows);
  EXPECT_EQ(client_->failures, 1);

  // Kept rows of a list whose rows changed are read again.
  client_->failures = 0;
  rowReads = 0;
  make();
  host_->publish(listWith(1, 1, "a"), std::nullopt);
  json changed = withoutRows(listWith(2, 1, "a"));
  // The list is sent anew with a third row, so the row IDs differ from those the kept rows were
  // checked against.
  changed["meetings"] = json::array({{{"id", id(0)}}, {{"id", id(1)}}, {{"id", id(2)}}});
  host_->publish(changed, std::nullopt, {}, {}, keptRows);
  // One read for the first state and one for this one: the kept rows were checked again because
  // the list beneath them moved.
  EXPECT_EQ(rowReads, 2);
  EXPECT_EQ(client_->failures, 1) << "a selection without the new row";
}

// The size limit counts the whole state also when only one part changed.
TEST_F(ShellHostTest, AChangeThatTakesTheStatePastTheLimitFailsTheHost) {
  // {"a":"…","b":"…"} is 15 bytes besides the two texts.
  const std::size_t a = ShellHost::kStateLimit / 2;
  // The two texts and the 15 bytes around them add up to the limit: a + atLimit + 15 =
  // kStateLimit.
  const std::size_t atLimit = ShellHost::kStateLimit - a - 15;
  make();
  load();
  // Sets a small first state, so that the next publish changes b alone and the size has to include
  // the unchanged a.
  host_->publish({{"a", std::string(a, 'a')}, {"b", "b"}}, std::nullopt);
  host_->publish({{"a", std::string(a, 'a')}, {"b", std::string(atLimit, 'b')}}, std::nullopt);
  EXPECT_EQ(client_->failures, 0) << "exactly 8 MiB is accepted";
  host_->publish({{"a", std::string(a, 'a')}, {"b", std::string(atLimit + 1, 'b')}}, std::nullopt);
  EXPECT_EQ(client_->failures, 1);
  EXPECT_FALSE(host_->projected());
}

TEST_F(ShellHostTest, AChangedPartOffItsTextFailsTheHost) {
  make();
  load();
  // A good state goes first, so the bad byte arrives as a change. 0xff never occurs in UTF-8, and
  // the check must reach a part that is new in a later state too.
  host_->publish({{"a", "x"}, {"b", "y"}}, std::nullopt);
  host_->publish({{"a", "x"}, {"b", std::string("\xff")}}, std::nullopt);
  EXPECT_EQ(client_->failures, 1);
  EXPECT_FALSE(host_->projected());
}

TEST_F(ShellHostTest, AdmitsCommandsOnlyOnceBootstrapped) {
  make();
  load();
  // The message is received but yields no command. It does not use up number 1 either, as the same
  // envelope is accepted after the publish.
  EXPECT_TRUE(view_->postMessageForTesting("shell", envelope(1)));
  EXPECT_TRUE(client_->commands.empty());
  host_->publish(listState(), std::nullopt);
  // The bootstrap has been sent but not answered; commands are let in from the sending on.
  view_->postMessageForTesting("shell", envelope(1));
  ASSERT_EQ(client_->commands.size(), 1u);
  EXPECT_EQ(client_->commands[0].action(), "CREATE_NOTE");

  // A replayed number, an object of the wrong form, an array, an empty text and JSON without its
  // opening brace. None of them may stop the host.
  const std::string refused[] = {
      envelope(1),  // replayed
      "{\"not\":\"an envelope\"}",
      "[]",
      "",
      envelope(9).substr(1),
  };
  // The count is shared by the whole process, so the test compares before and after instead of
  // expecting a fixed number.
  const auto refusedBefore = log::badMessageCount("shell");
  for (const auto& text : refused) view_->postMessageForTesting("shell", text);
  EXPECT_EQ(client_->commands.size(), 1u);
  EXPECT_EQ(client_->failures, 0);
  // Refusals stay silent to the page but are counted, each once.
  EXPECT_EQ(log::badMessageCount("shell") - refusedBefore, std::size(refused));

  host_->close();
  // The number is fresh and would be accepted, so it is the closing alone that keeps the command
  // out.
  view_->postMessageForTesting("shell", envelope(10));
  EXPECT_EQ(client_->commands.size(), 1u);
}

// The page's title-bar controls reach the window's band, never the
// dispatcher; a report that breaks its rules changes nothing, and a page
// that went reports nothing any more.
TEST_F(ShellHostTest, TheTitlebarReportGoesToTheBandAlone) {
  make();
  load();
  host_->publish(listState(), std::nullopt);
  // Held by shared pointer, so the overlay can still be asked after the host's page has gone.
  std::shared_ptr<ShellOverlayWebView> overlay = host_->overlayView();
  int changes = 0;
  overlay->onTitlebarControlsChanged = [&] { ++changes; };
  EXPECT_FALSE(overlay->titlebarControls());
  const json report = {{"controls", {{600, 8, 80, 32}}}};
  view_->postMessageForTesting("titlebar", envelope(1, "TITLEBAR_CONTROLS", report));
  ASSERT_TRUE(overlay->titlebarControls());
  EXPECT_EQ(*overlay->titlebarControls(), (std::vector<UIRect>{{600, 8, 80, 32}}));
  EXPECT_EQ(changes, 1);
  // The same report again changes nothing.
  view_->postMessageForTesting("titlebar", envelope(2, "TITLEBAR_CONTROLS", report));
  EXPECT_EQ(changes, 1);
  const auto refusedBefore = log::badMessageCount("shell");
  // Three refusals follow: a box without a size, a command sent over the title bar's channel, and
  // a title bar report sent over the command channel. The last good report stays in force.
  view_->postMessageForTesting("titlebar",
                               envelope(3, "TITLEBAR_CONTROLS", {{"controls", {{0, 0, 0, 0}}}}));
  view_->postMessageForTesting("titlebar", envelope(4, "CREATE_NOTE"));
  view_->postMessageForTesting("shell", envelope(5, "TITLEBAR_CONTROLS", report));
  EXPECT_EQ(log::badMessageCount("shell") - refusedBefore, 3u);
  EXPECT_EQ(*overlay->titlebarControls(), (std::vector<UIRect>{{600, 8, 80, 32}}));
  EXPECT_TRUE(client_->commands.empty());
  // The reports used up no command's number.
  view_->postMessageForTesting("shell", envelope(1));
  EXPECT_EQ(client_->commands.size(), 1u);
  // Losing the page clears the controls and notifies once more, so the band does not keep boxes of
  // a page that no longer exists.
  view_->terminateWebProcessForTesting();
  EXPECT_FALSE(overlay->titlebarControls());
  EXPECT_EQ(changes, 2);
}

TEST_F(ShellHostTest, RemembersTheSummaryMenuOpening) {
  present();
  json anchor = {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}};
  view_->postMessageForTesting(
      "shell", envelope(1, "OPEN_SUMMARY_MENU",
                        {{"anchor", anchor}, {"opening", 7}, {"openingModality", "POINTER"}}));
  ASSERT_EQ(client_->commands.size(), 1u);
  // Kept so that the close of this menu can be told from that of an earlier one, as
  // PageCallsRespectTheirGuards shows.
  EXPECT_EQ(host_->summaryMenuOpening(), 7);
}

TEST_F(ShellHostTest, HomeComposerClearanceIsRoundedClampedAndSentOnlyOnChange) {
  present();
  struct Case {
    double height;
    double stored;
  };
  for (auto test : {Case{10.2, 32}, Case{100.2, 101}, Case{5000, 4096}}) {
    host_->setHomeComposerClearance(test.height);
    EXPECT_EQ(host_->homeComposerClearance(), test.stored) << test.height;
  }
  auto before = countWith("--home-composer-clearance");
  // None of the three calls has been answered, so all are still pending and can be counted.
  EXPECT_EQ(before, 3u);
  // 4500 is held to 4096, the value already stored from 5000, so the page has nothing new to
  // learn.
  host_->setHomeComposerClearance(4500);
  EXPECT_EQ(countWith("--home-composer-clearance"), before);
}

TEST_F(ShellHostTest, FocusHomeBeforeTheRevealWaitsForAVisibleKeyWindow) {
  make();
  host_->publish(listState(), std::nullopt);
  load();
  // The view is not revealed yet, so the request is remembered and focus moves only with the last
  // answer below.
  host_->focusHome();
  EXPECT_EQ(view_->focusCount(), 0);
  answer(kModality, true);
  answer(kBootstrap, true);
  answer("nativePresentationTicket", true);
  EXPECT_EQ(view_->focusCount(), 1);

  // The same sequence in a window that is not key. The reveal happens, but it must not take the
  // keyboard.
  surface_->setKeyForTesting(false);
  make();
  host_->publish(listState(), std::nullopt);
  load();
  host_->focusHome();
  answer(kBootstrap, true);
  answer("nativePresentationTicket", true);
  EXPECT_EQ(view_->focusCount(), 0);
}

TEST_F(ShellHostTest, PageCallsRespectTheirGuards) {
  present();
  // A kind the host does not know stops before both the focus and the page call.
  host_->performHomeShortcut("OTHER");
  EXPECT_EQ(view_->focusCount(), 0);
  EXPECT_FALSE(callWith("HomeShortcut"));
  host_->performHomeShortcut("SEARCH");
  EXPECT_EQ(view_->focusCount(), 1);
  EXPECT_TRUE(callWith("norvaleShellHomeShortcut(kind)"));

  // An opener captured under epoch 1 is not restored once the epoch moved on.
  host_->captureAudioOpener(1, 5, false);
  host_->publish(listState(2), std::nullopt);
  answer(kReceive, true);
  // Epoch 1 is no longer current, so the page is not even asked.
  host_->restoreAudioOpener(1, 1, 5, true, [] { return true; });
  EXPECT_FALSE(callWith("norvaleShellRestoreAudioOpener"));
  // Names the current epoch 2 while still telling the page that the opener was captured under 1.
  // The page's consent then moves focus.
  host_->restoreAudioOpener(1, 2, 5, true, [] { return true; });
  answer("norvaleShellRestoreAudioOpener", true);
  EXPECT_EQ(view_->focusCount(), 2);

  // An older summary menu's close restores nothing.
  json anchor = {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}};
  // Written out in full because envelope() always claims context epoch 1 and the state is now at
  // 2.
  view_->postMessageForTesting(
      "shell",
      json{{"protocol_version", 1},
           {"nonce", host_->nonceForTesting()},
           {"seq", 1},
           {"context_epoch", 2},
           {"action", "OPEN_SUMMARY_MENU"},
           {"payload", {{"anchor", anchor}, {"opening", 9}, {"openingModality", "POINTER"}}}}
          .dump());
  // The page is told of the close and answers true, but 8 is not the opening remembered from the
  // command, which is 9, so focus stays where it is.
  host_->summaryMenuClosed(2, 8, true);
  answer("norvaleShellSummaryMenuClosed", true);
  EXPECT_EQ(view_->focusCount(), 2);
  host_->summaryMenuClosed(2, 9, true);
  answer("norvaleShellSummaryMenuClosed", true);
  EXPECT_EQ(view_->focusCount(), 3);

  std::optional<bool> asked;
  // A wanted modality makes the document count as inert, so the request is answered with false at
  // once and no page call is made.
  host_->documentModality().set(true, false, nullptr);
  host_->restoreNoteSelectionOpener(2, 1, [&asked](bool ok) { asked = ok; });
  EXPECT_EQ(asked, false);
  EXPECT_FALSE(callWith("RestoreNoteSelectionOpener"));

  // The outer optional tells whether the completion ran, the inner one whether the read succeeded.
  // JSON null is a third thing, a value that was read.
  std::optional<std::optional<json>> draft;
  host_->readSettingsDraftState([&draft](std::optional<json> value) { draft = value; });
  answer("norvaleSettingsDraftState", nullptr);
  ASSERT_TRUE(draft && *draft);
  EXPECT_TRUE((*draft)->is_null());
}

TEST_F(ShellHostTest, NoteInputPassesOnlyBelowTheNoticeAndAboveTheConfirmedFooter) {
  make();
  host_->publish(listState(), std::nullopt);
  load();
  answer(kModality, true);
  answer(kBootstrap, true);
  answer("nativePresentationTicket", true);
  // The view is 600 wide and 800 high. At y = 300 a point is still within the notice's 308 points,
  // 600 is free, and 700 lies over the footer, where scrolling alone passes. At x = 590 the scroll
  // bar's strip lets other input through too.
  view_->setSizeForTesting({600, 800});
  json note = {{"screen", "NOTE"},
               {"active", true},
               {"contextEpoch", 1},
               {"fixtureMode", true},
               {"recording", {{"notes", {{"phase", "LIVE"}, {"action", nullptr}}}}}};
  // Publishing the note is not enough: the page has to accept the state and then confirm the body
  // it shows before any input is let through.
  host_->publish(note, std::nullopt);
  EXPECT_FALSE(host_->passesNoteEditorInput({100, 600}, std::nullopt)) << "not confirmed yet";
  answer(kReceive, true);
  auto confirm = callWith("dataset.recordingNotes");
  ASSERT_TRUE(confirm);
  EXPECT_EQ(view_->pendingPageCalls()[*confirm].call.arguments["recording"], true);
  view_->answerPageCallForTesting(*confirm, true);
  ASSERT_TRUE(host_->presentedNoteBody());

  // No notice wire bound: the clearance is the largest, 160 + 148 from the top.
  EXPECT_FALSE(host_->passesNoteEditorInput({100, 300}, PointerInput::scroll));
  EXPECT_TRUE(host_->passesNoteEditorInput({100, 600}, std::nullopt));
  EXPECT_FALSE(host_->passesNoteEditorInput({100, 700}, std::nullopt)) << "over the footer";
  EXPECT_TRUE(host_->passesNoteEditorInput({100, 700}, PointerInput::scroll));
  EXPECT_TRUE(host_->passesNoteEditorInput({590, 700}, std::nullopt)) << "the scroll bar strip";

  // The web view's own rules ask the host, and nothing once it is gone.
  std::shared_ptr<ShellOverlayWebView> overlay = host_->overlayView();
  EXPECT_TRUE(overlay->passesPointer({100, 600}, std::nullopt));
  EXPECT_FALSE(overlay->passesPointer({100, 700}, std::nullopt));
  // A modal above the surface blocks the note at a point that was free before, for scrolling as
  // well.
  surface_->setModalForTesting(true);
  EXPECT_FALSE(host_->passesNoteEditorInput({100, 600}, PointerInput::scroll));
  EXPECT_FALSE(overlay->passesPointer({100, 600}, PointerInput::scroll));
  surface_->setModalForTesting(false);
  // The overlay outlives its host here. It has to answer false and not reach for the destroyed
  // object.
  host_.reset();
  EXPECT_FALSE(overlay->passesPointer({100, 600}, std::nullopt));
}

// --- anchors ---

class ShellAnchorTest : public ShellHostTest {
 protected:
  static json noteState(int epoch = 1) {
    return {{"screen", "NOTE"}, {"active", true}, {"contextEpoch", epoch}, {"fixtureMode", true}};
  }
  // A presented host showing `state`, its page's view 600 x 800 at (40, 30)
  // of a 700 x 900 window content.
  void showing(const json& state) {
    // Starts from make(), so each call gives a new host and a new view, and cases in a loop do not
    // see each other's pending calls.
    present();
    view_->setSizeForTesting({600, 800});
    placement_ = ShellViewPlacement{{40, 30}, {700, 900}};
    host_->publish(state, std::nullopt);
    answer(kReceive, true);
  }
  // The count is there to catch a completion that runs twice, which the flag alone would hide.
  struct Answer {
    bool called = false;
    std::optional<UIRect> rect;
    int count = 0;
  };
  // The completion writes through a reference, so the Answer must live as long as the request can
  // still be completed.
  ShellHost::AnchorCompletion into(Answer& answer) {
    return [&answer](std::optional<UIRect> rect) {
      answer.called = true;
      answer.rect = rect;
      ++answer.count;
    };
  }
  // Takes JSON and not numbers, so that a case can put a text, a boolean or null in any place.
  static json box(json x, json y, json width, json height) {
    return {{"x", std::move(x)},
            {"y", std::move(y)},
            {"width", std::move(width)},
            {"height", std::move(height)}};
  }
};

TEST_F(ShellAnchorTest, PillBoxesMustBeFiniteNumbersInsideTheView) {
  struct Case {
    const char* what;
    json value;
    bool accepted;
  };
  // One point of tolerance is allowed against the 600 x 800 view: 571 + 30 = 601 passes and 571.5
  // + 30 = 601.5 does not; 785 + 16 = 801 passes and 786 + 16 = 802 does not. The left and top
  // edges and the sizes are tried with negative or zero values.
  const Case cases[] = {
      {"plain", box(10, 20, 30, 16), true},
      {"fractional", box(10.5, 20.25, 30.5, 16), true},
      {"1 point beyond the right edge", box(571, 20, 30, 16), true},
      {"1.5 points beyond", box(571.5, 20, 30, 16), false},
      {"1 point beyond the bottom", box(10, 785, 30, 16), true},
      {"beyond the bottom", box(10, 786, 30, 16), false},
      {"negative x", box(-1, 20, 30, 16), false},
      {"zero width", box(10, 20, 0, 16), false},
      {"negative height", box(10, 20, 30, -16), false},
      {"text", box("10", 20, 30, 16), false},
      {"boolean", box(true, 20, 30, 16), false},
      {"null (a NaN in the page)", box(nullptr, 20, 30, 16), false},
      {"absurd", box(1e300, 20, 30, 16), false},
      {"missing height", json{{"x", 1}, {"y", 1}, {"width", 1}}, false},
      {"no pill", nullptr, false},
      {"not an object", json::array({1, 2, 3, 4}), false},
  };
  showing(noteState());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer got;
    host_->readMetadataPillAnchor(into(got));
    answer(".metadata-pill", c.value);
    executor_.runUntilIdle();
    // A refused box must still complete the request, once and with nothing.
    ASSERT_EQ(got.count, 1);
    if (c.accepted) {
      ASSERT_TRUE(got.rect);
      // Handed on as the page gave it, in the view's coordinates.
      EXPECT_EQ(*got.rect,
                (UIRect{c.value["x"].get<double>(), c.value["y"].get<double>(),
                        c.value["width"].get<double>(), c.value["height"].get<double>()}));
    } else {
      EXPECT_FALSE(got.rect);
    }
  }
}

TEST_F(ShellAnchorTest, PillAnswersCountOnlyUnderTheContextTheyWereAskedIn) {
  showing(noteState());
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The unchanged case is the control: it shows that the answer sent below is good, so the others
  // fail only because of what changed while the page was asked.
  const Case cases[] = {
      {"unchanged", [] {}},
      {"resized",
       [this] {
         view_->setSizeForTesting({601, 800});
       }},
      {"moved to another window", [this] { surface_->setWindowForTesting(7); }},
      {"new context epoch",
       [this] {
         host_->publish(noteState(2), std::nullopt);
         answer(kReceive, true);
       }},
      {"host closed", [this] { host_->close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    showing(noteState());
    // Gives the surface a known window, so that the move to window 7 is a real change.
    surface_->setWindowForTesting(1);
    Answer got;
    host_->readMetadataPillAnchor(into(got));
    c.change();
    // After some changes the call may no longer be pending, so it is answered only if it is still
    // there.
    if (auto index = callWith(".metadata-pill"))
      view_->answerPageCallForTesting(*index, box(1, 1, 5, 5));
    // Goes past the fallback of 250 ms, so that a request whose answer was dropped is also
    // completed, and still only once.
    executor_.advance(300ms);
    EXPECT_EQ(got.count, 1);
    EXPECT_EQ(got.rect.has_value(), std::string(c.what) == "unchanged");
  }
}

TEST_F(ShellAnchorTest, APillAnswerAfterTheFallbackIsIgnored) {
  showing(noteState());
  Answer got;
  host_->readNoteChatPillAnchor(into(got));
  EXPECT_FALSE(got.called) << "never inside the call";
  // The page has not answered by now, so the request is completed with nothing. The good box that
  // comes afterwards must not call the completion again.
  executor_.advance(250ms);
  EXPECT_EQ(got.count, 1);
  EXPECT_FALSE(got.rect);
  answer(".chat-pill", box(1, 1, 5, 5));
  EXPECT_EQ(got.count, 1);
  EXPECT_FALSE(got.rect);

  // Off the note screen the page is not asked at all.
  host_->publish(listState(), std::nullopt);
  answer(kReceive, true);
  Answer off;
  // Counted before the request, so the comparison at the end shows that no new call was sent.
  std::size_t before = countWith(".chat-pill");
  host_->readNoteChatPillAnchor(into(off));
  executor_.runUntilIdle();
  EXPECT_EQ(off.count, 1);
  EXPECT_FALSE(off.rect);
  EXPECT_EQ(countWith(".chat-pill"), before);
}

TEST_F(ShellAnchorTest, TheChatPillIsHandedOnInWindowContentCoordinates) {
  showing(noteState());
  Answer got;
  host_->readNoteChatPillAnchor(into(got));
  answer(".chat-pill", box(100, 20, 60, 24));
  ASSERT_TRUE(got.rect);
  // The view's place is added and the size kept: 100 + 40 = 140 and 20 + 30 = 50.
  EXPECT_EQ(*got.rect, (UIRect{140, 50, 60, 24}));

  // No place in a window: nothing.
  placement_.reset();
  Answer unplaced;
  host_->readNoteChatPillAnchor(into(unplaced));
  answer(".chat-pill", box(100, 20, 60, 24));
  EXPECT_EQ(unplaced.count, 1);
  EXPECT_FALSE(unplaced.rect);
}

TEST_F(ShellAnchorTest, TheFolderChatAnswerMustEchoTheRequestAndIsClippedToTheContent) {
  json folders = listState(3);  // the own list answers as the folders screen does
  json request = {{"contextEpoch", 3}, {"folderID", "f"}};
  // Builds an answer from the request's own keys plus the box, which is the form the host accepts.
  auto echo = [&](json x, json y, json w, json h) {
    json value = request;
    value["x"] = std::move(x);
    value["y"] = std::move(y);
    value["w"] = std::move(w);
    value["h"] = std::move(h);
    return value;
  };
  struct Case {
    const char* what;
    json value;
    std::optional<UIRect> expected;
  };
  // The answer must hold exactly the expected keys, so one too many is refused just like one
  // missing.
  json extra = echo(10, 10, 20, 20);
  extra["more"] = 1;
  json noHeight = echo(10, 10, 20, 20);
  noHeight.erase("h");
  json changedEpoch = echo(10, 10, 20, 20);
  // The request was made under epoch 3, so an answer that names 4 belongs to another context.
  changedEpoch["contextEpoch"] = 4;
  // Accepted boxes are moved by the view's place at (40, 30), so 10, 10 becomes 50, 40 and 590,
  // 780 becomes 630, 810.
  const Case cases[] = {
      {"inside", echo(10, 10, 20, 20), UIRect{50, 40, 20, 20}},
      {"clipped to the content", echo(590, 780, 10, 20), UIRect{630, 810, 10, 20}},
      {"extra key", extra, std::nullopt},
      {"no h", noHeight, std::nullopt},
      {"epoch changed", changedEpoch, std::nullopt},
      {"boolean size", echo(10, 10, true, 20), std::nullopt},
      {"outside the view", echo(10, 10, 600, 20), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    showing(folders);
    Answer got;
    host_->folderChatAnchor(request, into(got));
    answer("norvaleShellFolderChatAnchor", c.value);
    EXPECT_EQ(got.count, 1);
    EXPECT_EQ(got.rect, c.expected);
  }

  // A content smaller than the view clips; a box wholly outside it is nothing.
  showing(folders);
  // The content is now 100 x 100 with the view at its origin. The box at 200, 200 lies inside the
  // view but shares nothing with the content.
  placement_ = ShellViewPlacement{{0, 0}, {100, 100}};
  Answer outside;
  host_->folderChatAnchor(request, into(outside));
  answer("norvaleShellFolderChatAnchor", echo(200, 200, 20, 20));
  EXPECT_EQ(outside.count, 1);
  EXPECT_FALSE(outside.rect);

  // A request of another epoch is not sent to the page.
  Answer stale;
  std::size_t before = countWith("norvaleShellFolderChatAnchor");
  // Asks under epoch 2 while the state is at 3. The completion still runs, by way of the executor,
  // with nothing.
  host_->folderChatAnchor({{"contextEpoch", 2}}, into(stale));
  executor_.runUntilIdle();
  EXPECT_EQ(stale.count, 1);
  EXPECT_FALSE(stale.rect);
  EXPECT_EQ(countWith("norvaleShellFolderChatAnchor"), before);
}

TEST_F(ShellAnchorTest, TheFolderNavigationAnchorEchoesItsOpening) {
  showing(listState(4));
  json good = {{"openToken", "t"},
               {"contextEpoch", 4},
               {"popupRevision", 2},
               {"x", 5},
               {"y", 6},
               {"w", 7},
               {"h", 8}};
  Answer got;
  host_->folderNavigationAnchor("t", 4, 2, into(got));
  auto index = callWith("norvaleShellFolderNavigationAnchor");
  ASSERT_TRUE(index);
  EXPECT_EQ(view_->pendingPageCalls()[*index].call.arguments["value"],
            (json{{"openToken", "t"}, {"contextEpoch", 4}, {"popupRevision", 2}}));
  view_->answerPageCallForTesting(*index, good);
  // Handed on in the view's own coordinates: the place at (40, 30) is not added, unlike for the
  // chat pill.
  EXPECT_EQ(got.rect, (UIRect{5, 6, 7, 8}));

  for (const char* key : {"openToken", "popupRevision", "w"}) {
    SCOPED_TRACE(key);
    json wrong = good;
    // Each pass spoils one key: another token, a revision of 0 where 2 was asked, or a width of 0.
    // The rest of the answer stays good, so the one key must be enough to refuse it.
    wrong[key] = key == std::string("openToken") ? json("u") : json(0);
    Answer refused;
    host_->folderNavigationAnchor("t", 4, 2, into(refused));
    answer("norvaleShellFolderNavigationAnchor", wrong);
    EXPECT_EQ(refused.count, 1);
    EXPECT_FALSE(refused.rect);
  }
  Answer otherEpoch;
  // The state is at epoch 4, so a request for 3 ends with nothing once the executor has run.
  host_->folderNavigationAnchor("t", 3, 2, into(otherEpoch));
  executor_.runUntilIdle();
  EXPECT_EQ(otherEpoch.count, 1);
  EXPECT_FALSE(otherEpoch.rect);
}

}  // namespace
}  // namespace norvale
