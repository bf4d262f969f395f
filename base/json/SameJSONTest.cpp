/*
 * Tests the comparison from both sides: equal values must match however they were built, and pairs
 * that differ in type, in the sign of zero or deep inside must not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json/SameJSON.h"

namespace norvale {
namespace {

using json = nlohmann::json;

TEST(SameJSON, EqualValuesBuiltInAnyKeyOrderAreTheSame) {
  json first = json::object();
  first["b"] = json::array({1, "x", nullptr, true});
  first["a"] = {{"z", 2.5}, {"y", json::object()}};
  json second = json::object();
  // The keys go in the opposite order to the first value, at both levels.
  second["a"] = {{"y", json::object()}, {"z", 2.5}};
  second["b"] = json::array({1, "x", nullptr, true});
  EXPECT_TRUE(sameJSON(first, second));
  EXPECT_TRUE(sameJSON(json(), json()));
}

// Each pair compares equal under nlohmann's `==` or differs only deep
// inside; none may pass for the same value.
TEST(SameJSON, DifferentTypesOrAnyDifferenceDeepDown) {
  struct Case {
    const char* name;
    json a;
    json b;
  };
  // 2^53 + 1 is the smallest positive integer a double cannot hold; the cast in the cases rounds
  // it to 2^53.
  const std::int64_t above = (std::int64_t{1} << 53) + 1;
  const std::vector<Case> cases = {
      {"integer and double", 1, 1.0},
      {"signed and unsigned", 1, 1u},
      {"integer beyond a double's precision", above, static_cast<double>(above)},
      {"zero and negative zero", 0.0, -0.0},
      {"nested value",
       {{"a", {{"b", json::array({1, 2})}}}},
       {{"a", {{"b", json::array({1, 3})}}}}},
      {"nested number type", {{"a", json::array({1})}}, {{"a", json::array({1.0})}}},
      {"extra key", {{"a", 1}}, {{"a", 1}, {"b", 1}}},
      {"renamed key", {{"a", 1}}, {{"b", 1}}},
      {"longer array", json::array({1}), json::array({1, 1})},
      {"null and empty object", nullptr, json::object()},
      {"string", "a", "b"},
  };
  for (const Case& c : cases) {
    // Both orders are tried, so the extra key and the longer array appear on the left as well as
    // on the right.
    EXPECT_FALSE(sameJSON(c.a, c.b)) << c.name;
    EXPECT_FALSE(sameJSON(c.b, c.a)) << c.name;
  }
}

}  // namespace
}  // namespace norvale
