/*
 * Checks that the factory passes its parts and the start-up limit on to a real EditorHost, and
 * that it returns an empty pointer when a host cannot be made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "NorvaleJP/editor/EditorHost.h"
#include "NorvaleJP/editor/EditorHostFactory.h"
#include "NorvaleJP/editor/EditorHostHarnessForTesting.h"
#include "NorvaleJP/editor/EditorHostState.h"

namespace norvale {
namespace {

// The parts point into the harness and at the counter, so both must outlive the factory.
EditorHostFactory::Parts partsOf(EditorHostHarnessForTesting& harness, int* viewsMade) {
  EditorHostFactory::Parts parts;
  parts.webViews = &harness.factory;
  parts.executor = &harness.executor;
  // Counts the calls, which lets a test see how often the factory asks for views.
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
  // 15 lies between 0 and the cap of 60, so it arrives unchanged.
  EXPECT_EQ(editor->state().initializationTimeout, 15);
  EXPECT_EQ(editor->state().resources, harness.resources.path());
  EXPECT_EQ(viewsMade, 1);
}

TEST(EditorHostFactory, MakesNoneWithoutItsPageScriptOrResources) {
  EditorHostHarnessForTesting harness;
  int viewsMade = 0;
  // Without the script the EditorHost constructor fails, and the factory has to turn that into an
  // empty pointer.
  std::filesystem::remove(harness.resources.path() / "editor.js");
  EXPECT_FALSE(EditorHostFactory(partsOf(harness, &viewsMade)).make(std::chrono::seconds(15)));
  auto parts = partsOf(harness, &viewsMade);
  parts.resources.reset();
  EXPECT_FALSE(EditorHostFactory(std::move(parts)).make(std::chrono::seconds(15)));
}

}  // namespace
}  // namespace norvale
