/*
 * Drives the factory over the harness's fakes and checks what reaches the finished host. partsOf
 * supplies the required parts, and each test adds or removes the optional ones before calling
 * make(). The window system tests keep their own pointer to the fake, so they can read or change
 * it after the parts have been moved away.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostFactory.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/FakeEditorWindowSystem.h"

namespace norvale {
namespace {

// The parts borrow the harness and the counter by address, so both must outlive the factory and
// any call to views.
EditorHostFactory::Parts partsOf(EditorHostHarnessForTesting& harness, int* viewsMade) {
  EditorHostFactory::Parts parts;
  parts.webViews = &harness.factory;
  parts.executor = &harness.executor;
  parts.views = [&harness, viewsMade] {
    ++*viewsMade;
    return harness.views;
  };
  parts.resources = harness.resources.path();
  return parts;
}

TEST(EditorHostFactory, MakesAHostWithTheGivenStartUpLimit) {
  EditorHostHarnessForTesting harness;
  int viewsMade = 0;
  EditorHostFactory factory(partsOf(harness, &viewsMade));
  auto host = factory.make(std::chrono::seconds(15));
  ASSERT_TRUE(host);
  auto* editor = dynamic_cast<EditorHost*>(host.get());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->state().initializationTimeout, 15);
  EXPECT_EQ(editor->state().resources, harness.resources.path());
  // One make() call must ask for the views exactly once.
  EXPECT_EQ(viewsMade, 1);
}

TEST(EditorHostFactory, LinksEachWebViewToTheHostsHistory) {
  EditorHostHarnessForTesting harness;
  int viewsMade = 0;
  auto parts = partsOf(harness, &viewsMade);
  auto window = std::make_shared<FakeEditorWindowSystem>();
  // A reference, not a copy, so links recorded by the later binds show up here.
  const std::vector<FakeEditorWindowSystem::Link>& linked = window->links;
  parts.windowSystem = window;
  auto host = EditorHostFactory(std::move(parts)).make(std::chrono::seconds(15));
  ASSERT_TRUE(host);
  host->bind(EditorHostHarnessForTesting::note(), false, false);
  host->bind(EditorHostHarnessForTesting::note(), false, false);
  // Two binds give three links: the first attaches a view (0), the second detaches that same view
  // (1) and attaches its replacement (2).
  ASSERT_EQ(linked.size(), 3u);
  EXPECT_TRUE(linked[0].attached && linked[0].host);
  EXPECT_EQ(linked[1].web, linked[0].web);
  EXPECT_FALSE(linked[1].attached || linked[1].host) << "the replaced view lets go of the host";
  EXPECT_TRUE(linked[2].attached && linked[2].host);
}

TEST(EditorHostFactory, HandsEachNewHostTheInputFocusOfTheWindowSystem) {
  EditorHostHarnessForTesting harness;
  int viewsMade = 0;
  auto parts = partsOf(harness, &viewsMade);
  auto window = std::make_shared<FakeEditorWindowSystem>();
  window->focused = false;
  parts.windowSystem = window;
  auto host = EditorHostFactory(std::move(parts)).make(std::chrono::seconds(15));
  ASSERT_TRUE(host);
  auto* editor = dynamic_cast<EditorHost*>(host.get());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->keyWindow());
  EXPECT_FALSE(editor->webViewFocused());
  // Flipping the fake after the host exists shows that focus is asked for at each call, not stored
  // when the host is made.
  window->focused = true;
  EXPECT_TRUE(editor->webViewFocused());
}

TEST(EditorHostFactory, MakesNoneWithoutItsPageScriptOrResources) {
  EditorHostHarnessForTesting harness;
  int viewsMade = 0;
  // The root stays set here, so make() gets past its first check and fails while building the
  // host.
  std::filesystem::remove(harness.resources.path() / "editor.js");
  EXPECT_FALSE(EditorHostFactory(partsOf(harness, &viewsMade)).make(std::chrono::seconds(15)));
  auto parts = partsOf(harness, &viewsMade);
  // With no root, make() returns before it asks for views.
  parts.resources.reset();
  EXPECT_FALSE(EditorHostFactory(std::move(parts)).make(std::chrono::seconds(15)));
}

}  // namespace
}  // namespace norvale
