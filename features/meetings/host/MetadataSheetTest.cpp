#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/meetings/host/MetadataHost.h"
#include "features/meetings/host/MetadataSheet.h"
#include "features/meetings/host/MetadataSheetOwner.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/FakeDesktopSettings.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/ui/FakePopupPanelView.h"
#include "platform/ui/FakeWindow.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"

namespace norvale {
namespace {

using json = nlohmann::json;
constexpr char kMeeting[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kActor[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

json record(std::int64_t version, std::vector<std::string> labels, const char* id = kMeeting) {
  return {{"id", id},
          {"version", version},
          {"title", "定例"},
          {"timezone", "Asia/Tokyo"},
          {"occurred_at", "2026-05-01T09:00:00+09:00"},
          {"participant_labels", labels},
          {"self_attended", true}};
}

// The sheet's owner: its saves and reloads wait until the test answers
// them by hand.
class FakeMetadataSheetOwner final : public MetadataSheetOwner {
 public:
  bool sheetMayAct() const override { return allowed; }
  Task<json> saveAttendees(json body, std::string key) override {
    saves.emplace_back(std::move(body), std::move(key));
    return answer();
  }
  Task<json> reloadMeeting() override {
    ++reloads;
    return answer();
  }
  void sheetClosed() override { ++closed; }

  WeakPtr<MetadataSheetOwner> weakPtr() { return weakFactory_.weakPtr(); }

  bool allowed = true;
  int closed = 0;
  std::vector<std::pair<json, std::string>> saves;
  std::vector<Completion<json>> pending;
  int reloads = 0;

 private:
  Task<json> answer() {
    co_return co_await CompletionAwaiter<json>([this](Completion<json> c, const TaskContext&) {
      pending.push_back(c);
      return std::function<void()>{};
    });
  }
  WeakPtrFactory<MetadataSheetOwner> weakFactory_{this};
};

// A sheet over fake web views, a fake window of 1000 x 700 and a fake owner.
struct SheetFixture {
  files::TemporaryDirectoryForTesting root;
  ManualExecutor executor;
  FakeWebViewFactory factory;
  FakeWindow window;
  FakeDesktopSettings desktop;
  FakePopupPanelView* panel = nullptr;
  std::shared_ptr<FakePaneSurface> surface;
  std::unique_ptr<MetadataSheet> sheet;
  FakeWebView* view = nullptr;
  FakeMetadataSheetOwner owner;
  std::int64_t seq = 0;

  // `loaded`: the page has finished loading before the test begins.
  explicit SheetFixture(bool loaded = true) {
    std::ofstream(root.path() / "metadata.js") << "";
    window.setPresence(WindowPresence{true, false, false, true, false});
    window.resize({1000, 700});
    MetadataSheetEnvironment environment;
    environment.webViews = &factory;
    environment.executor = &executor;
    environment.root = root.path();
    environment.desktop = &desktop;
    environment.makePanel = [this](UIWindow&, WebView&) {
      auto made = std::make_unique<FakePopupPanelView>();
      panel = made.get();
      surface = std::make_shared<FakePaneSurface>();
      return MetadataSheetPanel{std::move(made), surface};
    };
    sheet = std::make_unique<MetadataSheet>(std::move(environment), record(3, {"佐藤"}), kActor,
                                            "自分");
    view = factory.lastView();
    sheet->setOwner(owner.weakPtr());
    if (loaded) finishLoad();
  }
  void finishLoad() {
    view->commitLoadForTesting(MetadataHost::kIndexURL);
    view->finishLoadForTesting();
  }
  // The page confirms every push and posts `action` against the latest one.
  void post(const std::string& action, json payload = json::object(),
            std::optional<std::int64_t> fields = std::nullopt) {
    renderPushes();
    const json envelope = {{"protocol_version", 1},
                           {"nonce", nonce},
                           {"seq", ++seq},
                           {"panel_instance", panelInstance},
                           {"state_revision", sheet->hostForTesting()->revision()},
                           {"fields_revision", fields.value_or(sheet->fieldsRevision())},
                           {"action", action},
                           {"payload", payload}};
    view->postMessageForTesting("metadata", envelope.dump());
    executor.runUntilIdle();
  }
  json lastState() const { return lastValue["state"]; }
  // The phase of the latest state pushed to the page, confirmed or not.
  json pushedPhase() const {
    const auto& calls = view->pendingPageCalls();
    auto push = std::find_if(calls.rbegin(), calls.rend(), [](const FakeWebView::PendingCall& c) {
      return c.call.arguments.contains("value");
    });
    return push == calls.rend() ? json() : push->call.arguments["value"]["state"]["phase"];
  }
  // The page renders every state pushed to it (the presentation check is
  // left for the test to answer).
  void renderPushes() {
    for (std::size_t i = 0; i < view->pendingPageCalls().size();) {
      if (view->pendingPageCalls()[i].call.arguments.value("kind", "") == "metadata") {
        ++i;
        continue;
      }
      view->answerPageCallForTesting(i, true);
      i = 0;
    }
  }
  // The index of the latest pending presentation check, if the page was
  // asked.
  std::optional<std::size_t> gateCall() const {
    const auto& calls = view->pendingPageCalls();
    std::optional<std::size_t> latest;
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i].call.arguments.value("kind", "") == "metadata") latest = i;
    return latest;
  }
  // Shown under the pill with the page ready, the panel revealed once the
  // page confirmed its layout.
  void shown(std::optional<UIRect> anchor = std::nullopt) {
    ready();
    sheet->show(window, anchor);
    executor.advance(std::chrono::milliseconds(50));
    while (!view->pendingPageCalls().empty()) view->answerPageCallForTesting(0, true);
    executor.advance(std::chrono::milliseconds(200));
  }
  // The latest push's nonce and instance (a layout check may follow it).
  void remember() {
    const auto& calls = view->pendingPageCalls();
    auto push = std::find_if(calls.rbegin(), calls.rend(), [](const FakeWebView::PendingCall& c) {
      return c.call.arguments.contains("value");
    });
    if (push == calls.rend()) return;
    lastValue = push->call.arguments["value"];
    nonce = lastValue["nonce"];
    panelInstance = lastValue["panelInstance"];
  }
  void ready() {
    remember();
    post("READY");
  }
  json lastValue;
  std::string nonce;
  std::string panelInstance;
};

TEST(MetadataSheet, ShowsUnderThePillOnceTheWindowAndThePageAreBothReady) {
  SheetFixture f;
  f.remember();
  EXPECT_EQ(f.lastState()["phase"], "READY");
  EXPECT_EQ(f.lastState()["attendeeSelf"], (json{{"label", "自分"}}));
  EXPECT_EQ(f.lastState()["fields"]["participantLabels"], json::array({"佐藤"}));
  f.ready();
  EXPECT_FALSE(f.sheet->revealed());  // READY before show: nothing yet
  // The pill at (300, 100) to (420, 124) in a 1000-wide content.
  f.sheet->show(f.window, UIRect{300, 100, 120, 24});
  ASSERT_TRUE(f.panel);
  EXPECT_FALSE(f.sheet->revealed());  // concealed until the page has laid out
  EXPECT_EQ(f.surface->alpha(), 0);
  EXPECT_FALSE(f.gateCall());
  f.executor.advance(std::chrono::milliseconds(50));  // the second size
  // Two rows (own and 佐藤): 34 * 2 + 76 high, 6 points under the pill.
  EXPECT_EQ(f.panel->frame(), (UIRect{300, 130, 280, 144}));
  const std::optional<std::size_t> check = f.gateCall();
  ASSERT_TRUE(check);
  f.view->answerPageCallForTesting(*check, true);
  ASSERT_TRUE(f.sheet->revealed());
  // It fades in over 0.1 s.
  EXPECT_EQ(f.surface->alpha(), 0);
  EXPECT_TRUE(f.surface->hitTesting());
  f.executor.advance(std::chrono::milliseconds(48));
  EXPECT_GT(f.surface->alpha(), 0.5);
  EXPECT_LT(f.surface->alpha(), 1);
  f.executor.advance(std::chrono::milliseconds(70));
  EXPECT_EQ(f.surface->alpha(), 1);
  // Resizing keeps it under the pill in the centred column.
  f.window.resize({1200, 700});
  EXPECT_EQ(f.panel->frame().x, 400);
  // An anchor sticking out of the content is ignored.
  f.sheet->setAnchor(UIRect{1190, 10, 20, 20});
  EXPECT_EQ(f.panel->frame().x, 400);
  // A press in the panel is the page's; one elsewhere closes.
  f.window.send(WindowEvent{WindowEventKind::pointerPressed, {450, 200}});
  EXPECT_TRUE(f.sheet->live());
  f.window.send(WindowEvent{WindowEventKind::pointerPressed, {50, 50}});
  EXPECT_FALSE(f.sheet->live());
  EXPECT_EQ(f.owner.closed, 1);
  EXPECT_EQ(f.panel->removals, 1);
  EXPECT_TRUE(f.sheet->hostForTesting()->stopped());
  f.sheet->close();
  EXPECT_EQ(f.owner.closed, 1);
}

// Shown while its page still loads (the usual order), the sheet puts the
// page in its concealed panel at once, so that the page lays itself out at
// the panel's size while it loads, and asks the page as soon as it is ready.
TEST(MetadataSheet, ShownBeforeItsPageIsReadyItWaitsConcealedInItsPanel) {
  SheetFixture f;
  f.remember();
  f.sheet->show(f.window, UIRect{300, 100, 120, 24});
  ASSERT_TRUE(f.panel);
  EXPECT_EQ(f.panel->frame(), (UIRect{300, 130, 280, 144}));
  EXPECT_EQ(f.surface->alpha(), 0);
  EXPECT_FALSE(f.surface->hitTesting());
  EXPECT_FALSE(f.sheet->revealed());
  EXPECT_FALSE(f.gateCall());
  // A press still closes it while it waits, in the concealed panel's place
  // too: that press goes to what the user sees there.
  for (const UIPoint press : {UIPoint{50, 50}, UIPoint{400, 200}}) {
    SheetFixture g;
    g.sheet->show(g.window, UIRect{300, 100, 120, 24});
    g.window.send(WindowEvent{WindowEventKind::pointerPressed, press});
    EXPECT_FALSE(g.sheet->live()) << press.x;
    ASSERT_TRUE(g.panel);
    EXPECT_EQ(g.panel->removals, 1);
  }
  f.post("READY");
  const std::optional<std::size_t> check = f.gateCall();
  ASSERT_TRUE(check);  // asked at once: no second size to wait for
  f.view->answerPageCallForTesting(*check, true);
  EXPECT_TRUE(f.sheet->revealed());
  EXPECT_TRUE(f.surface->hitTesting());
  EXPECT_EQ(f.panel->frame(), (UIRect{300, 130, 280, 144}));
}

// Shown before its page has even loaded, the sheet asks for the layout check
// right behind the first push, so that the check waits for the frames that
// draw that state; the reveal still waits for READY, and a check that speaks
// for another size or fails is asked again once the page is ready.
TEST(MetadataSheet, ShownBeforeItsPageLoadsItAsksForTheLayoutRightBehindTheFirstPush) {
  struct Case {
    const char* name;
    // Runs with the check behind the push at `check`, the bootstrap before
    // it; READY follows.
    std::function<void(SheetFixture&, std::size_t check)> beforeReady;
    // What answers a check asked after READY, if one is.
    std::optional<bool> askedAgainAnswer;
    bool revealed;
  };
  const Case cases[] = {
      {"confirmed before READY",
       [](SheetFixture& f, std::size_t check) { f.view->answerPageCallForTesting(check, true); },
       std::nullopt, true},
      {"still measuring at READY", [](SheetFixture&, std::size_t) {}, std::nullopt, true},
      {"refused before READY",
       [](SheetFixture& f, std::size_t check) { f.view->answerPageCallForTesting(check, false); },
       true, true},
      {"confirmed at a size the view no longer has",
       [](SheetFixture& f, std::size_t check) {
         f.view->answerPageCallForTesting(check, true);
         f.view->setSizeForTesting({280, 100});
       },
       true, true},
      {"refused before READY and after",
       [](SheetFixture& f, std::size_t check) { f.view->answerPageCallForTesting(check, false); },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SheetFixture f(false);
    f.sheet->show(f.window, UIRect{300, 100, 120, 24});
    ASSERT_TRUE(f.panel);
    EXPECT_FALSE(f.gateCall());  // nothing to measure before a state
    f.finishLoad();
    const auto& calls = f.view->pendingPageCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].call.function, "norvaleMetadataBootstrap");
    ASSERT_EQ(f.gateCall(), std::optional<std::size_t>(1));
    c.beforeReady(f, 1);
    EXPECT_FALSE(f.sheet->revealed());  // never before READY
    EXPECT_TRUE(f.sheet->live());
    f.remember();
    f.post("READY");
    if (c.askedAgainAnswer) {
      // The page's earlier answer does not count for this one.
      EXPECT_FALSE(f.sheet->revealed());
      const std::optional<std::size_t> again = f.gateCall();
      ASSERT_TRUE(again);
      f.view->answerPageCallForTesting(*again, *c.askedAgainAnswer);
    } else if (const std::optional<std::size_t> pending = f.gateCall()) {
      // The check behind the push still runs: READY asks no second one.
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                              [](const FakeWebView::PendingCall& call) {
                                return call.call.arguments.value("kind", "") == "metadata";
                              }),
                1);
      EXPECT_FALSE(f.sheet->revealed());
      f.view->answerPageCallForTesting(*pending, true);
    }
    EXPECT_FALSE(f.gateCall());
    EXPECT_EQ(f.sheet->revealed(), c.revealed);
    EXPECT_EQ(f.sheet->live(), c.revealed);
  }
}

