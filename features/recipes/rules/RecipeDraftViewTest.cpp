/*
 * Checks that each view survives the trip through its wire text and that near misses are refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/recipes/rules/RecipeDraftView.h"

namespace norvale {
namespace recipe_draft_view_test {

TEST(RecipeDraftView, APageNamesAViewOnlyByItsExactWireText) {
  for (RecipeDraftView view :
       {RecipeDraftView::local, RecipeDraftView::base, RecipeDraftView::server}) {
    EXPECT_EQ(recipeDraftView(wireText(view)), view) << wireText(view);
  }
  // Wrong case, a trailing space or newline, an unknown word and empty text must not match.
  const std::vector<std::string> refused = {"", "local", "Base", "SERVER ", "THEIRS", "LOCAL\n"};
  for (const std::string& text : refused) {
    EXPECT_EQ(recipeDraftView(text), std::nullopt) << text;
  }
}

}  // namespace recipe_draft_view_test
}  // namespace norvale
