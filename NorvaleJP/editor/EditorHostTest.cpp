/*
 * Checks how an EditorHost is built through the test harness: the bounds put on its start-up
 * limit, the state it holds before a web view is made, and its refusal to exist without its script
 * file. Each test builds a harness of its own, so no state carries over between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "NorvaleJP/editor/EditorHost.h"
#include "NorvaleJP/editor/EditorHostHarnessForTesting.h"
#include "NorvaleJP/editor/EditorHostState.h"

namespace norvale {
namespace {

using json = nlohmann::json;

TEST(EditorHostConstruction, KeepsAStartUpLimitOfAtMostOneMinute) {
  struct Case {
    double given;
    double kept;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  // Zero, negative, infinite and NaN limits fall back to 15, and 120 is cut to 60; 60, 30 and 0.5
  // are kept as given.
  for (Case c :
       {Case{0, 15}, Case{-1, 15}, Case{infinity, 15}, Case{-infinity, 15}, Case{std::nan(""), 15},
        Case{120, 60}, Case{60, 60}, Case{30, 30}, Case{0.5, 0.5}}) {
    EditorHostHarnessForTesting harness;
    harness.make(c.given);
    EXPECT_EQ(harness.state().initializationTimeout, c.kept) << c.given;
  }
}

TEST(EditorHostConstruction, ReadsTheScriptAndStartsUnbound) {
  EditorHostHarnessForTesting harness;
  EditorHost& host = harness.make();
  EXPECT_EQ(harness.state().scriptText, EditorHostHarnessForTesting::kScript);
  EXPECT_FALSE(host.binding());
  EXPECT_TRUE(harness.state().readOnly);
  EXPECT_EQ(host.initializationStage(), "STARTING");
  EXPECT_EQ(host.web(), nullptr);
  EXPECT_EQ(harness.factory.madeCount(), 0);
}

TEST(EditorHostConstruction, FailsWithoutItsScript) {
  EditorHostHarnessForTesting harness;
  std::filesystem::remove(harness.resources.path() / "editor.js");
  EXPECT_ANY_THROW(harness.make());
  EXPECT_FALSE(harness.host);
}

}  // namespace
}  // namespace norvale
