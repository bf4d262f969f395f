#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/composition/BoundShellSlotWires.h"

namespace norvale {
namespace {

using nlohmann::json;

// The folder panel and navigation checks are bound: a malformed slot is
// refused by the feature's validator, while an absent one still passes.
TEST(BoundShellSlotWires, ChecksTheFolderPanelAndNavigationSlots) {
  const ShellSlotWires wires = boundShellSlotWires();
  ASSERT_TRUE(wires.noteFolder);
  ASSERT_TRUE(wires.folderNavigation);
  const json null;
  const json empty = json::object();
  EXPECT_TRUE(wires.noteFolder(nullptr));
  EXPECT_TRUE(wires.noteFolder(&null));
  EXPECT_FALSE(wires.noteFolder(&empty));
  const std::string screen = "FOLDERS";
  EXPECT_TRUE(wires.folderNavigation(nullptr, true, 1, &screen, nullptr));
  EXPECT_TRUE(wires.folderNavigation(&null, false, 0, nullptr, nullptr));
  EXPECT_FALSE(wires.folderNavigation(&empty, true, 1, &screen, nullptr));
}

}  // namespace
}  // namespace norvale
