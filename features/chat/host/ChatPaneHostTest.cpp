#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/chat/host/ChatPaneHost.h"
#include "features/chat/host/ChatPaneWindow.h"
#include "features/chat/rules/FakeChatHostListener.h"
#include "platform/ui/FakeChatPanelMount.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"
#include "platform/web/NavigationAction.h"

namespace norvale {
namespace chat_pane_host_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kPage[] = "norvale-jp-chat://bundle/index.html";

json state(std::int64_t epoch = 1) {
  return {{"epoch", epoch},          {"active", true},           {"busy", false},
          {"scopeKind", "MEETINGS"}, {"status", "準備"},         {"draft", ""},
          {"draftRevision", 1},      {"threadId", nullptr},      {"threads", json::array()},
          {"threadsHasMore", false}, {"historyHasMore", false},  {"messages", json::array()},
          {"models", json::array()}, {"selectedModelId", ""},    {"canSend", false},
          {"canStop", false},        {"stopping", false},        {"attachments", json::array()},
          {"canAttach", false},      {"composerFocused", false}, {"expanded", false},
          {"citation", nullptr}};
}

class ChatPaneHostTest : public ::testing::Test {
 public:
  // The card's place and the desktop, as the test sets them.
  class Window final : public ChatPaneWindow {
   public:
    explicit Window(ChatPaneHostTest& test) : test_(test) {}
    std::shared_ptr<ChatPanelMount> mountFor(WebView&) override {
      test_.mount = std::make_shared<FakeChatPanelMount>(test_.surface);
      return test_.mount;
    }
    bool reducedMotion() const override { return test_.reducedMotion; }
    bool modalShown() const override { return test_.modal; }

   private:
    ChatPaneHostTest& test_;
  };

  ManualExecutor executor;
  files::TemporaryDirectoryForTesting folder;
  FakeWebViewFactory views;
  std::shared_ptr<FakePaneSurface> surface = std::make_shared<FakePaneSurface>();
  std::shared_ptr<FakeChatPanelMount> mount;
  std::unique_ptr<ChatPaneHost> host;
  // What the owner heard; a test may hand the pane a fresh one.
  std::shared_ptr<FakeChatHostListener> listener;
  double now = 10;
  bool reducedMotion = false;
  bool modal = false;
  std::int64_t seq = 0;

  void SetUp() override {
    std::ofstream(folder.path() / "chat.js") << "/* chat */";
    ChatPaneHostEnvironment environment;
    environment.webViews = &views;
    environment.executor = &executor;
    environment.packagedRoot = folder.path();
    environment.window = std::make_shared<Window>(*this);
    environment.validatorClock = [this] { return now; };
    host = std::make_unique<ChatPaneHost>(std::move(environment));
    listener = std::make_shared<FakeChatHostListener>();
    host->setListener(listener);
  }

  FakeWebView& web() { return *views.lastView(); }

  // The page confirms the visible height it was given, as the page does.
  bool confirmVisibleHeight() {
    const auto& calls = web().pendingPageCalls();
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i].call.body.find("--chat-visible-height") != std::string::npos) {
        const json value = calls[i].call.arguments["value"];
        web().answerPageCallForTesting(i, value);
        executor.runUntilIdle();
        return true;
      }
    return false;
  }
  std::optional<double> askedVisibleHeight() {
    for (const auto& pending : web().pendingPageCalls())
      if (pending.call.body.find("--chat-visible-height") != std::string::npos)
        return pending.call.arguments["value"].get<double>();
    return std::nullopt;
  }
  // The page finishes loading and confirms its visible height.
  void finishLoad() {
    web().finishLoadForTesting();
    confirmVisibleHeight();
  }

  // The page loads and takes the first state.
  void start(const json& first = state()) {
    host->publish(first);
    host->show(false, true);
    ASSERT_EQ(web().requestNavigationForTesting({kPage, NavigationFrame::main}),
              NavigationDecision::allow);
    web().commitLoadForTesting(kPage);
    finishLoad();
    ASSERT_EQ(web().pendingPageCalls().size(), 1u);
    web().answerPageCallForTesting(0, true);
    executor.runUntilIdle();
    present();
  }

  // The page measures the state it drew and confirms the presentation
  // ticket at the card's size.
  void present(bool measured = true) {
    if (measured) measure(host->revision());
    const auto ticket = ticketCall();
    ASSERT_TRUE(ticket) << "no presentation ticket asked";
    web().answerPageCallForTesting(*ticket, true);
    executor.runUntilIdle();
    // Brought to the front, the page was asked to focus its composer.
    answerFocusCalls();
  }
  void answerFocusCalls() {
    for (std::size_t i = web().pendingPageCalls().size(); i-- > 0;)
      if (web().pendingPageCalls()[i].call.body.find("textarea')?.focus") != std::string::npos)
        web().answerPageCallForTesting(i, true);
    executor.runUntilIdle();
  }
  void measure(std::int64_t revision, double extra = 0, double minimum = 100) {
    post("LAYOUT_METRICS",
         {{"stateRevision", revision},
          {"measurementSeq", ++measurementSeq},
          {"width", 800},
          {"extraHeight", extra},
          {"minimumHeight", minimum}},
         host->revision() > 0 ? epochShown() : 1);
  }
  std::int64_t epochShown() { return shownEpoch; }
  std::optional<std::size_t> ticketCall() {
    const auto& calls = web().pendingPageCalls();
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i].call.body.find("nativePresentationTicket") != std::string::npos) return i;
    return std::nullopt;
  }
  std::int64_t measurementSeq = 0;
  std::int64_t shownEpoch = 1;

  bool post(const std::string& action, json payload = json::object(), std::int64_t epoch = 1,
            std::string nonce = {}) {
    json envelope = {
        {"protocol_version", 1}, {"nonce", nonce.empty() ? host->nonceForTesting() : nonce},
        {"seq", ++seq},          {"context_epoch", epoch},
        {"action", action},      {"payload", std::move(payload)}};
    return web().postMessageForTesting("chat", envelope.dump());
  }
};

TEST_F(ChatPaneHostTest, LoadsItsOnePageInAPrivateWorldAndPushesTheState) {
  const auto& configuration = web().configuration();
  EXPECT_EQ(configuration.contentWorldName, "NorvaleJPChat");
  ASSERT_EQ(configuration.schemes.size(), 1u);
  EXPECT_EQ(configuration.schemes[0].scheme, "norvale-jp-chat");
  EXPECT_EQ(web().messageHandlerNames(), std::vector<std::string>{"chat"});
  ASSERT_EQ(web().userScripts().size(), 1u);
  EXPECT_EQ(web().userScripts()[0].source, "/* chat */");

  start();
  EXPECT_EQ(web().loadedURLs(), std::vector<std::string>{kPage});
  EXPECT_TRUE(mount->isMounted);
  EXPECT_TRUE(host->isPresented());
  // A full panel of another scope: 720 × 260, 26 points above the bottom.
  EXPECT_EQ(mount->placed, (UIRect{240, 514, 720, 260}));
  // A second navigation, a subframe and another URL are refused.
  EXPECT_EQ(web().requestNavigationForTesting({kPage, NavigationFrame::main}),
            NavigationDecision::refuse);
  EXPECT_EQ(web().requestNavigationForTesting({"https://example.com/", NavigationFrame::main}),
            NavigationDecision::refuse);

  json next = state();
  next["status"] = "回答を作成しています…";
  host->publish(next);
  host->publish(next);  // unchanged: not pushed again
  ASSERT_EQ(web().pendingPageCalls().size(), 1u);
  const auto& push = web().pendingPageCalls()[0].call;
  EXPECT_EQ(push.function, "norvaleChatReceive");
  EXPECT_EQ(push.arguments["value"]["revision"], 2);
  EXPECT_EQ(push.arguments["value"]["nonce"], host->nonceForTesting());
  EXPECT_EQ(push.arguments["value"]["state"]["status"], "回答を作成しています…");
}

