/*
 * Checks the folder navigation popup's host against fakes for the window, web view, panel and
 * executor, so that a test drives each step by hand. The geometry test calls the two static layout
 * functions alone. The other tests go through a fixture: open() builds a host, present() plays the
 * page's load and answers its start-up calls, post() sends a command as the page would, and window
 * events come from the fake window. What the host reports back gathers in actions_ and
 * dismissals_, which keep growing over several open() calls in one test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/composition/BoundShellSlotWires.h"
#include "base/async/ManualExecutor.h"
#include "base/bridge/ShellCommand.h"
#include "base/json/BridgeFailure.h"
#include "features/shell/popup/FolderNavigationPopupHost.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/ui/FakePopupPanelView.h"
#include "platform/ui/FakeWindow.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Popup = FolderNavigationPopupHost;

constexpr char kShellPage[] = "norvale-jp-shell://bundle/index.html";
constexpr char kOpen[] = "00000000-0000-4000-8000-0000000000a1";
constexpr char kScope[] = "00000000-0000-4000-8000-0000000000a2";
constexpr char kNext[] = "00000000-0000-4000-8000-0000000000a3";

// The buffer holds the 36 characters of a token and the closing null. The index is offset by 100
// and padded to twelve digits, so rowToken(51) ends in 000000000151 and stays clear of the fixed
// tokens above.
std::string rowToken(int i) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", 100 + i);
  return text;
}

// Rows from `first` on, so that two pages of one slot never share a token.
json page(int items, bool next = false, const char* phase = "READY", int first = 50) {
  json rows = json::array();
  // Any phase but READY gives a page without rows, with an unknown count and a failure message,
  // whatever `items` and `next` ask for.
  const bool ready = std::string(phase) == "READY";
  for (int i = 0; ready && i < items; ++i)
    rows.push_back({{"rowToken", rowToken(first + i)},
                    {"label", "フォルダ" + std::to_string(i)},
                    {"icon", nullptr},
                    {"level", "ROOT"},
                    {"isCurrent", false},
                    {"canExpand", true}});
  // The count of 30 is fixed and does not follow `items`; only the rows and the next-page token
  // change the height that the tests expect.
  return {{"scopeToken", kScope},
          {"scope", "ROOTS"},
          {"scopeLabel", "マイスペース"},
          {"revision", 2},
          {"phase", phase},
          {"items", rows},
          {"count", ready ? json{{"state", "KNOWN"}, {"value", 30}}
                          : json{{"state", "UNKNOWN"}, {"value", nullptr}}},
          {"previousPageToken", nullptr},
          {"nextPageToken", next && ready ? json(kNext) : json(nullptr)},
          {"message", ready ? "" : "フォルダーの読み込みに失敗しました。再試行してください。"}};
}

// A shell state on the home list with the roots popup open at revision 2.
json state(json popupPage, int revision = 9) {
  // The popup entry repeats the open token and revision 2 that open() hands to the host. The roots
  // list starts its tokens at 0 and popup pages start at 50, so rowToken(51) is the popup's second
  // row and no root.
  return {
      {"active", true},
      {"screen", "LIST"},
      {"contextEpoch", 1},
      {"folderNavigationState",
       {{"version", 1},
        {"epoch", 2},
        {"revision", revision},
        {"contextEpoch", 1},
        {"active", true},
        {"canInteract", true},
        {"roots", page(3, false, "READY", 0)},
        {"branches", json::array()},
        {"rootsPopupOpenToken", kOpen},
        {"childrenPopupOpenToken", nullptr},
        {"currentChildrenCount", nullptr},
        {"backToken", nullptr},
        {"popup", {{"revision", 2}, {"status", "OPEN"}, {"openToken", kOpen}, {"page", popupPage}}},
        {"focusRequest", {{"revision", 1}, {"kind", "NONE"}, {"targetToken", nullptr}}}}}};
}

TEST(FolderNavigationPopupGeometry, SizesTheListAndKeepsItInsideTheWindow) {
  json unreadable = state(page(3));
  unreadable["folderNavigationState"]["popup"].erase("page");
  struct Height {
    const char* name;
    json state;
    double height;
  };
  // Three rows and the footer make 3 * 40 + 32 = 152. Twenty rows would need 800 and stop at 480.
  // An empty list and a state without a page both still take one row's 40.
  const std::vector<Height> heights = {
      {"three rows and a next page", state(page(3, true)), 152},
      {"no rows", state(page(0)), 40},
      {"twenty rows, capped", state(page(20)), 480},
      {"failed", state(page(0, false, "FAILED")), 112},
      {"unreadable", unreadable, 40},
  };
  for (const Height& c : heights) EXPECT_EQ(Popup::contentHeight(c.state), c.height) << c.name;

  struct Frame {
    const char* name;
    UIRect anchor;
    double height;
    UISize content;
    UIRect frame;
  };
  // In the first case the anchor ends at 400 + 30 = 430, so x is 430 - 280 = 150, and y is 100 +
  // 20 + 4 = 124. Near the right edge x stops at 1200 - 8 - 280 = 912. Content 200 wide leaves 200
  // - 16 = 184 for the panel. At the bottom 784 is pulled up to 800 - 8 - 152 = 640, over the
  // anchor.
  const std::vector<Frame> frames = {
      {"right edges aligned, 4 below", {400, 100, 30, 20}, 152, {1200, 800}, {150, 124, 280, 152}},
      {"near the left edge", {10, 100, 30, 20}, 152, {1200, 800}, {8, 124, 280, 152}},
      {"near the right edge", {1190, 100, 30, 20}, 152, {1200, 800}, {912, 124, 280, 152}},
      {"narrow content", {100, 20, 30, 20}, 40, {200, 300}, {8, 44, 184, 40}},
      {"near the bottom: the last clamp wins",
       {400, 760, 30, 20},
       152,
       {1200, 800},
       {150, 640, 280, 152}},
  };
  for (const Frame& c : frames)
    EXPECT_EQ(Popup::frame(c.anchor, c.height, c.content), c.frame) << c.name;
}

class FolderNavigationPopupHostTest : public ::testing::Test {
 protected:
  FolderNavigationPopupEnvironment environment() {
    FolderNavigationPopupEnvironment environment;
    environment.shell.webViews = &factory_;
    environment.shell.executor = &executor_;
    environment.shell.packagedRoot = NORVALE_SHELL_RESOURCES_DIR;
    environment.shell.validatorClock = &executor_.clock();
    environment.shell.wires = boundShellSlotWires();
    environment.makePanel = [this](UIWindow&, WebView&) {
      // The panel takes ownership of the view, so panelView_ is a bare pointer that is good only
      // while the host made with it is alive.
      auto view = std::make_unique<FakePopupPanelView>();
      panelView_ = view.get();
      return SummaryMenuPanel{std::move(view), container_, page_};
    };
    return environment;
  }

  void open(json shown = state(page(3, true)), UISize content = {1200, 840}) {
    // The resize comes before the old host is replaced, so a host still open from an earlier call
    // would take a change of size as its reason to close.
    window_.resize(content);
    host_ = std::make_unique<Popup>(environment(), SummaryMenuSource{&window_, {0, 40, 1200, 800}},
                                    UIRect{400, 60, 30, 20}, shown, kOpen, 2, 1,
                                    [this] { return current_; });
    // Reached only when the constructor did not throw; after a refusal view_ and the callbacks
    // stay as they were.
    view_ = factory_.lastView();
    host_->onAction = [this](const ShellCommand& command) { actions_.push_back(command.action()); };
    host_->onDismiss = [this](bool restore) { dismissals_.push_back(restore); };
  }

  // Answers the first waiting page call whose body contains `text`, then runs the executor dry, so
  // that whatever the answer sets off has happened before the next step.
  void answer(const std::string& text, const json& value) {
    const auto& calls = view_->pendingPageCalls();
    for (std::size_t index = 0; index < calls.size(); ++index)
      if (calls[index].call.body.find(text) != std::string::npos) {
        view_->answerPageCallForTesting(index, value);
        executor_.runUntilIdle();
        return;
      }
    FAIL() << "no page call with " << text;
  }

  // The order matters: the load must be allowed, committed and finished first, and each answer
  // lets the host go on to the call that the next line looks for.
  void present() {
    ASSERT_EQ(view_->requestNavigationForTesting({kShellPage, NavigationFrame::main}),
              NavigationDecision::allow);
    view_->commitLoadForTesting(kShellPage);
    view_->finishLoadForTesting();
    answer("norvaleDocumentModality", true);
    answer("norvaleShellBootstrap", true);
    answer("nativePresentationTicket", true);
  }

  // `epoch` is the envelope's context epoch, apart from the navigation epoch inside the payload.
  // The nonce comes from the current host, and the sequence number rises with each post.
  void post(const std::string& action, json payload, int epoch = 1) {
    json envelope = {{"protocol_version", 1}, {"nonce", host_->shellForTesting().nonceForTesting()},
                     {"seq", ++seq_},         {"context_epoch", epoch},
                     {"action", action},      {"payload", std::move(payload)}};
    ASSERT_TRUE(view_->postMessageForTesting("shell", envelope.dump()));
    executor_.runUntilIdle();
  }

  // The executor, factory and window are declared before host_, so they are destroyed after it and
  // the host never outlives what it points to.
  ManualExecutor executor_;
  FakeWebViewFactory factory_;
  FakeWindow window_;
  std::shared_ptr<FakePaneSurface> container_ = std::make_shared<FakePaneSurface>();
  std::shared_ptr<FakePaneSurface> page_ = std::make_shared<FakePaneSurface>();
  FakePopupPanelView* panelView_ = nullptr;
  FakeWebView* view_ = nullptr;
  std::unique_ptr<Popup> host_;
  bool current_ = true;
  int seq_ = 0;
  std::vector<std::string> actions_;
  std::vector<bool> dismissals_;
};

TEST_F(FolderNavigationPopupHostTest, RefusesWhereItCannotBeShown) {
  // Each size fails in one direction only: 170 is under the minimum width of 180, and 90 is under
  // the minimum height of 100.
  for (const UISize content : {UISize{170, 840}, UISize{1200, 90}}) {
    try {
      open(state(page(3)), content);
      ADD_FAILURE() << "opened in " << content.width << " x " << content.height;
    } catch (const BridgeFailure& failure) {
      EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame);
    }
  }
  current_ = false;
  EXPECT_THROW(open(), BridgeFailure);
  // No web view was made in any of the three refusals, so the checks come before the page is
  // built.
  EXPECT_EQ(factory_.lastView(), nullptr);
}

TEST_F(FolderNavigationPopupHostTest, PassesOnlyItsOwnCommandsAndClosesOnWindowChangesOnce) {
  open();
  ASSERT_NE(panelView_, nullptr);
  // The source lies 40 down: the opener's bottom is at 120.
  EXPECT_EQ(panelView_->frame(), (UIRect{150, 124, 280, 152}));
  present();
  const json navigation = {{"navigationEpoch", 2}, {"projectionRevision", 9}};
  json open = navigation;
  open["rowToken"] = rowToken(51);
  post("FOLDER_NAV_OPEN", open);
  // Each of the next three posts differs from the accepted one in a single respect: an old
  // projection revision, another context epoch, or an action that is not one of the popup's. One
  // entry in actions_ therefore shows that all three were dropped.
  json stale = open;
  stale["projectionRevision"] = 8;
  post("FOLDER_NAV_OPEN", stale);
  post("FOLDER_NAV_OPEN", open, 2);
  json toggle = navigation;
  toggle["rowToken"] = rowToken(51);
  toggle["expanded"] = true;
  post("FOLDER_NAV_TOGGLE", toggle);
  EXPECT_EQ(actions_, std::vector<std::string>{"FOLDER_NAV_OPEN"});

  // A press inside the panel asks nothing; one outside asks the page.
  window_.send({WindowEventKind::pointerPressed, {200, 200}});
  EXPECT_TRUE(dismissals_.empty());
  window_.send({WindowEventKind::pointerPressed, {20, 20}});
  answer("norvaleShellFolderNavigationMayClose", true);
  EXPECT_EQ(dismissals_, std::vector<bool>{false});
  // The popup is closed by now, so neither the resize nor close(true) may report a second
  // dismissal.
  window_.resize({1000, 700});
  host_->close(true);
  EXPECT_EQ(dismissals_.size(), 1u) << "told once";
  EXPECT_FALSE(panelView_->isInWindow());
}

// While the page loads the panel is hidden and presses go through it: a
// press anywhere, on the panel's place too, is one elsewhere and closes
// the popup before it shows; once shown, only the page decides.
TEST_F(FolderNavigationPopupHostTest, APressBeforeThePageShowsTheListCloses) {
  for (const UIPoint at : {UIPoint{20, 20}, UIPoint{200, 200}}) {
    open();
    window_.send({WindowEventKind::pointerPressed, at});
    EXPECT_TRUE(host_->closed()) << at.x << ", " << at.y;
    EXPECT_FALSE(panelView_->isInWindow());
  }
  EXPECT_EQ(dismissals_, (std::vector<bool>{false, false}));
  open();
  present();
  window_.send({WindowEventKind::pointerPressed, {20, 20}});
  answer("norvaleShellFolderNavigationMayClose", false);
  EXPECT_FALSE(host_->closed()) << "the page kept it";
}

TEST_F(FolderNavigationPopupHostTest, AResizeOrAStaleOwnerClosesWithoutGivingTheFocusBack) {
  open();
  present();
  window_.resize({1000, 700});
  EXPECT_EQ(dismissals_, std::vector<bool>{false});
  open();
  present();
  current_ = false;
  host_->publish(state(page(5)));
  EXPECT_TRUE(host_->closed());
  // Stops the test here if the second dismissal is absent, since the next line reads index 1.
  ASSERT_EQ(dismissals_.size(), 2u);
  EXPECT_FALSE(dismissals_[1]);
}

}  // namespace
}  // namespace norvale
