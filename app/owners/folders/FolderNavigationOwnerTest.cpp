#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/owners/folders/FolderOwner.h"
#include "app/owners/folders/FolderOwnerFactory.h"

namespace norvale {
namespace folder_navigation_owner_test {

// A launched fixture application whose folders owner is the real one; the
// other owners are scripted.
class FolderNavigationAllowed : public ::testing::Test {
 protected:
  FolderNavigationAllowed() {
    harness_.useFixtureEnvironment();
    harness_.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      owners.folders = makeFolderOwner(delegate);
      return owners;
    };
    harness_.launch();
    harness_.loadPage();
  }

  AppDelegate& app() { return *harness_.delegate; }
  bool allowed() {
    return static_cast<FolderOwner&>(*app().owners().folders).navigationForTesting().allowed();
  }

  AppHarness harness_;
};

// Each surface that owns the user's attention keeps the folders where they
// are while it is up, and only while it is up.
TEST_F(FolderNavigationAllowed, EachBlockingSurfaceRefusesNavigationWhileItIsUp) {
  struct Case {
    const char* name;
    std::function<void(AppDelegate&, ScriptedFlows&)> raise;
    std::function<void(AppDelegate&, ScriptedFlows&)> lower;
  };
  const std::vector<Case> cases = {
      {"the summary menu", [](AppDelegate&, ScriptedFlows& f) { f.summaryMenu = true; },
       [](AppDelegate&, ScriptedFlows& f) { f.summaryMenu = false; }},
      {"the settings screen",
       [](AppDelegate& d, ScriptedFlows&) { d.settings().settingsOpen = true; },
       [](AppDelegate& d, ScriptedFlows&) { d.settings().settingsOpen = false; }},
      {"a pending folder entry",
       [](AppDelegate& d, ScriptedFlows&) { d.folders().folderEntryPending = "entry"; },
       [](AppDelegate& d, ScriptedFlows&) { d.folders().folderEntryPending.reset(); }},
  };
  ASSERT_TRUE(allowed());
  for (const Case& c : cases) {
    c.raise(app(), *harness_.flows);
    EXPECT_FALSE(allowed()) << c.name;
    c.lower(app(), *harness_.flows);
    EXPECT_TRUE(allowed()) << c.name;
  }
}

}  // namespace folder_navigation_owner_test
}  // namespace norvale