TEST_F(ChatPaneHostTest, AdmitsOnlyWellFormedCommandsOfTheShownEpoch) {
  start();
  EXPECT_TRUE(post("SEND", {{"text", "質問"}, {"modelId", "m"}}));
  post("SEND", {{"text", "古い"}, {"modelId", "m"}}, 2);                // another epoch
  post("SEND", {{"text", "偽"}, {"modelId", "m"}}, 1, "forged-nonce");  // wrong nonce
  post("SEND", {{"text", "   "}, {"modelId", "m"}});                    // blank
  post("STOP", {{"now", true}});                                        // payload
  post("CLOSE");
  ASSERT_EQ(listener->commands.size(), 1u);
  EXPECT_EQ(listener->commands[0].action, "SEND");
  EXPECT_EQ(listener->commands[0].payload["text"], "質問");
  EXPECT_EQ(listener->closeRequests, 1);
  EXPECT_TRUE(listener->failures.empty());
  // Metrics update the sizing and reach no handler.
  measure(1, 40, 120);
  EXPECT_EQ(host->sizing().measurement, (ChatContentSizing::Measurement{40, 120}));
  EXPECT_EQ(mount->placed.height, 300);
  // An old sequence, another revision or another width changes nothing.
  post("LAYOUT_METRICS", {{"stateRevision", 1},
                          {"measurementSeq", measurementSeq},
                          {"width", 800},
                          {"extraHeight", 90},
                          {"minimumHeight", 1}});
  post("LAYOUT_METRICS", {{"stateRevision", 2},
                          {"measurementSeq", ++measurementSeq},
                          {"width", 800},
                          {"extraHeight", 90},
                          {"minimumHeight", 1}});
  post("LAYOUT_METRICS", {{"stateRevision", 1},
                          {"measurementSeq", ++measurementSeq},
                          {"width", 802},
                          {"extraHeight", 90},
                          {"minimumHeight", 1}});
  EXPECT_EQ(host->sizing().measurement, (ChatContentSizing::Measurement{40, 120}));
  EXPECT_EQ(listener->commands.size(), 1u);
}

TEST_F(ChatPaneHostTest, FailsOnceWithTheFirstFailure) {
  struct Case {
    const char* name;
    std::function<void(ChatPaneHostTest&)> act;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"a state the pane refuses",
       [](ChatPaneHostTest& t) {
         json bad = state();
         bad["phase"] = "X";
         t.host->publish(bad);
       },
       "CHAT_STATE_REJECTED"},
      {"a page refusing the state",
       [](ChatPaneHostTest& t) {
         json next = state();
         next["status"] = "x";
         t.host->publish(next);
         t.web().answerPageCallForTesting(0, false);
       },
       "CHAT_STATE_REJECTED"},
      {"a killed web process", [](ChatPaneHostTest& t) { t.web().terminateWebProcessForTesting(); },
       "CHAT_PROCESS_TERMINATED"},
  };
  for (const auto& c : cases) {
    TearDown();
    listener->failures.clear();
    SetUp();
    start();
    c.act(*this);
    web().terminateWebProcessForTesting();
    EXPECT_EQ(listener->failures, std::vector<std::string>{c.code}) << c.name;
    EXPECT_FALSE(host->isPresented()) << c.name;
  }
}

// Two limits: the page is presented within 15 s of the card being meant to
// be seen (hiding it pauses that, showing it again starts it anew), and it
// loads within 60 s of its load starting, seen or not.
TEST_F(ChatPaneHostTest, TheStartUpFailsByItsWatchdogOrItsLoadLimit) {
  struct Case {
    const char* name;
    bool hidden;   // settings cover the card from the start
    int progress;  // 0 never loads, 1 loads (bootstrap unanswered), 2 bootstrap answered
    std::chrono::seconds quiet;
    std::chrono::seconds more;
    const char* code;
  };
  const Case cases[] = {
      {"seen, never loads", false, 0, 14s, 1s, "CHAT_NAVIGATION_TIMEOUT"},
      {"seen, bootstrap unanswered", false, 1, 14s, 1s, "CHAT_BOOTSTRAP_TIMEOUT"},
      {"seen, ready but never measured", false, 2, 14s, 1s, "CHAT_BOOTSTRAP_TIMEOUT"},
      {"hidden, never loads", true, 0, 59s, 1s, "CHAT_NAVIGATION_FAILED"},
      {"hidden, loaded", true, 2, 10min, 0s, nullptr},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    listener->failures.clear();
    host->publish(state());
    if (c.hidden) host->setSettingsObscured(true);
    host->show(false, false);
    if (c.progress > 0) {
      web().requestNavigationForTesting({kPage, NavigationFrame::main});
      web().commitLoadForTesting(kPage);
      finishLoad();
    }
    if (c.progress > 1) {
      web().answerPageCallForTesting(0, true);
      executor.runUntilIdle();
    }
    executor.advance(c.quiet);
    EXPECT_TRUE(listener->failures.empty()) << c.name;
    executor.advance(c.more);
    if (c.code)
      EXPECT_EQ(listener->failures, std::vector<std::string>{c.code}) << c.name;
    else
      EXPECT_TRUE(listener->failures.empty()) << c.name;
  }
}

TEST_F(ChatPaneHostTest, TheWatchdogPausesWhileTheCardIsHiddenOnPurpose) {
  host->publish(state());
  host->show(false, false);
  web().requestNavigationForTesting({kPage, NavigationFrame::main});
  web().commitLoadForTesting(kPage);
  finishLoad();
  executor.advance(10s);
  host->setSettingsObscured(true);
  executor.advance(5min);
  EXPECT_TRUE(listener->failures.empty());
  host->setSettingsObscured(false);
  executor.advance(14s);
  EXPECT_TRUE(listener->failures.empty()) << "a shown card gets its whole time again";
  executor.advance(1s);
  EXPECT_EQ(listener->failures, std::vector<std::string>{"CHAT_BOOTSTRAP_TIMEOUT"});
}

