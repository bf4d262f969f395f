#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/notes/editor/host/EditorHistoryWebView.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/FakeEditorWindowSystem.h"

namespace norvale {
namespace {

// A host with an applied, editable session whose page has an undo step, in
// a focused, visible pane.
struct HistoryScene {
  HistoryScene() {
    // The host hands each new web view its history host, as the desktop's
    // input filter gets it.
    harness.windowSystem = window;
    harness.host = std::make_unique<EditorHost>(harness.environment(), 15);
    harness.host->attachWebView();
    EditorHostState& state = harness.state();
    state.binding = Binding();
    state.loaded = state.ready = state.applied = true;
    state.readOnly = false;
    state.presentationRequestedVisible = true;
    state.historyState.accept(state.draftState.latestRevision(), true, false, std::nullopt, 0);
  }

  WebView* web() { return harness.state().web.get(); }
  WeakPtr<EditorHost> host() const { return window->links.back().host; }
  std::size_t historyRequests() const { return harness.sent("HISTORY_ACTION").size(); }

  EditorHostHarnessForTesting harness;
  std::shared_ptr<FakeEditorWindowSystem> window = std::make_shared<FakeEditorWindowSystem>();
  const std::vector<FakeEditorWindowSystem::Link>& linked = window->links;
};

class HistoryWebViewFixture : public ::testing::Test, public HistoryScene {};

TEST_F(HistoryWebViewFixture, UndoKeysReachThePagesHistoryThroughTheHost) {
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_EQ(linked[0].web, web());
  EXPECT_EQ(linked[0].host.get(), harness.host.get());
  EditorHistoryWebView view(host(), web());
  EXPECT_TRUE(view.historyKey(false));
  ASSERT_EQ(historyRequests(), 1u);
  EXPECT_EQ(harness.sent("HISTORY_ACTION")[0]["payload"]["action"], "UNDO");
}

TEST_F(HistoryWebViewFixture, KeysAreTakenOrLeftAsTheHostOwnsTheContext) {
  struct Case {
    const char* name;
    std::function<void(HistoryScene&)> setup;
    bool taken;
  };
  const Case cases[] = {
      // Consumed, but no request: the note cannot be edited.
      {"read-only", [](HistoryScene& f) { f.harness.state().readOnly = true; }, true},
      {"not the focused view", [](HistoryScene& f) { f.window->focused = false; }, false},
      {"settings cover the editor",
       [](HistoryScene& f) { f.harness.state().settingsObscured = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryScene fixture;
    c.setup(fixture);
    EditorHistoryWebView view(fixture.host(), fixture.web());
    EXPECT_EQ(view.historyKey(false), c.taken);
    view.historyMenu(false);
    EXPECT_EQ(fixture.historyRequests(), 0u);
  }
}

TEST_F(HistoryWebViewFixture, ModalHostsSwallowInputAndAnotherViewIsNotTheirs) {
  EditorHistoryWebView view(host(), web());
  EXPECT_FALSE(view.inputInhibited());
  harness.state().modalInputInhibited = true;
  EXPECT_TRUE(view.inputInhibited());
  view.historyMenu(false);
  EXPECT_EQ(historyRequests(), 0u);
  harness.state().modalInputInhibited = false;

  // A view the host replaced: its keys go to the engine.
  auto old = harness.factory.makeWebView(WebViewConfiguration{EditorHost::kWorld, {}});
  EditorHistoryWebView stale(host(), old.get());
  EXPECT_FALSE(stale.historyKey(false));
  EXPECT_EQ(historyRequests(), 0u);

  // Without a host nothing is held and nothing is dropped.
  EditorHistoryWebView orphan(WeakPtr<EditorHost>(), web());
  EXPECT_FALSE(orphan.inputInhibited());
  EXPECT_FALSE(orphan.historyKey(true));
  EXPECT_FALSE(orphan.acceptsFileDrop());
  EXPECT_FALSE(view.acceptsFileDrop());
}

}  // namespace
}  // namespace norvale
