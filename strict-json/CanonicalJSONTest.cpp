/*
 * Pins the exact bytes canonicalJSONData writes: key order, one form for each number, the fewest
 * escapes, and a type_error for values JSON cannot carry. The last test feeds the result back
 * through StrictJSON to show that nothing is lost and that canonical text stays as it is when
 * encoded again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "strict-json/CanonicalJSON.h"
#include "strict-json/StrictJSON.h"

namespace norvale {
namespace {

using json = nlohmann::json;

TEST(CanonicalJSONData, SortsKeysByBytesAtEveryLevelWithoutWhitespace) {
  // Byte order puts B (0x42) before _ (0x5F), then z (0x7A), then é, whose first byte is 0xC3.
  json value = json::parse(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"B":true,"é":null,"_":"s"}})");
  EXPECT_EQ(canonicalJSONData(value),
            R"({"a":{"B":true,"_":"s","z":[{"x":2,"y":1}],"é":null},"b":1})");
}

TEST(CanonicalJSONData, EqualValuesGiveEqualBytesWhateverTheInsertionOrder) {
  json first = json::object();
  first["b"] = 2;
  first["a"] = json::array({1.0, "x"});
  json second = json::object();
  second["a"] = json::array({1u, "x"});
  second["b"] = 2.0;
  EXPECT_EQ(canonicalJSONData(first), canonicalJSONData(second));
}

TEST(CanonicalJSONData, WritesStringsWithTheFewestEscapes) {
  const std::vector<std::pair<json, std::string>> cases = {
      {"a/b", R"("a/b")"},
      {"https://example.test/v1/x", R"("https://example.test/v1/x")"},
      {"日本語 😀", "\"日本語 😀\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"", R"("")"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(canonicalJSONData(value), expected);
  }
}

TEST(CanonicalJSONData, WritesEachNumberInOneForm) {
  // Whole doubles up to 2^53 go through a 64-bit integer, which drops the sign of -0.0 and the
  // fraction of 5.0. 1e300 is beyond that and keeps the form of a double.
  const std::vector<std::pair<json, std::string>> cases = {
      {json(5u), "5"},
      {json(5.0), "5"},
      {json(-0.0), "0"},
      {json(-5), "-5"},
      {json(0.1), "0.1"},
      {json(-2.5), "-2.5"},
      {json(9007199254740991.0), "9007199254740991"},
      {json(1e300), "1e+300"},
      {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {json::array({true, false, nullptr}), "[true,false,null]"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(canonicalJSONData(value), expected);
  }
}

TEST(CanonicalJSONData, RefusesWhatJSONCannotCarry) {
  EXPECT_THROW(canonicalJSONData(json(std::nan(""))), json::type_error);
  EXPECT_THROW(canonicalJSONData(json::array({std::numeric_limits<double>::infinity()})),
               json::type_error);
  EXPECT_THROW(canonicalJSONData(json{{"a", "bad \xff byte"}}), json::type_error);
  // Keys pass through the same UTF-8 check as string values; these two bytes are an overlong
  // slash.
  json badKey = json::object();
  badKey["\xc0\xaf"] = 1;
  EXPECT_THROW(canonicalJSONData(badKey), json::type_error);
  EXPECT_THROW(canonicalJSONData(json::binary({1, 2})), json::type_error);
}

TEST(CanonicalJSONData, ReadsBackToTheSameValue) {
  const std::string text =
      R"({"k":[0,-1,1.5,1e-7,"a/\"\\\u0001é",{"n":null,"t":true}],"e":{},"a":[]})";
  json value = StrictJSON::parse(text, 4096);
  std::string canonical = canonicalJSONData(value);
  EXPECT_EQ(StrictJSON::parse(canonical, 4096), value);
  // The text may change on the first pass, as 1e-7 becomes 1e-07, but not on a second.
  EXPECT_EQ(canonicalJSONData(StrictJSON::parse(canonical, 4096)), canonical);
}

}  // namespace
}  // namespace norvale