// The page's view is as tall as the panel may grow (an 800-point window
// less 48 at the top and 26 at the bottom) and the card shows its lower
// part; the page learns how much through one dispatch at a time and gets
// its first state only once it confirmed one with the very number sent.
TEST_F(ChatPaneHostTest, TellsThePageItsVisibleHeightBeforeTheFirstState) {
  struct Case {
    const char* name;
    json answer;  // null: no answer at all
    bool scriptError;
    const char* failure;
  };
  const Case cases[] = {
      {"the number sent", 260, false, nullptr},
      {"true is no number", true, false, "CHAT_STATE_REJECTED"},
      {"false", false, false, "CHAT_STATE_REJECTED"},
      {"another number", 259, false, "CHAT_STATE_REJECTED"},
      {"a script error", nullptr, true, "CHAT_STATE_REJECTED"},
      {"no answer within 5 s", nullptr, false, "CHAT_STATE_REJECTED"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    listener->failures.clear();
    host->publish(state());
    host->show(false, false);
    web().requestNavigationForTesting({kPage, NavigationFrame::main});
    web().commitLoadForTesting(kPage);
    web().finishLoadForTesting();
    ASSERT_EQ(web().pendingPageCalls().size(), 1u) << c.name << ": the state waits";
    const auto& asked = web().pendingPageCalls()[0].call;
    EXPECT_EQ(asked.arguments["value"], 260) << c.name;
    EXPECT_EQ(asked.arguments["maximum"], 726) << c.name;
    EXPECT_EQ(mount->viewHeight, std::optional<double>(726)) << c.name;
    if (c.scriptError)
      web().failPageCallForTesting(0, "TypeError");
    else if (!c.answer.is_null())
      web().answerPageCallForTesting(0, c.answer);
    else
      executor.advance(5s);
    executor.runUntilIdle();
    if (c.failure) {
      EXPECT_EQ(listener->failures, std::vector<std::string>{c.failure}) << c.name;
      continue;
    }
    EXPECT_TRUE(listener->failures.empty()) << c.name;
    ASSERT_EQ(web().pendingPageCalls().size(), 1u) << c.name;
    EXPECT_EQ(web().pendingPageCalls()[0].call.function, "norvaleChatBootstrap") << c.name;
  }
}

TEST_F(ChatPaneHostTest, RevealsOnlyWhenThePageMeasuredTheStateAndConfirmedItsTicket) {
  host->publish(state());
  host->show(false, true);
  web().requestNavigationForTesting({kPage, NavigationFrame::main});
  web().commitLoadForTesting(kPage);
  finishLoad();
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  EXPECT_FALSE(host->isPresented());
  EXPECT_FALSE(ticketCall()) << "no ticket before the page measured this state";
  EXPECT_EQ(surface->alpha(), 0) << "concealed until then";
  EXPECT_EQ(mount->focuses, 0) << "the focus waits for the presentation";
  present();
  EXPECT_TRUE(host->isPresented());
  EXPECT_EQ(surface->alpha(), 1);
  EXPECT_EQ(mount->focuses, 1);
  // The start limit no longer runs.
  executor.advance(2min);
  EXPECT_TRUE(listener->failures.empty());

  // A page that refuses the ticket fails the pane.
  TearDown();
  SetUp();
  host->publish(state());
  host->show(false, false);
  web().requestNavigationForTesting({kPage, NavigationFrame::main});
  web().commitLoadForTesting(kPage);
  finishLoad();
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  measure(1);
  ASSERT_TRUE(ticketCall());
  web().answerPageCallForTesting(*ticketCall(), false);
  executor.runUntilIdle();
  EXPECT_EQ(listener->failures, std::vector<std::string>{"CHAT_STATE_REJECTED"});
}

json noteState(bool withMessage) {
  json note = state();
  note["scopeContext"] = {{"kind", "NOTE"}, {"count", 1}};
  if (withMessage)
    note["messages"] = {{{"id", "00000000-0000-4000-8000-0000000000e1"},
                         {"role", "USER"},
                         {"state", "VISIBLE"},
                         {"body", "質問"},
                         {"contentRevision", 1},
                         {"stopReason", nullptr},
                         {"citations", json::array()},
                         {"attachments", json::array()}}};
  return note;
}

TEST_F(ChatPaneHostTest, AGrowingCardRevealsMoreOfTheSameViewAndTellsThePage) {
  start(noteState(true));
  ASSERT_TRUE(host->isPresented());
  const auto viewBefore = mount->viewHeight;
  json expanded = noteState(true);
  expanded["expanded"] = true;
  host->publish(expanded);
  // Between the note's header and footer: 800 - 84 - 12 - (148 + 12).
  EXPECT_EQ(mount->placed.height, 544);
  EXPECT_EQ(mount->viewHeight, viewBefore) << "the page is not laid out again";
  EXPECT_EQ(askedVisibleHeight(), std::optional<double>(544));
  // Parked before it answered: the late answer changes nothing, and the
  // height is asked again on resuming.
  TearDown();
  SetUp();
  listener->failures.clear();
  host->publish(state());
  host->show(true, false);
  web().requestNavigationForTesting({kPage, NavigationFrame::main});
  web().commitLoadForTesting(kPage);
  web().finishLoadForTesting();
  ASSERT_TRUE(askedVisibleHeight());
  const double asked = *askedVisibleHeight();
  host->suspendHome();
  web().answerPageCallForTesting(0, asked);
  executor.advance(10s);
  EXPECT_TRUE(listener->failures.empty());
  EXPECT_TRUE(web().pendingPageCalls().empty()) << "no state before a confirmed height";
  host->resumeHome(false);
  EXPECT_EQ(askedVisibleHeight(), std::optional<double>(asked));
  EXPECT_TRUE(confirmVisibleHeight());
  ASSERT_EQ(web().pendingPageCalls().size(), 1u);
  EXPECT_EQ(web().pendingPageCalls()[0].call.function, "norvaleChatBootstrap");
}

TEST_F(ChatPaneHostTest, PlacesTheCardByItsModeAndMovesItWhenTheStateChanges) {
  start(noteState(false));
  // A note's starter: half the window, 673 wide, no grip.
  EXPECT_EQ(mount->placed, (UIRect{263.5, 374, 673, 400}));
  EXPECT_FALSE(mount->handleShown);
  json expanded = noteState(true);
  expanded["expanded"] = true;
  host->publish(expanded);
  // Expanded: 900 wide, 12 points clear of the note's header and footer.
  EXPECT_EQ(mount->placed, (UIRect{150, 160, 900, 544}));
  EXPECT_TRUE(mount->placements.back().animated);
  EXPECT_TRUE(mount->handleShown);

  reducedMotion = true;
  host->publish(noteState(true));
  EXPECT_EQ(mount->placed.height, 400);
  EXPECT_FALSE(mount->placements.back().animated) << "reduced motion jumps";
}

// The recovery cards above the content push the panel's top down: an
// expanded panel of an 800-point window loses that height; heights other
// than the cards' own are ignored, and a drag in progress ends. Over a
// note, the expanded chat's top follows the note's own card under its
// header and its bottom stays above the note's footer.
TEST_F(ChatPaneHostTest, KeepsThePanelBelowTheRecoveryCards) {
  json expanded = state();
  expanded["expanded"] = true;
  start(expanded);
  ASSERT_EQ(mount->placed, (UIRect{150, 94, 900, 680}));
  struct Case {
    double noteCard;
    double globalCard;
    double height;
  };
  const Case cases[] = {
      {96, 160, 518},  // the note's card wins: 96 + 148 + 12 = 256 from the top
      {0, 160, 546},   // the global card: 160 + 56 + 12 = 228
      {100, 0, 546},   // not a card's height: nothing changes
      {0, 96, 610},    // 96 + 56 + 12 = 164
      {0, 0, 680},     // no card: 48, and the 0.85 share of the window again
  };
  for (const Case& c : cases) {
    host->setRecoveryNotice(c.noteCard, c.globalCard);
    EXPECT_EQ(mount->placed.height, c.height) << c.noteCard << " " << c.globalCard;
    EXPECT_EQ(mount->placed.y + mount->placed.height, 774) << "the bottom stays 26 points up";
  }
  mount->onResizeBegin(94);
  host->setRecoveryNotice(0, 160);
  mount->onResizeMove(20);
  EXPECT_FALSE(host->sizing().manualBase) << "the drag ended with the clearance change";

  host->setRecoveryNotice(0, 0);
  json note = noteState(true);
  note["expanded"] = true;
  host->publish(note);
  const Case overNote[] = {
      {0, 0, 544},    // 148 + 12 from the top, 84 + 12 from the bottom
      {96, 0, 448},   // the note's card under its header: 256 from the top
      {160, 0, 384},  // 320
      {0, 160, 476},  // the global card's clearance, 228, lies lower than the header
      {0, 0, 544},
  };
  for (const Case& c : overNote) {
    host->setRecoveryNotice(c.noteCard, c.globalCard);
    EXPECT_EQ(mount->placed.height, c.height) << c.noteCard << " " << c.globalCard;
    EXPECT_EQ(mount->placed.y + mount->placed.height, 704) << "the footer keeps 12 points";
  }
}

TEST_F(ChatPaneHostTest, DragsTheGripWithinTheWindowAndEndsTheDragWhenTheWindowResizes) {
  start();
  listener = std::make_shared<FakeChatHostListener>();
  host->setListener(listener);
  ASSERT_TRUE(host->canResize());
  // The grip sits on the card's top edge, at y 514 of an 800-point window.
  mount->onResizeBegin(514);
  mount->onResizeMove(414);
  EXPECT_EQ(listener->manualResizes, 1);
  EXPECT_EQ(host->sizing().manualBase, 360);
  EXPECT_EQ(mount->placed.height, 360);
  EXPECT_FALSE(mount->placements.back().animated);
  mount->onResizeMove(700);
  EXPECT_EQ(mount->placed.height, 225) << "never below the least height";
  mount->onResizeMove(-500);
  EXPECT_EQ(mount->placed.height, 726) << "never past the room";
  // A measurement during the drag waits for its end.
  measure(host->revision(), 30, 1);
  EXPECT_EQ(host->sizing().measurement.extra, 0);
  mount->onResizeEnd();
  EXPECT_EQ(host->sizing().measurement.extra, 30);

  mount->onResizeBegin(100);
  mount->content = UISize{1000, 700};
  mount->onResizeMove(50);
  EXPECT_FALSE(host->sizing().dragging);
  const double before = host->sizing().manualBase.value_or(0);
  mount->onResizeMove(0);
  EXPECT_EQ(host->sizing().manualBase.value_or(0), before);
}

TEST_F(ChatPaneHostTest, APressOutsideSlidesTheNoteChatAwayUntilItIsBroughtBack) {
  start(noteState(true));
  listener = std::make_shared<FakeChatHostListener>();
  host->setListener(listener);

  mount->onPointerPress(false);  // inside the card
  EXPECT_FALSE(host->noteDisengaged());
  modal = true;
  mount->onPointerPress(true);
  EXPECT_FALSE(host->noteDisengaged()) << "not while an alert is up";
  modal = false;
  // The chat first opened out of the strip along the card's bottom.
  ASSERT_EQ(mount->morphs.size(), 1u);
  EXPECT_TRUE(mount->morphs[0].opening);
  EXPECT_EQ(mount->morphs[0].source, (UIRect{0, 343, 673, 57}));
  mount->finishMorph();

  mount->onPointerPress(true);
  EXPECT_TRUE(host->noteDisengaged());
  EXPECT_FALSE(host->isPresented());
  EXPECT_EQ(listener->notePresentationChanges, 1);
  // It closes into the strip, and is hidden once that has run.
  ASSERT_EQ(mount->morphs.size(), 2u);
  EXPECT_FALSE(mount->morphs[1].opening);
  EXPECT_TRUE(mount->morphs[1].animated);
  EXPECT_FALSE(mount->isHidden);
  mount->finishMorph();
  EXPECT_TRUE(mount->isHidden);
  EXPECT_EQ(listener->notePresentationChanges, 2);
  EXPECT_TRUE(host->dismissNoteChat(true)) << "already away";
  EXPECT_EQ(listener->notePresentationChanges, 2);

  const std::int64_t revision = host->revision();
  host->bringToFront();
  EXPECT_FALSE(host->noteDisengaged());
  EXPECT_FALSE(mount->isHidden);
  EXPECT_EQ(listener->notePresentationChanges, 3);
  EXPECT_EQ(host->revision(), revision + 1) << "the state is shown again";
  ASSERT_EQ(mount->morphs.size(), 3u);
  EXPECT_TRUE(mount->morphs[2].opening);

  // With reduced motion it goes at once.
  reducedMotion = true;
  mount->onPointerPress(true);
  EXPECT_FALSE(mount->morphs.back().animated);
  EXPECT_TRUE(mount->isHidden);
}

// The note's chat opens out of the control it was opened from and closes
// back into it: the part of it on the card, or, for the pill in the note's
// header above the card, its shape moved onto the card's top edge; one wholly
// beside the card, none, or one forgotten when the window was resized gives
// the strip along the card's bottom. Reduced motion skips the morph.
TEST_F(ChatPaneHostTest, TheNoteChatMorphsOutOfItsOpenerAndBackIntoIt) {
  struct Case {
    const char* name;
    std::optional<UIRect> opener;  // in the card's coordinates, card at the origin
    UIRect source;
  };
  const Case cases[] = {
      {"no opener", std::nullopt, {0, 343, 673, 57}},
      {"the pill above the card", UIRect{300, -260, 36, 28}, {300, 0, 36, 28}},
      {"reaching past the card's right edge", UIRect{650, -260, 60, 28}, {650, 0, 23, 28}},
      {"overlapping the card", UIRect{100, -10, 80, 40}, {100, 0, 80, 30}},
      {"below the card", UIRect{10, 420, 50, 20}, {10, 380, 50, 20}},
      {"wholly to the left", UIRect{-200, 50, 40, 28}, {0, 343, 673, 57}},
      {"empty", UIRect{300, -260, 0, 28}, {0, 343, 673, 57}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    listener = std::make_shared<FakeChatHostListener>();
    host->setListener(listener);
    // Where the card will lie once shown.
    host->publish(noteState(true));
    const UIRect card = host->geometry().frame();
    ASSERT_EQ(card.height, 400);
    if (c.opener)
      host->setNoteOpener(
          UIRect{card.x + c.opener->x, card.y + c.opener->y, c.opener->width, c.opener->height});
    start(noteState(true));
    ASSERT_EQ(mount->placed, card);
    ASSERT_EQ(mount->morphs.size(), 1u);
    EXPECT_TRUE(mount->morphs[0].opening);
    EXPECT_TRUE(mount->morphs[0].animated);
    EXPECT_EQ(mount->morphs[0].source, c.source);
    // Dismissed while it still opens: it turns back into the same shape.
    mount->onPointerPress(true);
    ASSERT_EQ(mount->morphs.size(), 2u);
    EXPECT_FALSE(mount->morphs[1].opening);
    EXPECT_EQ(mount->morphs[1].source, c.source);
    EXPECT_FALSE(mount->isHidden) << "drawn until the closing morph ends";
    mount->finishMorph();
    EXPECT_TRUE(mount->isHidden);
  }

  // A resized window forgets the opener; reduced motion does not morph.
  host->setNoteOpener(UIRect{mount->placed.x + 300, mount->placed.y - 260, 36, 28});
  host->bringToFront();
  ASSERT_EQ(mount->morphs.size(), 3u);
  EXPECT_EQ(mount->morphs[2].source, (UIRect{300, 0, 36, 28}));
  mount->finishMorph();
  mount->onContentResized();
  mount->onPointerPress(true);
  ASSERT_EQ(mount->morphs.size(), 4u);
  EXPECT_EQ(mount->morphs[3].source, (UIRect{0, 343, 673, 57}));
  mount->finishMorph();
  reducedMotion = true;
  host->bringToFront();
  ASSERT_EQ(mount->morphs.size(), 5u);
  EXPECT_FALSE(mount->morphs[4].animated);
  EXPECT_FALSE(mount->morphing());
}

// What the card covers of the note reaches the owner only while the user
// sees it: from its revealed start, through its sizes, to nothing while it
// is slid away, is hidden under the settings or shows an inactive state.
TEST_F(ChatPaneHostTest, TellsTheOwnerHowMuchOfTheNoteTheSeenCardCovers) {
  listener = std::make_shared<FakeChatHostListener>();
  host->setListener(listener);
  host->publish(noteState(true));
  host->show(false, true);
  ASSERT_EQ(web().requestNavigationForTesting({kPage, NavigationFrame::main}),
            NavigationDecision::allow);
  web().commitLoadForTesting(kPage);
  finishLoad();
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  EXPECT_TRUE(listener->noteCovers.empty()) << "a concealed card listener->noteCovers nothing";
  present();
  // 800 high, the card's top at 374.
  EXPECT_EQ(listener->noteCovers, std::vector<double>{426});

  json expanded = noteState(true);
  expanded["expanded"] = true;
  host->publish(expanded);
  host->publish(noteState(true));
  EXPECT_EQ(listener->noteCovers, (std::vector<double>{426, 640, 426}));

  mount->onPointerPress(true);
  EXPECT_EQ(listener->noteCovers.back(), 426) << "still drawn while it slides away";
  mount->finishMorph();
  EXPECT_EQ(listener->noteCovers.back(), 0);
  host->bringToFront();
  EXPECT_EQ(listener->noteCovers.back(), 426);

  host->setSettingsObscured(true);
  EXPECT_EQ(listener->noteCovers.back(), 0);
  host->setSettingsObscured(false);
  EXPECT_EQ(listener->noteCovers.back(), 426);

  json inactive = noteState(true);
  inactive["active"] = false;
  host->publish(inactive);
  EXPECT_EQ(listener->noteCovers, (std::vector<double>{426, 640, 426, 0, 426, 0, 426, 0}));
}

// The recording notes reach only an ordinary note's live chat: whatever the
// coordinator put in, another chat has them taken out, and setting or
// clearing them delivers the last state again.
TEST_F(ChatPaneHostTest, DeliversTheRecordingNotesOnlyToALiveOrdinaryNoteChat) {
  start(noteState(true));
  const json notes = {{"phase", "AVAILABLE"}, {"canGenerate", true}, {"action", "GENERATE"}};
  const auto delivered = [this]() -> json {
    const auto& calls = web().pendingPageCalls();
    for (std::size_t i = calls.size(); i-- > 0;)
      if (calls[i].call.function == "norvaleChatReceive") return calls[i].call.arguments["value"];
    return nullptr;
  };
  host->setRecordingNotes(notes);
  json value = delivered();
  ASSERT_TRUE(value.is_object()) << "setting the notes sends the last state again";
  EXPECT_EQ(value["state"]["recordingNotes"], notes);
  EXPECT_TRUE(host->presentsRecordingNotesSurface());

  const json coordinatorNotes = {{"phase", "HIDDEN"}, {"canGenerate", false}};
  struct Case {
    const char* name;
    json state;
    bool shown;
  };
  json recipe = noteState(true);
  recipe["recipeResult"] = true;
  json inactive = noteState(true);
  inactive["active"] = false;
  inactive["recordingNotes"] = coordinatorNotes;
  json workspace = noteState(true);
  workspace["scopeKind"] = "WORKSPACE";
  workspace["scopeContext"] = {{"kind", "WORKSPACE"}, {"count", 0}};
  workspace["recordingNotes"] = coordinatorNotes;
  json note = noteState(true);
  note["status"] = "更新";
  const std::vector<Case> cases = {{"recipe result", recipe, false},
                                   {"inactive", inactive, false},
                                   {"workspace", workspace, false},
                                   {"ordinary note", note, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(listener->failures.empty());
    host->publish(c.state);
    value = delivered();
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value["state"].contains("recordingNotes"), c.shown);
    if (c.shown) EXPECT_EQ(value["state"]["recordingNotes"], notes);
  }
  EXPECT_TRUE(listener->failures.empty());

  // Cleared: the coordinator's own block, if any, stands again.
  host->setRecordingNotes(std::nullopt);
  value = delivered();
  ASSERT_TRUE(value.is_object());
  EXPECT_FALSE(value["state"].contains("recordingNotes"));
  const auto sent = web().pendingPageCalls().size();
  host->setRecordingNotes(std::nullopt);
  EXPECT_EQ(web().pendingPageCalls().size(), sent) << "an unchanged state is not sent again";
}

// Inline in the shell page the card waits, hidden and unloaded, for a frame
// it can use; it takes that frame as far as it lies in the window, square
// and without a grip, fades in once revealed, and hands its wished height
// to the owner instead of sizing itself.
TEST_F(ChatPaneHostTest, AnInlineChatLiesWhereTheOwnerPutsItAndAsksForItsHeight) {
  listener = std::make_shared<FakeChatHostListener>();
  host->setListener(listener);
  json folder = state();
  folder["scopeKind"] = "FOLDER";
  folder["scopeContext"] = {{"kind", "FOLDER"}, {"count", 1}};
  host->publish(folder);
  host->showInline();
  EXPECT_TRUE(mount->isMounted);
  EXPECT_TRUE(mount->isHidden);
  EXPECT_TRUE(mount->embedded);
  EXPECT_FALSE(host->inlineShown());
  EXPECT_TRUE(views.lastView()->loadedURLs().empty()) << "nothing loads before it has a place";

  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::optional<UIRect> frame;
    bool shown;
    UIRect placed;
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, false, {}},
      {"not finite", UIRect{nan, 500, 800, 260}, false, {}},
      {"empty", UIRect{200, 500, 800, 0}, false, {}},
      {"outside the window", UIRect{200, 900, 800, 260}, false, {}},
      {"partly below the window", UIRect{200, 600, 800, 260}, true, {200, 600, 800, 200}},
      {"inside", UIRect{200, 480, 800, 260}, true, {200, 480, 800, 260}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host->setInlineFrame(c.frame);
    EXPECT_EQ(mount->isHidden, !c.shown);
    if (c.shown) EXPECT_EQ(mount->placed, c.placed);
  }
  ASSERT_EQ(web().requestNavigationForTesting({kPage, NavigationFrame::main}),
            NavigationDecision::allow);
  web().commitLoadForTesting(kPage);
  finishLoad();
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  EXPECT_TRUE(mount->entries.empty());
  measure(host->revision(), 40, 120);
  present(false);
  EXPECT_TRUE(host->isPresented());
  EXPECT_TRUE(host->inlineShown());
  EXPECT_EQ(mount->entries, std::vector<bool>{true}) << "it fades in once, when first shown";
  ASSERT_FALSE(listener->folderSizes.empty());
  EXPECT_EQ(listener->folderSizes.back(), (std::pair<double, double>{300, 120}));
  EXPECT_FALSE(mount->handleShown);
  EXPECT_FALSE(host->canResize());

  host->setSettingsObscured(true);
  EXPECT_FALSE(host->inlineShown());
  host->setSettingsObscured(false);
  EXPECT_TRUE(host->inlineShown());
  host->setInlineFrame(std::nullopt);
  EXPECT_FALSE(host->inlineShown());
  EXPECT_TRUE(mount->isHidden);
}

TEST_F(ChatPaneHostTest, APressOutsideTheFocusedHomeComposerTellsTheOwner) {
  json home = state();
  home["scopeKind"] = "WORKSPACE";
  home["scopeContext"] = {{"kind", "WORKSPACE"}, {"count", 0}};
  home["composerFocused"] = true;
  host->publish(home);
  host->show(true, false);
  web().requestNavigationForTesting({kPage, NavigationFrame::main});
  web().commitLoadForTesting(kPage);
  finishLoad();
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  present();
  ASSERT_TRUE(host->isPresented());
  EXPECT_EQ(mount->placed, (UIRect{264, 642, 672, 132}));
  EXPECT_FALSE(host->canResize()) << "the compact home chat keeps its size";
  listener = std::make_shared<FakeChatHostListener>();
  host->setListener(listener);
  mount->onPointerPress(true);
  EXPECT_EQ(listener->compactFocusLosses, 1);
  EXPECT_FALSE(host->dismissNoteChat(false));
}

// The seen home composer keeps the window's bottom up to its top, and 32
// points of fade above it, for what lies beneath: the band is drawn there
// and its height reported; hidden, nothing. The note's chat does the same
// until it has slid away; another chat draws and reports none.
TEST_F(ChatPaneHostTest, TellsTheOwnerHowMuchOfTheWindowsBottomTheCardKeeps) {
  listener = std::make_shared<FakeChatHostListener>();
  host->setListener(listener);
  json home = state();
  home["scopeKind"] = "WORKSPACE";
  home["scopeContext"] = {{"kind", "WORKSPACE"}, {"count", 0}};
  host->publish(home);
  host->show(true, false);
  web().requestNavigationForTesting({kPage, NavigationFrame::main});
  web().commitLoadForTesting(kPage);
  finishLoad();
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  EXPECT_TRUE(listener->footerHeights.empty()) << "a concealed card keeps nothing";
  EXPECT_FALSE(mount->backdrop);
  present(false);
  ASSERT_TRUE(host->isPresented());
  // 800 high, the 88-point composer's top at 686: 114, and the fade.
  EXPECT_EQ(listener->footerHeights, std::vector<double>{146});
  EXPECT_EQ(mount->backdrop, (FooterBackdropBand{{0, 686, 1184, 114}, 32}));
  host->setHomeLayout(false, true);
  EXPECT_EQ(listener->footerHeights.back(), 0) << "obscured";
  EXPECT_FALSE(mount->backdrop);
  host->setHomeLayout(true, false);
  EXPECT_EQ(listener->footerHeights.back(), 146);
  EXPECT_EQ(mount->backdrop, (FooterBackdropBand{{192, 686, 992, 114}, 32}))
      << "the sidebar stays uncovered";
  host->setHomeLayout(false, false);
  // A recovery card far above the composer changes nothing.
  host->setRecoveryNotice(160, 0);
  EXPECT_EQ(listener->footerHeights.back(), 146);
  host->setSettingsObscured(true);
  EXPECT_EQ(listener->footerHeights.back(), 0);
  EXPECT_FALSE(mount->backdrop);
  host->close();
  TearDown();
  SetUp();
  listener = std::make_shared<FakeChatHostListener>();
  host->setListener(listener);
  start(noteState(true));
  // The note's card from 374 down: 426, and the fade.
  EXPECT_EQ(listener->footerHeights, std::vector<double>{458});
  EXPECT_EQ(mount->backdrop, (FooterBackdropBand{{0, 374, 1184, 342}, 32}))
      << "the note's footer stays uncovered";
  mount->finishMorph();
  mount->onPointerPress(true);
  EXPECT_TRUE(mount->backdrop) << "kept while the card slides away";
  mount->finishMorph();
  EXPECT_FALSE(mount->backdrop);
  EXPECT_EQ(listener->footerHeights.back(), 0);
  host->bringToFront();
  EXPECT_TRUE(mount->backdrop);
  json inactive = noteState(true);
  inactive["active"] = false;
  host->publish(inactive);
  EXPECT_FALSE(mount->backdrop) << "an inactive chat";
  TearDown();
  SetUp();
  listener = std::make_shared<FakeChatHostListener>();
  host->setListener(listener);
  start(state());
  EXPECT_TRUE(listener->footerHeights.empty()) << "a chat of another scope keeps nothing";
  EXPECT_FALSE(mount->backdrop);
}

// Focus goes back to the chat's page after settings only where the
// compact home composer would not grow from it.
TEST_F(ChatPaneHostTest, RestoresTheFocusIntoThePageExceptTheCompactHomeComposer) {
  json home = state();
  home["scopeKind"] = "WORKSPACE";
  home["scopeContext"] = {{"kind", "WORKSPACE"}, {"count", 0}};
  EXPECT_TRUE(host->shouldRestoreCompactHomeFocus(true)) << "nothing published";
  host->publish(home);
  host->show(true, false);
  struct Case {
    const char* what;
    json expanded;
    bool responderInPage;
    bool restores;
  };
  const std::vector<Case> cases = {
      {"compact, the page", false, true, false},
      {"compact, another control", false, false, true},
      {"expanded, the page", true, true, true},
      {"compact again, the page", false, true, false},
  };
  for (const Case& c : cases) {
    json shown = home;
    shown["status"] = c.what;
    shown["expanded"] = c.expanded;
    host->publish(shown);
    EXPECT_EQ(host->shouldRestoreCompactHomeFocus(c.responderInPage), c.restores) << c.what;
  }
  host->show(false, false);
  host->publish(home);
  EXPECT_TRUE(host->shouldRestoreCompactHomeFocus(true)) << "not the home chat";
  host->show(true, false);
  EXPECT_FALSE(host->shouldRestoreCompactHomeFocus(true));
  host->close();
  EXPECT_TRUE(host->shouldRestoreCompactHomeFocus(true)) << "closed";
  EXPECT_TRUE(listener->failures.empty());
}

// The page's answer to a navigation barrier under the first state.
json barrierReply(const std::string& text, std::int64_t lastSequence) {
  return {{"state", "READY"},
          {"text", text},
          {"epoch", 1},
          {"draftRevision", 1},
          {"lastSequence", lastSequence}};
}

std::optional<std::size_t> callOf(FakeWebView& web, std::string_view function) {
  const auto& calls = web.pendingPageCalls();
  for (std::size_t i = calls.size(); i-- > 0;)
    if (calls[i].call.function == function) return i;
  return std::nullopt;
}

TEST_F(ChatPaneHostTest, AsksThePageForItsDraftAndAnswersNoneWithoutAnAnswer) {
  std::vector<std::optional<ChatNavigationReceipt>> receipts;
  const auto keep = [&receipts](std::optional<ChatNavigationReceipt> receipt) {
    receipts.push_back(std::move(receipt));
  };
  host->prepareClose(keep);  // not loaded: none, later
  EXPECT_TRUE(receipts.empty());
  executor.runUntilIdle();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_FALSE(receipts[0]);

  start();
  const std::string operation = "00000000-0000-4000-8000-0000000000aa";
  host->prepareNavigation(operation, false, keep);
  ASSERT_EQ(web().pendingPageCalls().size(), 1u);
  EXPECT_EQ(web().pendingPageCalls()[0].call.function, "norvaleChatPrepareNavigation");
  EXPECT_EQ(web().pendingPageCalls()[0].call.arguments["request"],
            json({{"operation", operation}, {"epoch", 1}, {"draftRevision", 1}}));
  post("NAVIGATION_BARRIER", {{"operation", operation}});
  web().answerPageCallForTesting(0, barrierReply("下書き", seq));
  executor.runUntilIdle();
  ASSERT_EQ(receipts.size(), 2u);
  ASSERT_TRUE(receipts[1]);
  EXPECT_EQ(receipts[1]->text, "下書き");
  EXPECT_TRUE(host->navigationContextCurrent(operation));
  host->releaseNavigation(operation);
  EXPECT_FALSE(host->navigationContextCurrent(operation));
  const auto release = callOf(web(), "norvaleChatReleaseNavigation");
  ASSERT_TRUE(release);
  EXPECT_EQ(web().pendingPageCalls()[*release].call.arguments["operation"], operation);

  host->prepareClose(keep);
  for (int ask = 0; ask < 2; ++ask) {
    executor.advance(500ms);
    web().deliverPendingForTesting();
    executor.runUntilIdle();
  }
  ASSERT_EQ(receipts.size(), 3u);
  EXPECT_FALSE(receipts[2]);
  // A close that kept the pane lets its page go on.
  const std::size_t before = web().pendingPageCalls().size();
  host->releaseClose();
  ASSERT_EQ(web().pendingPageCalls().size(), before + 1);
  EXPECT_EQ(web().pendingPageCalls().back().call.function, "norvaleChatReleaseNavigation");
  EXPECT_TRUE(web().pendingPageCalls().back().call.arguments["operation"].is_null());
  // A close answered under another epoch, or as epoch 0, hands over nothing.
  for (const json& answer :
       {json{{"text", "a"}, {"epoch", 0}}, json{{"text", "a"}, {"epoch", 2}}}) {
    host->prepareClose(keep);
    const auto close = callOf(web(), "norvaleChatPrepareClose");
    ASSERT_TRUE(close);
    web().answerPageCallForTesting(*close, answer);
    executor.runUntilIdle();
    EXPECT_FALSE(receipts.back()) << answer.dump();
  }
}

// Under load the main loop may run the 0.5 s deadline before the answer the
// engine already holds, or the page may miss it once: the host lets the
// engine deliver first and asks a silent page once more.
TEST_F(ChatPaneHostTest, AnOverdueAnswerIsTakenFromTheEngineOrAskedForOnceMore) {
  start();
  const std::string operation = "00000000-0000-4000-8000-0000000000bb";
  struct Case {
    const char* name;
    int deadlines;              // 0.5 s deadlines passed, each followed by the engine's delivery
    int answeredCall;           // which of the calls (0 first, 1 second) answers; -1 none
    bool answerBeforeDelivery;  // the engine held the answer when the deadline ran
    bool received;
    std::size_t calls;  // prepare calls sent
  };
  const Case cases[] = {
      {"held by the engine at the deadline", 1, 0, true, true, 1},
      {"the first call, late, while asked again", 1, 0, false, true, 2},
      {"the second call", 1, 1, false, true, 2},
      {"never", 2, -1, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::optional<ChatNavigationReceipt>> receipts;
    const std::size_t before = web().pendingPageCalls().size();
    std::size_t answered = 0;  // answered calls leave the fake's list
    host->prepareNavigation(operation, false,
                            [&receipts](std::optional<ChatNavigationReceipt> receipt) {
                              receipts.push_back(std::move(receipt));
                            });
    const auto prepares = [&] {
      std::vector<std::size_t> found;
      const auto& calls = web().pendingPageCalls();
      for (std::size_t i = before; i < calls.size(); ++i)
        if (calls[i].call.function == "norvaleChatPrepareNavigation") found.push_back(i);
      return found;
    };
    post("NAVIGATION_BARRIER", {{"operation", operation}});
    const json answer = barrierReply("下書き", seq);
    for (int d = 0; d < c.deadlines; ++d) {
      executor.advance(500ms);
      EXPECT_TRUE(receipts.empty()) << "decided before the engine delivered";
      if (c.answerBeforeDelivery && c.answeredCall == 0) {
        ASSERT_FALSE(prepares().empty());
        web().answerPageCallForTesting(prepares()[0], answer);
        ++answered;
      }
      web().deliverPendingForTesting();
      executor.runUntilIdle();
    }
    if (!c.answerBeforeDelivery && c.answeredCall >= 0) {
      executor.advance(400ms);
      ASSERT_GT(prepares().size(), std::size_t(c.answeredCall));
      web().answerPageCallForTesting(prepares()[c.answeredCall], answer);
      ++answered;
      executor.runUntilIdle();
    }
    EXPECT_EQ(prepares().size() + answered, c.calls);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].has_value(), c.received);
    if (c.received && receipts[0]) EXPECT_EQ(receipts[0]->text, "下書き");
    // Nothing more comes of it: no third call, no second completion.
    executor.advance(2s);
    web().deliverPendingForTesting();
    executor.runUntilIdle();
    EXPECT_EQ(prepares().size() + answered, c.calls);
    EXPECT_EQ(receipts.size(), 1u);
    host->releaseNavigation(operation);
  }
}

