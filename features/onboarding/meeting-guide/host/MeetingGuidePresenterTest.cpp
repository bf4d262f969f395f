/*
 * Tests the presenter, and at the end the scheme alone, on fakes that move only when told to: an
 * executor with a manual clock, a web view that commits pages, posts messages and loses its
 * process on request, and a panel that records its content. A test calls make(), load() and
 * usually loadedView(), triggers an event and then reads `panel_`, `exits_` and `webViews_`. The
 * page files are the real ones, but no page script runs, so the tests post the page's messages
 * themselves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/onboarding/meeting-guide/host/FakeMeetingGuidePanel.h"
#include "features/onboarding/meeting-guide/host/MeetingGuidePresenter.h"
#include "features/onboarding/meeting-guide/host/MeetingGuideScheme.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

constexpr char kIndex[] = "norvale-jp-guide://bundle/MeetingGuide/index.html";

class MeetingGuidePresenterTest : public ::testing::Test {
 protected:
  std::unique_ptr<MeetingGuidePresenter> make(std::filesystem::path resources) {
    MeetingGuideEnvironment environment;
    environment.webViews = &webViews_;
    environment.executor = &executor_;
    environment.makePanel = [this](std::string title, UISize size) {
      titles_.push_back(title);
      auto panel = std::make_unique<FakeMeetingGuidePanel>(size);
      // Owned by the presenter, so it may be used only while the test's presenter lives.
      panel_ = panel.get();
      return panel;
    };
    return std::make_unique<MeetingGuidePresenter>(
        environment, std::move(resources), UISize{1040, 700},
        [this](bool completed) { exits_.push_back(completed); });
  }

  // The view of the last load, with its index committed.
  FakeWebView* loadedView() {
    // Null when load() failed before it made a view, which is why callers assert the result first.
    FakeWebView* view = webViews_.lastView();
    // Admission looks at the address a message comes from, so the page has to be committed before
    // a posted "ready" can count.
    if (view) view->commitLoadForTesting(kIndex);
    return view;
  }

  // Repeats the presenter's sentence by hand, so a change to the text the user sees has to be made
  // in both places.
  static std::string errorFor(const std::string& message, const std::string& code) {
    return message + " 再読み込みするか、ガイドを閉じてください。（" + code + "）";
  }

  ManualExecutor executor_;
  FakeWebViewFactory webViews_;
  FakeMeetingGuidePanel* panel_ = nullptr;
  std::vector<std::string> titles_;
  std::vector<bool> exits_;
};

TEST_F(MeetingGuidePresenterTest, LoadBuildsAPrivateViewAndTheWatchdogEndsItAfter12Seconds) {
  auto presenter = make(NORVALE_SOURCE_RESOURCES_DIR);
  EXPECT_EQ(titles_, std::vector<std::string>{"Zunka の使い方"});
  EXPECT_EQ(webViews_.madeCount(), 0) << "constructing loads nothing";
  presenter->load();
  FakeWebView* view = loadedView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->contentWorldName(), "NorvaleJPMeetingGuide");
  ASSERT_EQ(view->configuration().schemes.size(), 1u);
  EXPECT_EQ(view->configuration().schemes[0].scheme, "norvale-jp-guide");
  EXPECT_EQ(view->messageHandlerNames(), std::vector<std::string>{"meetingGuide"});
  ASSERT_EQ(view->userScripts().size(), 1u);
  EXPECT_EQ(view->loadedURLs(), std::vector<std::string>{kIndex});
  EXPECT_EQ(panel_->web, view);
  EXPECT_EQ(presenter->webForTesting(), view);

  // One millisecond short of the timeout nothing may happen; the next step reaches 12 s exactly
  // and must fire.
  executor_.advance(12s - 1ms);
  EXPECT_FALSE(panel_->errorText);
  executor_.advance(1ms);
  EXPECT_EQ(panel_->errorText,
            errorFor("操作画面の準備が完了しませんでした。", "GUIDE_READY_TIMEOUT"));
  EXPECT_EQ(presenter->webForTesting(), nullptr);
  // The view is destroyed and not merely taken out of the panel.
  EXPECT_TRUE(webViews_.liveViews().empty());

  // Reload builds a new view and reads everything again.
  panel_->reload();
  // Two views in all: the timeout retired the first, and the reload made a second instead of using
  // it again.
  EXPECT_EQ(webViews_.madeCount(), 2);
  EXPECT_EQ(panel_->web, webViews_.lastView());
  EXPECT_FALSE(panel_->errorText);
  EXPECT_TRUE(exits_.empty());
}

TEST_F(MeetingGuidePresenterTest, OnlyTheThreeMessagesOfTheCurrentIndexCount) {
  auto presenter = make(NORVALE_SOURCE_RESOURCES_DIR);
  presenter->load();
  FakeWebView* view = loadedView();
  ASSERT_NE(view, nullptr);

  // Another page in the same view, and texts that are not one of the three.
  view->commitLoadForTesting("norvale-jp-guide://bundle/MeetingGuide/guide.js");
  // True means only that the handler received the message, not that it was accepted; the refused
  // texts below return true as well.
  EXPECT_TRUE(view->postMessageForTesting("meetingGuide", "ready"));
  EXPECT_TRUE(view->postMessageForTesting("meetingGuide", "finish"));
  view->commitLoadForTesting(kIndex);
  // Near misses of the accepted texts: other case, a trailing space, quotes, a JSON object and an
  // empty string. The match has to be exact.
  for (const char* body : {"READY", "ready ", "\"finish\"", "{\"finish\":true}", ""})
    EXPECT_TRUE(view->postMessageForTesting("meetingGuide", body));
  EXPECT_TRUE(exits_.empty());
  // The watchdog is still armed, which shows that neither the "ready" from the other page nor the
  // near misses got through.
  EXPECT_EQ(executor_.pendingTimerCount(), 1u);

  EXPECT_TRUE(view->postMessageForTesting("meetingGuide", "ready"));
  EXPECT_EQ(executor_.pendingTimerCount(), 0u);
  // Well past the 12 s, so a timer left running would have fired.
  executor_.advance(30s);
  EXPECT_FALSE(panel_->errorText) << "ready keeps the watchdog from firing";

  EXPECT_TRUE(view->postMessageForTesting("meetingGuide", "finish"));
  EXPECT_EQ(exits_, std::vector<bool>{true});

  // "finish" does not retire the view by itself; onExit only records here, so the same view can
  // still report a failure.
  EXPECT_TRUE(view->postMessageForTesting("meetingGuide", "unavailable"));
  EXPECT_EQ(panel_->errorText,
            errorFor("サンプルの操作画面を表示できませんでした。", "GUIDE_RENDER_FAILED"));
  panel_->close();
  // The close button adds a false after the true from "finish": the presenter reports each ending
  // as it comes and does not hold back a second one.
  EXPECT_EQ(exits_, (std::vector<bool>{true, false}));
}

TEST_F(MeetingGuidePresenterTest, NavigationStaysOnTheIndexAndInlineFrames) {
  auto presenter = make(NORVALE_SOURCE_RESOURCES_DIR);
  presenter->load();
  FakeWebView* view = loadedView();
  ASSERT_NE(view, nullptr);
  struct Row {
    NavigationAction action;
    NavigationDecision decision;
  };
  const std::string guide = "norvale-jp-guide://bundle/MeetingGuide/guide.js";
  // The presenter tells the policy only whether the frame is the main one, so `unknown` is treated
  // like `sub`. The index is therefore refused in an unknown frame, while about:srcdoc is allowed
  // there and refused in the main frame.
  const Row rows[] = {
      {{kIndex, NavigationFrame::main, NavigationStage::request}, NavigationDecision::allow},
      {{kIndex, NavigationFrame::main, NavigationStage::response}, NavigationDecision::allow},
      {{guide, NavigationFrame::main, NavigationStage::request}, NavigationDecision::refuse},
      {{guide, NavigationFrame::unknown, NavigationStage::request}, NavigationDecision::refuse},
      {{kIndex, NavigationFrame::unknown, NavigationStage::request}, NavigationDecision::refuse},
      {{"about:srcdoc", NavigationFrame::unknown, NavigationStage::request},
       NavigationDecision::allow},
      {{"about:blank", NavigationFrame::sub, NavigationStage::response}, NavigationDecision::allow},
      {{"about:srcdoc", NavigationFrame::main, NavigationStage::response},
       NavigationDecision::refuse},
      {{"https://example.com/", NavigationFrame::sub, NavigationStage::request},
       NavigationDecision::refuse},
      {{"", NavigationFrame::main, NavigationStage::request}, NavigationDecision::refuse},
  };
  for (const Row& row : rows) {
    // Names the address of the failing row; without it all rows would report the same line.
    SCOPED_TRACE(row.action.url);
    EXPECT_EQ(view->requestNavigationForTesting(row.action), row.decision);
  }
}

TEST_F(MeetingGuidePresenterTest, AMissingFileOrAnEndedProcessShowsTheErrorView) {
  files::TemporaryDirectoryForTesting copy;
  std::filesystem::copy(NORVALE_SOURCE_RESOURCES_DIR, copy.path(),
                        std::filesystem::copy_options::recursive);
  // Removed from the temporary copy only, so the source resources stay whole for the other tests.
  std::filesystem::remove(copy.path() / "MeetingGuide" / "guide.js");
  auto presenter = make(copy.path());
  presenter->load();
  // Assembly comes before the view is made, so a missing file leaves no view and, as checked
  // below, no running watchdog.
  EXPECT_EQ(webViews_.madeCount(), 0);
  EXPECT_EQ(panel_->errorText,
            errorFor("操作ガイドの同梱ファイル「guide.js」を読み込めませんでした。",
                     "GUIDE_RESOURCE_READ_FAILED"));
  EXPECT_EQ(executor_.pendingTimerCount(), 0u);

  // Once the file is back, reload reads it.
  std::filesystem::copy_file(
      std::filesystem::path(NORVALE_SOURCE_RESOURCES_DIR) / "MeetingGuide" / "guide.js",
      copy.path() / "MeetingGuide" / "guide.js");
  panel_->reload();
  FakeWebView* view = loadedView();
  ASSERT_NE(view, nullptr);
  // Reaches the presenter through the listener of the reloaded view, whose serial is the current
  // one.
  view->terminateWebProcessForTesting();
  EXPECT_EQ(panel_->errorText,
            errorFor("操作ガイドの表示が中断されました。", "GUIDE_PROCESS_TERMINATED"));
  EXPECT_TRUE(webViews_.liveViews().empty());
  // Neither error ends the guide by itself; that takes the close button.
  EXPECT_TRUE(exits_.empty());
}

TEST_F(MeetingGuidePresenterTest, TheSchemeServesThePageItsScriptsAndTheBootstrapOnly) {
  const MeetingGuideScheme scheme(NORVALE_SOURCE_RESOURCES_DIR, "window.zunkaMeetingGuidePanes={}");
  const std::string base = "norvale-jp-guide://bundle/MeetingGuide/";
  struct Row {
    std::string url;
    std::optional<std::string> mimeType;
  };
  // Addresses have to match in full: index.html is served, but the same address with a query, a
  // fragment, another host or another scheme is not.
  const Row rows[] = {
      {base + "index.html", "text/html"},
      {base + "guide.js", "text/javascript"},
      {base + "bootstrap.js", "text/javascript"},
      {base + "step-controls.js", std::nullopt},
      {base + "shell.html", std::nullopt},
      {base + "audio-setup.html", std::nullopt},
      {base + "index.html?x=1", std::nullopt},
      {base + "index.html#top", std::nullopt},
      {base + "../Shell/shell.js", std::nullopt},
      {"norvale-jp-guide://other/MeetingGuide/index.html", std::nullopt},
      {"norvale-jp-shell://bundle/MeetingGuide/index.html", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    std::optional<SchemeResource> answer = scheme.start({row.url});
    // Compared before any value is read, so a served row is known to have an expected type when it
    // is dereferenced below.
    ASSERT_EQ(answer.has_value(), row.mimeType.has_value());
    if (!answer) continue;
    EXPECT_EQ(answer->mimeType, *row.mimeType);
    EXPECT_FALSE(answer->bytes.empty());
  }
  std::optional<SchemeResource> bootstrap = scheme.start({base + "bootstrap.js"});
  ASSERT_TRUE(bootstrap);
  // bootstrap.js is answered from the string given to the constructor, byte for byte, and not from
  // a file in the resources.
  EXPECT_EQ(std::string(bootstrap->bytes.begin(), bootstrap->bytes.end()),
            "window.zunkaMeetingGuidePanes={}");
}

}  // namespace
}  // namespace norvale
