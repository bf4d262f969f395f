#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/recipes/rules/RecipeScenarioFilter.h"
#include "features/recipes/rules/RecipeTab.h"

namespace norvale {
namespace {

// The recipes list's tab and scenario filter are read once from the page's
// text: each text names its value and is written back the same; any other
// text (another case, a recipe's own scenario word, nothing) names none.
TEST(RecipeListFilterWire, EachTextReadsAsItselfAndAnyOtherAsNone) {
  struct TabCase {
    std::string text;
    std::optional<RecipeTab> read;
  };
  for (const TabCase& c : std::vector<TabCase>{{"DISCOVER", RecipeTab::discover},
                                               {"MINE", RecipeTab::mine},
                                               {"mine", std::nullopt},
                                               {"ALL", std::nullopt},
                                               {"", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(recipeTabFromWire(c.text), c.read);
    if (c.read) EXPECT_EQ(wireName(*c.read), c.text);
  }
  struct ScenarioCase {
    std::string text;
    std::optional<RecipeScenarioFilter> read;
  };
  for (const ScenarioCase& c : std::vector<ScenarioCase>{{"ALL", RecipeScenarioFilter::all},
                                                         {"ACROSS", RecipeScenarioFilter::across},
                                                         {"BEFORE", RecipeScenarioFilter::before},
                                                         {"DURING", RecipeScenarioFilter::during},
                                                         {"AFTER", RecipeScenarioFilter::after},
                                                         {"after", std::nullopt},
                                                         {"SINGLE", std::nullopt},
                                                         {"DISCOVER", std::nullopt},
                                                         {"", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(recipeScenarioFilterFromWire(c.text), c.read);
    if (c.read) EXPECT_EQ(wireName(*c.read), c.text);
  }
}

}  // namespace
}  // namespace norvale