// A navigation given up before its barrier arrived still lets the page go:
// a page left frozen posts no barrier again and every later one is refused.
TEST_F(ChatPaneHostTest, ANavigationReleasedBeforeItsBarrierArrivedLetsThePageGo) {
  start();
  const std::string operation = "00000000-0000-4000-8000-0000000000cc";
  host->prepareNavigation(operation, false, [](std::optional<ChatNavigationReceipt>) {});
  const std::size_t before = web().pendingPageCalls().size();
  host->releaseNavigation(operation);
  ASSERT_EQ(web().pendingPageCalls().size(), before + 1);
  EXPECT_EQ(web().pendingPageCalls().back().call.function, "norvaleChatReleaseNavigation");
  // Its barrier, late, holds nothing.
  post("NAVIGATION_BARRIER", {{"operation", operation}});
  EXPECT_FALSE(host->navigationContextCurrent(operation));
}

// A chat that cannot be left now is not asked: a running answer, a busy or
// stopping chat, a dialog up, another navigation held, an operation that is
// no lower-case UUID. Only a selected-notes close may leave a running answer.
TEST_F(ChatPaneHostTest, RefusesANavigationTheChatCannotBeLeftFor) {
  const std::string operation = "00000000-0000-4000-8000-0000000000dd";
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string operation;
    bool selected;
    bool modal;
    bool pending;
    bool asked;
  };
  const auto selectedScope = [](json& s) {
    s["scopeContext"] = {{"kind", "SELECTED"}, {"count", 2}};
  };
  const std::vector<Case> cases = {
      {"an idle chat", [](json&) {}, operation, false, false, false, true},
      {"an upper-case operation", [](json&) {}, "00000000-0000-4000-8000-0000000000DD", false,
       false, false, false},
      {"busy", [](json& s) { s["busy"] = true; }, operation, false, false, false, false},
      {"an answer running", [](json& s) { s["canStop"] = true; }, operation, false, false, false,
       false},
      {"stopping", [](json& s) { s["stopping"] = true; }, operation, false, false, false, false},
      {"inactive", [](json& s) { s["active"] = false; }, operation, false, false, false, false},
      {"a dialog up", [](json&) {}, operation, false, true, false, false},
      {"another held", [](json&) {}, operation, false, false, true, false},
      {"a selected close outside a selection", [](json&) {}, operation, true, false, false, false},
      {"a selected close of a running answer",
       [&](json& s) {
         selectedScope(s);
         s["canStop"] = true;
       },
       operation, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    json first = state();
    first["scopeContext"] = {{"kind", "NOTE"}, {"count", 1}};
    start(first);
    json now = first;
    c.change(now);
    if (now != first) host->publish(now);
    if (c.pending)
      host->prepareNavigation("00000000-0000-4000-8000-0000000000ee", false,
                              [](std::optional<ChatNavigationReceipt>) {});
    modal = c.modal;
    const std::size_t before = web().pendingPageCalls().size();
    std::vector<std::optional<ChatNavigationReceipt>> receipts;
    host->prepareNavigation(c.operation, c.selected,
                            [&receipts](std::optional<ChatNavigationReceipt> receipt) {
                              receipts.push_back(std::move(receipt));
                            });
    EXPECT_TRUE(receipts.empty()) << "answered inside the call";
    executor.runUntilIdle();
    EXPECT_EQ(web().pendingPageCalls().size(), before + (c.asked ? 1 : 0));
    EXPECT_EQ(receipts.size(), c.asked ? 0u : 1u);
    if (!c.asked && !receipts.empty()) EXPECT_FALSE(receipts[0]);
    modal = false;
    host->releaseNavigation(c.operation);
    host->releaseNavigation("00000000-0000-4000-8000-0000000000ee");
    executor.runUntilIdle();
  }
}

