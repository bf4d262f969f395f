/*
 * Runs a real SummaryMenuHost against a fake window, panel and web view, on a manual executor that
 * the helpers drain by hand. Apart from the refusal test, which constructs hosts directly, the
 * tests build the host with open(), bring its page to the shown state with present(), and then
 * send page messages, window events or new states. What the host reports to its owner is collected
 * as strings in events_, so one comparison checks order, count and focus flag together. The flag
 * current_ stands for the owner's answer to whether the menu is still wanted.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/bridge/ShellCommand.h"
#include "base/json/BridgeFailure.h"
#include "features/shell/rules/SummaryMenuAnchor.h"
#include "features/shell/window/SummaryMenuHost.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/ui/FakePopupPanelView.h"
#include "platform/ui/FakeWindow.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kPage[] = "norvale-jp-shell://bundle/index.html";
constexpr char kTemplate[] = "0b5a3f8e-55f4-4c8e-9a52-6f1d0f0c2a11";

// The rectangle is in the source view's coordinates, not the window's. value() throws if from()
// refuses the numbers, so a bad anchor ends the test here and not inside the host.
SummaryMenuAnchor anchorAt(double x, double y, double width = 30, double height = 20) {
  return SummaryMenuAnchor::from({{"x", x}, {"y", y}, {"width", width}, {"height", height}})
      .value();
}

// A null menu leaves the "summaryMenu" key out altogether, which is the state before any menu has
// arrived; it does not store a null under the key.
json noteState(json menu = nullptr, int epoch = 1, std::string kind = "RAW") {
  json state = {{"active", true}, {"screen", "NOTE"}, {"kind", kind}, {"contextEpoch", epoch}};
  if (!menu.is_null()) state["summaryMenu"] = std::move(menu);
  return state;
}

// Only the first item carries kTemplate, the one selection() asks for; the others share the id
// "other" and just add height. The empty message adds none.
json menu(int revision, int items, bool loading = false, bool enabled = true) {
  json list = json::array();
  for (int index = 0; index < items; ++index)
    list.push_back({{"templateId", index == 0 ? kTemplate : "other"},
                    {"templateVersion", 3},
                    {"enabled", enabled},
                    {"title", "テンプレート"}});
  return {{"revision", revision}, {"loading", loading}, {"message", ""}, {"items", list}};
}

class SummaryMenuHostTest : public ::testing::Test {
 protected:
  // The validator clock is the executor's own, so time and queued work advance together under the
  // test's control.
  SummaryMenuEnvironment environment() {
    SummaryMenuEnvironment environment;
    environment.shell.webViews = &factory_;
    environment.shell.executor = &executor_;
    environment.shell.packagedRoot = NORVALE_SHELL_RESOURCES_DIR;
    environment.shell.validatorClock = &executor_.clock();
    environment.makePanel = [this](UIWindow& window, WebView&) {
      ++panelsMade_;
      EXPECT_EQ(&window, &window_);
      auto view = std::make_unique<FakePopupPanelView>();
      // The panel takes ownership of the view on the next line. This raw pointer is therefore good
      // only while the host that holds the panel lives, and a later open() replaces it.
      panelView_ = view.get();
      return SummaryMenuPanel{std::move(view), container_, page_};
    };
    return environment;
  }

  // The source view lies 40 points below the top of a 1200 x 840 content.
  void open(json state = noteState(menu(1, 2)), SummaryMenuAnchor anchor = anchorAt(100, 50)) {
    // When a host already exists, the new one is constructed before the assignment destroys the
    // old one, so for a moment both are attached to the same fake window.
    host_ = std::make_unique<SummaryMenuHost>(
        environment(), SummaryMenuSource{&window_, {0, 40, 1200, 800}}, anchor, state,
        SummaryMenuOpeningModality::pointer, std::nullopt, [this] { return current_; });
    view_ = factory_.lastView();
    host_->onClose = [this](bool restoreFocus) {
      // dispatchingAction() is read inside the callback because it is true only during the
      // hand-over; after post() returns it is already false again.
      events_.push_back(std::string("close:") + (restoreFocus ? "restore" : "keep") +
                        (host_ && host_->dispatchingAction() ? ":dispatching" : ""));
      // This must stay the last statement: the reset destroys the host, and with it the callback
      // that is running.
      if (destroyOnClose_) host_.reset();
    };
    host_->onAction = [this](const ShellCommand& command) {
      events_.push_back("action:" + command.action());
    };
  }

  // Answers the first pending call whose script contains the text, then drains the executor so
  // that the next call in the sequence can appear. It returns at once, because answering may
  // change the list the loop is walking.
  void answer(const std::string& text, const json& value) {
    const auto& calls = view_->pendingPageCalls();
    for (std::size_t index = 0; index < calls.size(); ++index)
      if (calls[index].call.body.find(text) != std::string::npos) {
        view_->answerPageCallForTesting(index, value);
        executor_.runUntilIdle();
        return;
      }
    // FAIL() leaves only this helper; the calling test goes on with the failure recorded.
    FAIL() << "no page call with " << text;
  }

  // Counts calls still pending, not calls ever made, so tests compare it with a value taken just
  // before the step they check.
  std::size_t pushes() const {
    std::size_t count = 0;
    for (const auto& pending : view_->pendingPageCalls())
      if (pending.call.body.find("norvaleShellReceive") != std::string::npos) ++count;
    return count;
  }

  // Loads the menu page and lets it accept its first state and lay out.
  void present() {
    // The order is fixed: navigation is allowed, the load commits and finishes, and then the three
    // page calls are answered one after another. Each answer() needs its call to be pending
    // already, so swapping them would fail the lookup.
    ASSERT_EQ(view_->requestNavigationForTesting({kPage, NavigationFrame::main}),
              NavigationDecision::allow);
    view_->commitLoadForTesting(kPage);
    view_->finishLoadForTesting();
    answer("norvaleDocumentModality", true);
    answer("norvaleShellBootstrap", true);
    answer("nativePresentationTicket", true);
  }

  // Wraps the payload as the page would, with the nonce of the current host. The epoch defaults to
  // 1 like the one in noteState(), so a test passes another value only to imitate a command from a
  // different context.
  void post(const std::string& action, json payload, int epoch = 1) {
    json envelope = {{"protocol_version", 1}, {"nonce", host_->shellForTesting().nonceForTesting()},
                     {"seq", ++seq_},         {"context_epoch", epoch},
                     {"action", action},      {"payload", std::move(payload)}};
    ASSERT_TRUE(view_->postMessageForTesting("shell", envelope.dump()));
    executor_.runUntilIdle();
  }

  // Version 3 is what menu() gives its items, so the default selection matches the first item
  // whenever the revision matches too.
  json selection(int revision, int version = 3) const {
    return {{"menuRevision", revision}, {"templateId", kTemplate}, {"templateVersion", version}};
  }

  ManualExecutor executor_;
  FakeWebViewFactory factory_;
  FakeWindow window_;
  std::shared_ptr<FakePaneSurface> container_ = std::make_shared<FakePaneSurface>();
  std::shared_ptr<FakePaneSurface> page_ = std::make_shared<FakePaneSurface>();
  FakePopupPanelView* panelView_ = nullptr;
  FakeWebView* view_ = nullptr;
  // Declared after the executor, factory and window, which it uses through plain pointers, so that
  // it is destroyed before them.
  std::unique_ptr<SummaryMenuHost> host_;
  bool current_ = true;
  bool destroyOnClose_ = false;
  int panelsMade_ = 0;
  // Runs on across hosts within one test; a second open() does not start it again from 1.
  int seq_ = 0;
  std::vector<std::string> events_;
};

TEST_F(SummaryMenuHostTest, RefusesToOpenWhereItCannotBeShown) {
  struct Case {
    const char* name;
    bool inWindow;
    json state;
    SummaryMenuAnchor anchor;
    UISize content;
  };
  // Each case breaks one condition and keeps the others. The anchors overshoot the 1200 x 800
  // source: 1180 + 30 = 1210 and 790 + 20 = 810. The small contents miss the minimum of 220 x 110
  // by one point.
  const Case cases[] = {
      {"no window", false, noteState(), anchorAt(10, 10), {1200, 840}},
      {"list screen",
       true,
       {{"active", true}, {"screen", "LIST"}, {"kind", "RAW"}},
       anchorAt(10, 10),
       {1200, 840}},
      {"inactive",
       true,
       {{"active", false}, {"screen", "NOTE"}, {"kind", "RAW"}},
       anchorAt(10, 10),
       {1200, 840}},
      {"other kind", true, noteState(nullptr, 1, "TRANSCRIPT"), anchorAt(10, 10), {1200, 840}},
      {"anchor past the right", true, noteState(), anchorAt(1180, 10, 30, 20), {1200, 840}},
      {"anchor past the bottom", true, noteState(), anchorAt(10, 790, 30, 20), {1200, 840}},
      {"narrow content", true, noteState(), anchorAt(10, 10), {219, 840}},
      {"low content", true, noteState(), anchorAt(10, 10), {1200, 109}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_.resize(c.content);
    SummaryMenuSource source{c.inWindow ? &window_ : nullptr, {0, 0, 1200, 800}};
    try {
      SummaryMenuHost host(environment(), source, c.anchor, c.state,
                           SummaryMenuOpeningModality::keyboard, std::nullopt, [] { return true; });
      ADD_FAILURE() << "opened";
    } catch (const BridgeFailure& failure) {
      EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame);
    }
    // Refusal has to come before anything is built: neither a panel nor a web view may exist after
    // the throw.
    EXPECT_EQ(panelsMade_, 0);
    EXPECT_EQ(factory_.lastView(), nullptr);
  }
}

TEST_F(SummaryMenuHostTest, OpensConcealedBelowTheControlAndShowsOncePresented) {
  open(noteState(menu(1, 2)), anchorAt(100, 50));
  ASSERT_NE(panelView_, nullptr);
  // Source at y 40: the control's bottom is at 110, the panel 4 below.
  EXPECT_EQ(panelView_->frame(), (UIRect{100, 114, 280, 56 + 64}));
  // Before its page is ready the panel is already in place but invisible, and it must not take
  // clicks meant for what lies below it.
  EXPECT_EQ(container_->alpha(), 0);
  EXPECT_FALSE(container_->hitTesting());
  EXPECT_EQ(window_.observerCount(), 1u);

  present();
  EXPECT_EQ(container_->alpha(), 1);
  EXPECT_TRUE(container_->hitTesting());
  EXPECT_EQ(view_->focusCount(), 1);
  const auto& bootstrap = host_->shellForTesting().projected();
  ASSERT_TRUE(bootstrap.has_value());
  EXPECT_EQ((*bootstrap)["summaryMenu"]["revision"], 1);
}

TEST_F(SummaryMenuHostTest, StaysConcealedWhenNoLongerWantedByThenTime) {
  open();
  // Set after the host was built but before the page is ready, so this shows that the owner is
  // asked again at the moment of showing and not only at opening.
  current_ = false;
  present();
  EXPECT_EQ(container_->alpha(), 0);
  EXPECT_EQ(view_->focusCount(), 0);
}

TEST_F(SummaryMenuHostTest, ClosesOnWindowSignsThatTheUserMovedOn) {
  struct Case {
    const char* name;
    WindowEvent event;
    bool closes;
  };
  // The panel covers x from 100 and y from 114, with size 280 x 120. Its right and bottom edges
  // are exclusive: (379, 233) is the last point inside, while x = 380 is already outside.
  const Case cases[] = {
      {"press inside the panel", {WindowEventKind::pointerPressed, {150, 130}}, false},
      {"press at the panel's last column", {WindowEventKind::pointerPressed, {379, 233}}, false},
      {"press outside the panel", {WindowEventKind::pointerPressed, {380, 130}}, true},
      {"press above the panel", {WindowEventKind::pointerPressed, {150, 100}}, true},
      {"presence change", {WindowEventKind::presenceChanged, {}}, false},
      {"resize", {WindowEventKind::resized, {}}, true},
      {"focus lost", {WindowEventKind::resignedActive, {}}, true},
      {"window closing", {WindowEventKind::closing, {}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    open();
    present();
    window_.send(c.event);
    EXPECT_EQ(host_->closed(), c.closes);
    EXPECT_EQ(panelView_->isInWindow(), !c.closes);
    EXPECT_EQ(events_,
              c.closes ? std::vector<std::string>{"close:keep"} : std::vector<std::string>{});
    if (c.closes) {
      // A closed host must let go of the window at once, even though the object itself lives on
      // until the reset below.
      EXPECT_EQ(window_.observerCount(), 0u);
      EXPECT_TRUE(host_->shellForTesting().closed());
    }
    // Ends this host before the next case, since open() alone would build the new one while the
    // old one still exists.
    host_.reset();
  }
}

TEST_F(SummaryMenuHostTest, FollowsNewStatesOfTheSameNoteOnly) {
  open(noteState(menu(5, 2)));
  present();
  // Taken after present(), so that pushes made during loading do not count in the comparisons
  // below.
  std::size_t sent = pushes();

  host_->update(noteState(menu(4, 8)));  // older: ignored
  EXPECT_EQ(panelView_->frame().height, 120);
  EXPECT_EQ(pushes(), sent);

  host_->update(noteState(menu(5, 3)));  // same revision: laid out and sent
  EXPECT_EQ(panelView_->frame().height, 152);
  EXPECT_EQ(pushes(), sent + 1);
  // Ten items would need 56 + 10 * 32 = 376 points, so the height stops at the cap of 360.
  host_->update(noteState(menu(9, 10)));
  EXPECT_EQ(panelView_->frame().height, 360);
  EXPECT_FALSE(host_->closed());

  struct Case {
    const char* name;
    json state;
  };
  const Case closing[] = {
      {"new context", noteState(menu(10, 1), 2)},
      {"left the note", {{"active", true}, {"screen", "LIST"}, {"contextEpoch", 1}}},
      {"signed out", {{"active", false}, {"screen", "NOTE"}, {"kind", "RAW"}, {"contextEpoch", 1}}},
  };
  for (const auto& c : closing) {
    SCOPED_TRACE(c.name);
    // The first case replaces a host that is still open. The list is cleared before that, so
    // destroying an open host must not report a close, or the comparison below would see two
    // events.
    events_.clear();
    open(noteState(menu(5, 2)));
    present();
    host_->update(c.state);
    EXPECT_TRUE(host_->closed());
    EXPECT_EQ(events_, std::vector<std::string>{"close:keep"});
  }
}

TEST_F(SummaryMenuHostTest, AnUpdateAfterTheOwnerMovedOnCloses) {
  open();
  present();
  current_ = false;
  // Revision 2 after 1 in the same context would normally be laid out; only the owner's answer
  // makes it a close.
  host_->update(noteState(menu(2, 2)));
  EXPECT_TRUE(host_->closed());
  EXPECT_EQ(events_, std::vector<std::string>{"close:keep"});
}

TEST_F(SummaryMenuHostTest, ClosingFromThePageRestoresFocusOnlyWhileCurrent) {
  open();
  present();
  post("CLOSE_SUMMARY_MENU", json::object());
  EXPECT_EQ(events_, std::vector<std::string>{"close:restore"});

  events_.clear();
  open();
  present();
  // The same command as above, but the owner has moved on in the meantime: the menu still closes,
  // yet focus must not be pulled back to a control the user has left.
  current_ = false;
  post("CLOSE_SUMMARY_MENU", json::object());
  EXPECT_EQ(events_, std::vector<std::string>{"close:keep"});
}

TEST_F(SummaryMenuHostTest, AStaleSelectionShowsTheCurrentMenuAgain) {
  struct Case {
    const char* name;
    json menu;
    json payload;
  };
  // In each case exactly one thing keeps the selection from matching: the loading flag, the
  // revision (4 against 3), the enabled flag or the version (3 against 2).
  const Case cases[] = {
      {"still loading", menu(3, 2, true), selection(3)},
      {"revision moved on", menu(4, 2), selection(3)},
      {"template disabled", menu(3, 2, false, false), selection(3)},
      {"other version", menu(3, 2), selection(3, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    open(noteState(c.menu));
    present();
    std::size_t before = pushes();
    post("SELECT_NOTE_SUMMARY_TEMPLATE", c.payload);
    EXPECT_FALSE(host_->closed());
    EXPECT_TRUE(events_.empty());
    // The unchanged state goes to the page once more, so that it redraws.
    EXPECT_EQ(pushes(), before + 1);
    EXPECT_TRUE(panelView_->isInWindow());
  }
}

TEST_F(SummaryMenuHostTest, HandsTheChosenCommandOverAfterClosing) {
  struct Case {
    const char* action;
    json payload;
    bool dispatched;
  };
  // The last two commands are ignored: the menu stays open and reports nothing, unlike a stale
  // selection, which at least sends the state again.
  const Case cases[] = {
      {"SELECT_NOTE_SUMMARY_TEMPLATE", selection(3), true},
      {"OPEN_SUMMARY_TEMPLATES", json::object(), true},
      {"KIND", {{"kind", "ENHANCED"}}, true},
      {"KIND", {{"kind", "RAW"}}, false},
      {"CREATE_NOTE", json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + c.payload.dump());
    events_.clear();
    open(noteState(menu(3, 2)));
    present();
    post(c.action, c.payload);
    if (c.dispatched) {
      // The close comes first and is marked as part of a dispatch, so the owner can tell it from a
      // plain dismissal before the command itself arrives.
      EXPECT_EQ(events_, (std::vector<std::string>{"close:keep:dispatching",
                                                   std::string("action:") + c.action}));
      EXPECT_TRUE(host_->closed());
      EXPECT_FALSE(host_->dispatchingAction());
    } else {
      EXPECT_TRUE(events_.empty());
      EXPECT_FALSE(host_->closed());
    }
  }
}

TEST_F(SummaryMenuHostTest, ACommandOfAnotherContextClosesWithoutDispatching) {
  open(noteState(menu(3, 2)));
  present();
  // In the menu's own context this command would be dispatched; epoch 2 against the state's 1
  // turns it into a plain close, without the dispatching mark.
  post("OPEN_SUMMARY_TEMPLATES", json::object(), 2);
  EXPECT_EQ(events_, std::vector<std::string>{"close:keep"});
}

TEST_F(SummaryMenuHostTest, TheOwnerMayDropTheMenuWhileItDispatches) {
  open(noteState(menu(3, 2)));
  present();
  // The owner destroys the host inside onClose, yet the action must still arrive afterwards. The
  // hand-over therefore cannot rely on the host's members once onClose has returned.
  destroyOnClose_ = true;
  post("OPEN_SUMMARY_TEMPLATES", json::object());
  EXPECT_EQ(host_, nullptr);
  EXPECT_EQ(events_,
            (std::vector<std::string>{"close:keep:dispatching", "action:OPEN_SUMMARY_TEMPLATES"}));
}

TEST_F(SummaryMenuHostTest, APageFailureClosesOnceWithoutFocus) {
  open();
  present();
  view_->terminateWebProcessForTesting();
  executor_.runUntilIdle();
  EXPECT_TRUE(host_->closed());
  // Both calls come after the close and must change nothing: no second event, no later request for
  // focus, and no second removal of the panel view.
  host_->close(SummaryMenuHost::RestoreFocus::yes);
  window_.send({WindowEventKind::resized, {}});
  EXPECT_EQ(events_, std::vector<std::string>{"close:keep"});
  EXPECT_FALSE(panelView_->isInWindow());
  EXPECT_EQ(panelView_->removals, 1);
}

}  // namespace
}  // namespace norvale
