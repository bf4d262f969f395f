/*
 * Checks the anchor's limits from both sides and the exact spelling of the opening modality's raw
 * values. The refusals start from one valid rectangle and change one thing at a time, so a failure
 * points to a single rule.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/shell/rules/SummaryMenuAnchor.h"
#include "features/shell/rules/SummaryMenuOpeningModality.h"

namespace norvale {
namespace {

using nlohmann::json;

TEST(SummaryMenuAnchor, BuildsFromAnExactRectangle) {
  // Zero is allowed for a position but not for a size, and 10000 is the largest width that passes.
  std::optional<SummaryMenuAnchor> anchor =
      SummaryMenuAnchor::from({{"x", 0}, {"y", 99999.5}, {"width", 10000}, {"height", 0.25}});
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->x(), 0);
  EXPECT_EQ(anchor->y(), 99999.5);
  EXPECT_EQ(anchor->width(), 10000);
  EXPECT_EQ(anchor->height(), 0.25);

  const json base = {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}};
  struct Case {
    const char* key;
    json value;
  };
  const Case refused[] = {
      {"width", 0},     {"width", 10001}, {"height", -1}, {"x", -1},    {"x", 100001},
      {"height", true}, {"y", "2"},       {"y", nullptr}, {"extra", 1},
  };
  for (const Case& c : refused) {
    json value = base;
    // Overwrites one of the four keys, or adds a fifth for "extra", which the exact key set
    // refuses.
    value[c.key] = c.value;
    EXPECT_FALSE(SummaryMenuAnchor::from(value)) << c.key << "=" << c.value.dump();
  }
  json missing = base;
  missing.erase("height");
  EXPECT_FALSE(SummaryMenuAnchor::from(missing));
  EXPECT_FALSE(SummaryMenuAnchor::from(json::array()));
}

TEST(SummaryMenuOpeningModality, RawValues) {
  EXPECT_EQ(summaryMenuOpeningModality("POINTER"), SummaryMenuOpeningModality::pointer);
  EXPECT_EQ(summaryMenuOpeningModality("KEYBOARD"), SummaryMenuOpeningModality::keyboard);
  EXPECT_FALSE(summaryMenuOpeningModality("pointer"));
  EXPECT_EQ(rawValue(SummaryMenuOpeningModality::keyboard), "KEYBOARD");
}

}  // namespace
}  // namespace norvale