// The page's answer and its barrier message complete the navigation in
// either order, but only when the answer is whole and names the message.
TEST_F(ChatPaneHostTest, ABarrierHoldsOnlyWhenThePagesAnswerAndMessageAgree) {
  const std::string operation = "00000000-0000-4000-8000-0000000000ab";
  struct Case {
    const char* name;
    std::function<json(std::int64_t barrier)> answer;
    bool messageFirst;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"message, then answer", [](std::int64_t n) { return barrierReply("途中", n); }, true, true},
      {"answer, then message", [](std::int64_t n) { return barrierReply("途中", n); }, false, true},
      {"an empty draft", [](std::int64_t n) { return barrierReply("", n); }, true, true},
      {"an extra key",
       [](std::int64_t n) {
         json a = barrierReply("途中", n);
         a["x"] = 1;
         return a;
       },
       true, false},
      {"not ready",
       [](std::int64_t n) {
         json a = barrierReply("途中", n);
         a["state"] = "BUSY";
         return a;
       },
       true, false},
      {"20001 scalars", [](std::int64_t n) { return barrierReply(std::string(20001, 'a'), n); },
       true, false},
      {"a NUL", [](std::int64_t n) { return barrierReply(std::string("a\0b", 3), n); }, true,
       false},
      {"another draft revision",
       [](std::int64_t n) {
         json a = barrierReply("途中", n);
         a["draftRevision"] = 2;
         return a;
       },
       true, false},
      {"another message's sequence", [](std::int64_t n) { return barrierReply("途中", n + 5); },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start();
    std::vector<std::optional<ChatNavigationReceipt>> receipts;
    host->prepareNavigation(operation, false,
                            [&receipts](std::optional<ChatNavigationReceipt> receipt) {
                              receipts.push_back(std::move(receipt));
                            });
    const auto prepare = callOf(web(), "norvaleChatPrepareNavigation");
    ASSERT_TRUE(prepare);
    const std::int64_t barrier = seq + 1;
    if (c.messageFirst) post("NAVIGATION_BARRIER", {{"operation", operation}});
    web().answerPageCallForTesting(*prepare, c.answer(barrier));
    if (!c.messageFirst) post("NAVIGATION_BARRIER", {{"operation", operation}});
    executor.runUntilIdle();
    if (c.ready) {
      ASSERT_EQ(receipts.size(), 1u);
      ASSERT_TRUE(receipts[0]);
      EXPECT_TRUE(host->navigationContextCurrent(operation));
      host->releaseNavigation(operation);
      executor.runUntilIdle();
      continue;
    }
    // Refused at once, or left waiting until the limit lets it go.
    executor.advance(1s);
    web().deliverPendingForTesting();
    executor.runUntilIdle();
    executor.advance(1s);
    web().deliverPendingForTesting();
    executor.runUntilIdle();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_FALSE(receipts[0]);
    EXPECT_FALSE(host->navigationContextCurrent(operation));
  }
}