TEST(MetadataSheet, StaysConcealedUnlessThePageConfirmsItsLayout) {
  struct Case {
    const char* name;
    std::function<void(SheetFixture&, std::size_t check)> answer;
    bool revealed;
    double alpha;  // right after the answer
  };
  const Case cases[] = {
      {"confirmed, motion reduced",
       [](SheetFixture& f, std::size_t check) {
         f.desktop.setReducedMotion(true);
         f.view->answerPageCallForTesting(check, true);
       },
       true, 1},
      {"refused",
       [](SheetFixture& f, std::size_t check) { f.view->answerPageCallForTesting(check, false); },
       false, 0},
      {"not answered however often it is asked",
       [](SheetFixture& f, std::size_t) {
         f.executor.advance(WKPresentationGate::kDeadline * WKPresentationGate::kAttempts);
       },
       false, 0},
      {"the script failed",
       [](SheetFixture& f, std::size_t check) { f.view->failPageCallForTesting(check, "boom"); },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SheetFixture f;
    f.ready();
    f.sheet->show(f.window, UIRect{300, 100, 120, 24});
    f.executor.advance(std::chrono::milliseconds(50));
    const std::optional<std::size_t> check = f.gateCall();
    ASSERT_TRUE(check);
    c.answer(f, *check);
    EXPECT_EQ(f.sheet->revealed(), c.revealed);
    EXPECT_EQ(f.sheet->live(), c.revealed);
    EXPECT_EQ(f.surface->alpha(), c.alpha);
  }
}

TEST(MetadataSheet, AStateChangedWhileThePageMeasuresIsMeasuredAgain) {
  SheetFixture f;
  f.ready();
  f.sheet->show(f.window, std::nullopt);
  f.executor.advance(std::chrono::milliseconds(50));
  const std::optional<std::size_t> first = f.gateCall();
  ASSERT_TRUE(first);
  // The attendees are saved before the first check answers: its answer
  // speaks of an older state and reveals nothing.
  f.post("SAVE_ATTENDEES", {{"participantLabels", json::array({"田中"})}});
  EXPECT_FALSE(f.sheet->revealed());
  EXPECT_TRUE(f.sheet->live());
  // The push of the saving state, once rendered, asks again.
  f.renderPushes();
  const std::optional<std::size_t> second = f.gateCall();
  ASSERT_TRUE(second);
  f.view->answerPageCallForTesting(*second, true);
  EXPECT_TRUE(f.sheet->revealed());
}

TEST(MetadataSheet, ClosesWithoutAReadyPageWithinFiveSeconds) {
  SheetFixture f;
  f.sheet->show(f.window, std::nullopt);
  f.executor.advance(std::chrono::milliseconds(4900));
  EXPECT_TRUE(f.sheet->live());
  f.executor.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(f.sheet->live());
  EXPECT_FALSE(f.sheet->revealed());
}

TEST(MetadataSheet, SavesUnderOneKeyPerListAndResolvesAConflictByReloading) {
  SheetFixture f;
  f.shown(UIRect{300, 100, 120, 24});
  const json labels = {{"participantLabels", json::array({"佐藤", "田中"})}};
  f.post("SAVE_ATTENDEES", labels);
  ASSERT_EQ(f.owner.saves.size(), 1u);
  EXPECT_EQ(f.sheet->phase(), MetadataSheet::Phase::saving);
  EXPECT_EQ(f.pushedPhase(), "SAVING");
  EXPECT_EQ(f.owner.saves[0].first["participant_labels"], json::array({"佐藤", "田中"}));
  EXPECT_EQ(f.owner.saves[0].first["expected_version"], 3);
  EXPECT_FALSE(f.owner.saves[0].first.contains("self_attended"));
  const std::string key = f.owner.saves[0].second;
  EXPECT_EQ(key, crypto::UUID::parse(key)->uppercaseString());
  // Commands while saving are dropped.
  f.post("CANCEL");
  EXPECT_TRUE(f.sheet->live());
  // A failure keeps the list; the same list again goes under the same key.
  f.owner.pending[0].reject(std::make_exception_ptr(HTTPFailure(500)));
  f.executor.runUntilIdle();
  EXPECT_EQ(f.sheet->phase(), MetadataSheet::Phase::error);
  EXPECT_EQ(f.pushedPhase(), "ERROR");
  EXPECT_EQ(f.sheet->status(), "保存できませんでした。入力内容は保持しています。");
  f.post("SAVE_ATTENDEES", labels);
  ASSERT_EQ(f.owner.saves.size(), 2u);
  EXPECT_EQ(f.owner.saves[1].second, key);
  // Someone else saved first: a conflict blocks saving until a reload.
  f.owner.pending[1].reject(std::make_exception_ptr(HTTPFailure(409)));
  f.executor.runUntilIdle();
  EXPECT_EQ(f.sheet->phase(), MetadataSheet::Phase::conflict);
  EXPECT_EQ(f.pushedPhase(), "CONFLICT");
  EXPECT_EQ(f.sheet->status(), "参加者が更新されています。最新の一覧を読み込んでください。");
  f.post("SAVE_ATTENDEES", labels);
  EXPECT_EQ(f.owner.saves.size(), 2u);
  f.post("REQUEST_RELOAD");
  ASSERT_EQ(f.owner.reloads, 1);
  EXPECT_EQ(f.sheet->phase(), MetadataSheet::Phase::reloading);
  EXPECT_EQ(f.pushedPhase(), "RELOADING");
  f.owner.pending[2].resolve(record(4, {"佐藤", "鈴木"}));
  f.executor.runUntilIdle();
  EXPECT_EQ(f.sheet->phase(), MetadataSheet::Phase::ready);
  EXPECT_EQ(f.pushedPhase(), "READY");
  EXPECT_EQ(f.sheet->fieldsRevision(), 2);
  // The page must now act on the new fields: an old fields revision does nothing.
  f.post("SAVE_ATTENDEES", labels, 1);
  EXPECT_EQ(f.owner.saves.size(), 2u);
  f.post("SAVE_ATTENDEES", labels);
  ASSERT_EQ(f.owner.saves.size(), 3u);
  EXPECT_NE(f.owner.saves[2].second, key);  // a new key after the reload
  EXPECT_EQ(f.owner.saves[2].first["expected_version"], 4);
}

TEST(MetadataSheet, RefusesRepliesOfAnotherMeetingOrAnOlderVersion) {
  struct Case {
    const char* name;
    json reply;
    MetadataSheet::Phase phase;
  };
  const Case cases[] = {
      {"another meeting", record(3, {"佐藤"}, "16fd2706-8baf-433b-82eb-8c7fada847da"),
       MetadataSheet::Phase::error},
      {"an older version", record(2, {"佐藤"}), MetadataSheet::Phase::error},
      {"the same version", record(3, {"田中"}), MetadataSheet::Phase::ready},
  };
  for (const Case& c : cases) {
    SheetFixture f;
    f.shown();
    f.post("SAVE_ATTENDEES", {{"participantLabels", json::array({"田中"})}});
    ASSERT_EQ(f.owner.pending.size(), 1u) << c.name;
    f.owner.pending[0].resolve(c.reply);
    f.executor.runUntilIdle();
    EXPECT_EQ(f.sheet->phase(), c.phase) << c.name;
  }
}

TEST(MetadataSheet, ABlankNameIsRefusedAndAReplyAfterTheRightWasLostCloses) {
  SheetFixture f;
  f.shown();
  // A blank name passes the page's check of types but is no attendee.
  f.post("SAVE_ATTENDEES", {{"participantLabels", json::array({"佐藤", "\t"})}});
  EXPECT_TRUE(f.owner.saves.empty());
  f.post("SAVE_ATTENDEES", {{"participantLabels", json::array({"佐藤", std::string(201, 'a')})}});
  EXPECT_TRUE(f.owner.saves.empty());
  f.post("SAVE_ATTENDEES", {{"participantLabels", json::array({"佐藤", "田中"})}});
  ASSERT_EQ(f.owner.saves.size(), 1u);
  f.owner.allowed = false;
  f.owner.pending[0].resolve(record(4, {"佐藤", "田中"}));
  f.executor.runUntilIdle();
  EXPECT_FALSE(f.sheet->live());
  EXPECT_EQ(f.owner.closed, 1);
}

}  // namespace
}  // namespace norvale
