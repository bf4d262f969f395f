/*
 * Tests the normaliser through its public entry: accepted texts with their exact output, refused
 * texts, size limits, calls to check, and the hand-over to the strict scanner. Tests of values
 * share a helper with a check that does nothing; tests of limits and of check call the class
 * directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/json/ExactJSONIntegerFailure.h"
#include "base/json/ExactJSONIntegers.h"
#include "base/json/StrictJSONScanner.h"

namespace norvale {
namespace {

constexpr std::size_t kRawLimit = 65536;

std::string normalize(std::string_view text) {
  return ExactJSONIntegers::normalize(text, kRawLimit, [] {});
}

TEST(ExactJSONIntegers, WritesEveryNumberAsAPlainExactInteger) {
  // The cases reach the different scales: 0.05E2 has scale 0, 1e15 appends zeros, and 10.0e-1 has
  // digits 100 with scale -2 and drops two. Digits inside keys and strings must stay as they are.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0"},
      {"7", "7"},
      {"1.0", "1"},
      {"1E+2", "100"},
      {"100e-2", "1"},
      {"1.50e1", "15"},
      {"0.5e1", "5"},
      {"0.05E2", "5"},
      {"10.0e-1", "1"},
      {"1e15", "1000000000000000"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"0e9", "0"},
      {"0.000", "0"},
      {"-0e-400", "0"},
      {"9007199254740991", "9007199254740991"},
      {"9007199254740991.000", "9007199254740991"},
      {"90071992547409910e-1", "9007199254740991"},
      {"9.007199254740991e15", "9007199254740991"},
      {"0.0000000000000000000001e22", "1"},
      {"{\"a\":[1.0,2e1,\"3.5e1\"],\"b\":-0}", "{\"a\":[1,20,\"3.5e1\"],\"b\":0}"},
      {"[ 1.0 ,\t2\r\n]", "[ 1 ,\t2\r\n]"},
      {"{\"n1.5\":\"a\\\"1.5\",\"x\":true}", "{\"n1.5\":\"a\\\"1.5\",\"x\":true}"},
      {"\"\\\\\"", "\"\\\\\""},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(normalize(input), expected);
  }
}

TEST(ExactJSONIntegers, RefusesWhatIsNotAnExactNonNegativeSafeInteger) {
  // The first case is one above the maximum. -1e-400 is refused where -0e-400 passes, because its
  // digits are not all zero.
  const std::vector<std::string> cases = {
      "9007199254740992",
      "9007199254740991.5",
      "90071992547409911e-1",
      "1e16",
      "10000000000000000",
      "12345678901234567",
      "1e20",
      "1e400",
      "-1",
      "-1e-400",
      "-0.5e1",
      "0.5",
      "1e-1",
      "15e-1",
      "1.",
      "1.e1",
      "01",
      "00",
      "-01",
      "-",
      "-.5",
      "- 1",
      "1e",
      "1e+",
      "1a",
      "1.5.3",
      "[1:2]",
      "{\"a\":1.5}",
      "\"abc",
      "[1,\"x]",
      "\"a\\\"",
  };
  for (const auto& input : cases) {
    SCOPED_TRACE(input);
    EXPECT_THROW(normalize(input), ExactJSONIntegerFailure);
  }
}

// The largest raw limit and the text length are each tried on both sides of their bound: 8388608
// and 8388609, then five bytes against limits of 5 and 4.
TEST(ExactJSONIntegers, RefusesSizesOutsideTheRawLimit) {
  auto nothing = [] {};
  EXPECT_THROW(ExactJSONIntegers::normalize("1", 0, nothing), ExactJSONIntegerFailure);
  EXPECT_THROW(ExactJSONIntegers::normalize("1", 8388609, nothing), ExactJSONIntegerFailure);
  EXPECT_EQ(ExactJSONIntegers::normalize("1", 8388608, nothing), "1");
  EXPECT_THROW(ExactJSONIntegers::normalize("", 10, nothing), ExactJSONIntegerFailure);
  EXPECT_EQ(ExactJSONIntegers::normalize("[1,2]", 5, nothing), "[1,2]");
  EXPECT_THROW(ExactJSONIntegers::normalize("[1,2]", 4, nothing), ExactJSONIntegerFailure);
}

TEST(ExactJSONIntegers, CallsCheckThroughoutAndStopsOnItsError) {
  std::string text = "[";
  // Each round adds 10 bytes, so the text is 20003 bytes long, well under the raw limit.
  for (int i = 0; i < 2000; ++i) text += "1.0,\"abc\",";
  text += "0]";

  int calls = 0;
  std::string out = ExactJSONIntegers::normalize(text, kRawLimit, [&] { ++calls; });
  // Before, at least once per 1024 bytes read, and after.
  EXPECT_GE(calls, 2 + static_cast<int>(text.size() / 1024));

  // A type unrelated to the normaliser's own failure, so catching it shows that the error arrives
  // unchanged.
  struct Stop : std::runtime_error {
    Stop() : std::runtime_error("stop") {}
  };
  int seen = 0;
  EXPECT_THROW(ExactJSONIntegers::normalize(text, kRawLimit,
                                            [&] {
                                              // The first call comes before reading, so the third
                                              // falls in the middle of this long text. The count
                                              // afterwards shows that check is not called again
                                              // once it has thrown.
                                              if (++seen == 3) throw Stop();
                                            }),
               Stop);
  EXPECT_EQ(seen, 3);
  // One byte never fills an interval, so this error comes from the call before reading.
  EXPECT_THROW(ExactJSONIntegers::normalize("1", kRawLimit, [] { throw Stop(); }), Stop);
}

TEST(ExactJSONIntegers, OutputReadsAsExactUnsignedIntegers) {
  const std::string raw = "{\"epoch\":1.0e3,\"seq\":9007199254740991,\"zero\":-0.0}";
  const std::string text = normalize(raw);
  // The limit is four times the raw one because normalising can lengthen the text that much.
  nlohmann::json value = StrictJSONScanner::parse(text, 4 * kRawLimit);
  for (const auto& [key, number] : value.items()) {
    SCOPED_TRACE(key);
    // True only for nlohmann's unsigned integer type, so a number read as a double or a signed
    // integer fails here.
    EXPECT_TRUE(number.is_number_unsigned());
  }
  EXPECT_EQ(value["epoch"].get<std::uint64_t>(), 1000u);
  EXPECT_EQ(value["seq"].get<std::uint64_t>(), 9007199254740991u);
  EXPECT_EQ(value["zero"].get<std::uint64_t>(), 0u);
}

}  // namespace
}  // namespace norvale