// A held navigation ends when the page breaks its promise (a command after
// its barrier; a size report is no break) or the chat moves on (another
// thread or draft revision, busy); the page's own last keystrokes, posted
// before its barrier, are the barrier's draft. A page that cannot be let go
// ends the pane.
TEST_F(ChatPaneHostTest, AHeldNavigationEndsWhenThePageOrTheChatMovesOn) {
  constexpr char kThread[] = "00000000-0000-4000-8000-0000000000b1";
  const std::string operation = "00000000-0000-4000-8000-0000000000ac";
  struct Case {
    const char* name;
    std::function<void(ChatPaneHostTest&)> after;
    bool held;
  };
  const std::vector<Case> cases = {
      {"a size report", [](ChatPaneHostTest& t) { t.measure(t.host->revision(), 10, 120); }, true},
      {"a draft change after the barrier",
       [](ChatPaneHostTest& t) {
         t.post("DRAFT_CHANGED", {{"text", "続き"}});
       },
       false},
      {"another thread",
       [&](ChatPaneHostTest& t) {
         json next = state();
         next["threadId"] = kThread;
         t.host->publish(next);
       },
       false},
      {"a new draft revision",
       [](ChatPaneHostTest& t) {
         json next = state();
         next["draftRevision"] = 2;
         t.host->publish(next);
       },
       false},
      {"busy",
       [](ChatPaneHostTest& t) {
         json next = state();
         next["busy"] = true;
         t.host->publish(next);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start();
    std::optional<ChatNavigationReceipt> receipt;
    host->prepareNavigation(operation, false,
                            [&receipt](std::optional<ChatNavigationReceipt> r) { receipt = r; });
    post("NAVIGATION_BARRIER", {{"operation", operation}});
    web().answerPageCallForTesting(*callOf(web(), "norvaleChatPrepareNavigation"),
                                   barrierReply("途中", seq));
    executor.runUntilIdle();
    ASSERT_TRUE(receipt);
    ASSERT_TRUE(host->navigationContextCurrent(operation));
    c.after(*this);
    executor.runUntilIdle();
    EXPECT_EQ(host->navigationContextCurrent(operation), c.held);
    EXPECT_EQ(callOf(web(), "norvaleChatReleaseNavigation").has_value(), !c.held);
    host->releaseNavigation(operation);
    executor.runUntilIdle();
  }

  // The page flushes its last keystrokes as it settles: the draft revision
  // they raise is the barrier's own.
  TearDown();
  SetUp();
  listener->afterCommand = [this](const ChatCommand& command) {
    if (command.action != "DRAFT_CHANGED") return;
    json next = state();
    next["draft"] = command.payload["text"];
    next["draftRevision"] = 2;
    host->publish(next);
  };
  start();
  std::optional<ChatNavigationReceipt> receipt;
  host->prepareNavigation(operation, false,
                          [&receipt](std::optional<ChatNavigationReceipt> r) { receipt = r; });
  post("DRAFT_CHANGED", {{"text", "途中"}});
  post("NAVIGATION_BARRIER", {{"operation", operation}});
  web().answerPageCallForTesting(*callOf(web(), "norvaleChatPrepareNavigation"),
                                 barrierReply("途中", seq));
  executor.runUntilIdle();
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->text, "途中");
  EXPECT_TRUE(host->navigationContextCurrent(operation));

  // Letting the page go fails: the pane ends.
  host->releaseNavigation(operation);
  web().failPageCallForTesting(*callOf(web(), "norvaleChatReleaseNavigation"), "gone");
  executor.runUntilIdle();
  EXPECT_EQ(listener->failures, std::vector<std::string>{"CHAT_STATE_REJECTED"});
}

// What the page posts reaches the owner only from the shown, engaged and
// presented pane: a parked home chat and a card not yet presented drop it,
// a slid-away note chat passes only its draft, and a rewrite click must
// answer the state last sent.
TEST_F(ChatPaneHostTest, RoutesOnlyWhatTheShownEngagedPaneMayPost) {
  json note = state();
  note["scopeContext"] = {{"kind", "NOTE"}, {"count", 1}};
  // Not presented yet: dropped.
  host->publish(note);
  host->show(false, true);
  web().requestNavigationForTesting({kPage, NavigationFrame::main});
  web().commitLoadForTesting(kPage);
  finishLoad();
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  post("SEND", {{"text", "早い"}, {"modelId", "m"}});
  EXPECT_TRUE(listener->commands.empty());
  present();
  const json rewrite = {{"contextEpoch", 1},
                        {"operationId", "00000000-0000-4000-8000-0000000000aa"}};
  json stale = rewrite;
  stale["projectionRevision"] = host->revision() + 1;
  post("APPLY_NOTE_REWRITE", stale);
  EXPECT_TRUE(listener->commands.empty()) << "a click of another state";
  json current = rewrite;
  current["projectionRevision"] = host->revision();
  post("APPLY_NOTE_REWRITE", current);
  ASSERT_EQ(listener->commands.size(), 1u);

  // Slid away, only the draft is kept in step.
  ASSERT_TRUE(host->dismissNoteChat(false));
  executor.runUntilIdle();
  listener->commands.clear();
  post("SEND", {{"text", "質問"}, {"modelId", "m"}});
  post("DRAFT_CHANGED", {{"text", "下書き"}});
  ASSERT_EQ(listener->commands.size(), 1u);
  EXPECT_EQ(listener->commands[0].action, "DRAFT_CHANGED");

  // A parked home chat hears nothing, and is sent nothing until it shows.
  TearDown();
  SetUp();
  listener->commands.clear();
  json home = state();
  home["scopeKind"] = "WORKSPACE";
  home["scopeContext"] = {{"kind", "WORKSPACE"}, {"count", 0}};
  host->publish(home);
  host->show(true, false);
  web().requestNavigationForTesting({kPage, NavigationFrame::main});
  web().commitLoadForTesting(kPage);
  finishLoad();
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  present(false);
  host->suspendHome();
  post("DRAFT_CHANGED", {{"text", "隠れて"}});
  EXPECT_TRUE(listener->commands.empty());
  const std::size_t calls = web().pendingPageCalls().size();
  home["status"] = "別";
  host->publish(home);
  EXPECT_EQ(web().pendingPageCalls().size(), calls) << "sent to a parked page";
  host->resumeHome(false);
  executor.runUntilIdle();
  EXPECT_TRUE(callOf(web(), "norvaleChatReceive").has_value());
}

// A state of an older conversation than the shown one is refused, and a
// bootstrap the page refuses says so.
TEST_F(ChatPaneHostTest, RefusesAnOlderConversationAndSaysWhichStartFailed) {
  shownEpoch = 2;
  start(state(2));
  host->publish(state(3));
  EXPECT_TRUE(listener->failures.empty());
  host->publish(state(1));
  EXPECT_EQ(listener->failures, std::vector<std::string>{"CHAT_STATE_REJECTED"});

  TearDown();
  listener->failures.clear();
  SetUp();
  host->publish(state());
  host->show(false, true);
  web().requestNavigationForTesting({kPage, NavigationFrame::main});
  web().commitLoadForTesting(kPage);
  finishLoad();
  web().answerPageCallForTesting(0, 1);  // not the boolean true
  executor.runUntilIdle();
  EXPECT_EQ(listener->failures, std::vector<std::string>{"CHAT_BOOTSTRAP_REJECTED"});
}

// Brought to the front outside the home list, the composer takes the keys;
// the compact home composer never does (it grows when it takes them).
TEST_F(ChatPaneHostTest, BringingTheChatForwardFocusesItsComposerOutsideHome) {
  const std::string script = "document.querySelector('textarea')?.focus";
  const auto focusCalls = [this, &script] {
    return std::count_if(web().pendingPageCalls().begin(), web().pendingPageCalls().end(),
                         [&script](const auto& pending) {
                           return pending.call.body.find(script) != std::string::npos;
                         });
  };
  start();
  const auto before = focusCalls();
  host->bringToFront();
  EXPECT_EQ(focusCalls(), before + 1);

  TearDown();
  SetUp();
  json home = state();
  home["scopeKind"] = "WORKSPACE";
  home["scopeContext"] = {{"kind", "WORKSPACE"}, {"count", 0}};
  host->publish(home);
  host->show(true, false);
  web().requestNavigationForTesting({kPage, NavigationFrame::main});
  web().commitLoadForTesting(kPage);
  finishLoad();
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  present(false);
  host->bringToFront();
  EXPECT_EQ(focusCalls(), 0);
}

// Another conversation never shows in the old one's place: a parked home
// chat whose conversation changed, and a note chat switched to another
// thread (a new epoch), stay concealed until the page has drawn the new
// state and confirmed a fresh presentation ticket. A parked chat whose
// conversation stayed the same shows again at once.
TEST_F(ChatPaneHostTest, AnotherConversationStaysConcealedUntilThePageShowsIt) {
  json home = state();
  home["scopeKind"] = "WORKSPACE";
  home["scopeContext"] = {{"kind", "WORKSPACE"}, {"count", 0}};
  const auto startHome = [&] {
    host->publish(home);
    host->show(true, false);
    web().requestNavigationForTesting({kPage, NavigationFrame::main});
    web().commitLoadForTesting(kPage);
    finishLoad();
    web().answerPageCallForTesting(0, true);
    executor.runUntilIdle();
    present(false);
    ASSERT_TRUE(host->isPresented());
  };
  const auto answerState = [&] {
    const auto receive = callOf(web(), "norvaleChatReceive");
    ASSERT_TRUE(receive) << "the new state was not sent";
    web().answerPageCallForTesting(*receive, true);
    executor.runUntilIdle();
  };

  startHome();
  host->suspendHome();
  json same = home;
  same["status"] = "別";
  host->publish(same);
  host->resumeHome(false);
  EXPECT_TRUE(host->isPresented()) << "the same conversation shows again at once";
  EXPECT_EQ(surface->alpha(), 1);

  TearDown();
  SetUp();
  startHome();
  host->suspendHome();
  json other = home;
  other["epoch"] = 2;
  host->publish(other);
  EXPECT_EQ(surface->alpha(), 0) << "concealed while parked";
  host->resumeHome(false);
  EXPECT_FALSE(host->isPresented());
  EXPECT_EQ(surface->alpha(), 0) << "the old conversation showed on resuming";
  shownEpoch = 2;
  confirmVisibleHeight();
  answerState();
  EXPECT_EQ(surface->alpha(), 0) << "shown before the page confirmed it";
  present(false);
  EXPECT_TRUE(host->isPresented());
  EXPECT_EQ(surface->alpha(), 1);

  // A note chat switched to another thread, mid-way through its opening.
  TearDown();
  SetUp();
  shownEpoch = 1;
  start(noteState(true));
  ASSERT_TRUE(mount->morphing());
  json thread = noteState(false);
  thread["epoch"] = 2;
  thread["threadId"] = "00000000-0000-4000-8000-0000000000f2";
  host->publish(thread);
  EXPECT_FALSE(host->isPresented());
  EXPECT_EQ(surface->alpha(), 0) << "the old thread stayed in view";
  EXPECT_FALSE(mount->morphing()) << "the old thread's motion went on";
  shownEpoch = 2;
  answerState();
  EXPECT_EQ(surface->alpha(), 0);
  present();
  EXPECT_TRUE(host->isPresented());
  EXPECT_EQ(surface->alpha(), 1);
  EXPECT_FALSE(mount->morphing()) << "the new thread shows in place, without a second opening";

  // Slid away, then switched: it stays hidden and concealed, and comes back
  // out of its opener once the new thread is shown.
  TearDown();
  SetUp();
  shownEpoch = 1;
  start(noteState(true));
  mount->finishMorph();
  mount->onPointerPress(true);
  ASSERT_TRUE(host->noteDisengaged());
  host->publish(thread);
  EXPECT_TRUE(mount->isHidden) << "a slid-away chat was shown by its switch";
  EXPECT_EQ(surface->alpha(), 0);
  const std::size_t morphs = mount->morphs.size();
  host->bringToFront();
  EXPECT_FALSE(mount->isHidden);
  EXPECT_EQ(surface->alpha(), 0);
  shownEpoch = 2;
  answerState();
  present();
  EXPECT_EQ(surface->alpha(), 1);
  ASSERT_EQ(mount->morphs.size(), morphs + 1);
  EXPECT_TRUE(mount->morphs.back().opening);
}

}  // namespace chat_pane_host_test
}  // namespace norvale
