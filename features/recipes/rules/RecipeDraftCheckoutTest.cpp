/*
 * Checks which combinations of launch mode, program path and download folder yield a checkout
 * folder for drafts, and where the drafts go below it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "features/recipes/rules/RecipeDraftCheckout.h"

namespace norvale {
namespace recipe_draft_checkout_test {

using std::filesystem::path;

TEST(RecipeDraftCheckout, OnlyALocalLaunchOfTheInstalledDeveloperBuildKeepsDrafts) {
  const path downloads = "/home/aiko/ダウンロード";
  const path installed = "/home/aiko/ダウンロード/norvale-jp/work/installed/bin/norvale-jp";
  struct Case {
    const char* what;
    bool local;
    path executable;
    path downloads;
    bool kept;
  };
  // The first row is the only match; each other row departs from it in one respect. The dot-dot
  // row names the same folder once resolved, yet is refused, because locate compares paths as
  // given. In the last row both paths are relative and agree with each other, so only the demand
  // for absolute paths turns them down.
  const std::vector<Case> cases = {
      {"the installed build, local mode", true, installed, downloads, true},
      {"the installed build, production mode", false, installed, downloads, false},
      {"the build folder", true, "/home/aiko/ダウンロード/norvale-jp/build/dev/app/norvale-jp",
       downloads, false},
      {"one folder deeper", true,
       "/home/aiko/ダウンロード/norvale-jp/work/installed/bin/x/norvale-jp", downloads, false},
      {"another checkout name", true, "/home/aiko/ダウンロード/other/work/installed/bin/norvale-jp",
       downloads, false},
      {"another user's downloads", true,
       "/home/ken/ダウンロード/norvale-jp/work/installed/bin/norvale-jp", downloads, false},
      {"dot-dot in the program path", true,
       "/home/aiko/ダウンロード/norvale-jp/work/installed/bin/../bin/norvale-jp", downloads, false},
      {"a relative download folder", true, "ダウンロード/norvale-jp/work/installed/bin/norvale-jp",
       "ダウンロード", false},
  };
  for (const Case& c : cases) {
    const std::optional<path> checkout =
        RecipeDraftCheckout::locate(c.local, c.executable, c.downloads);
    EXPECT_EQ(checkout.has_value(), c.kept) << c.what;
    // Comparing with the outer `downloads` is enough, since the row that is kept uses it.
    if (checkout) EXPECT_EQ(*checkout, downloads / "norvale-jp") << c.what;
  }
  EXPECT_EQ(RecipeDraftCheckout::draftRoot("/d/norvale-jp"), path("/d/norvale-jp/RecipeDrafts/v1"));
}

}  // namespace recipe_draft_checkout_test
}  // namespace norvale
