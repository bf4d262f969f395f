/*
 * Runs ContentRange::parse over a table of values, where no range means the value must be refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "features/recording/transcripts/ContentRange.h"

namespace norvale {
namespace contentrangetest {

TEST(ContentRangeTest, OnlyOneExactRangeOfAKnownTotalIsRead) {
  struct Case {
    const char* value;
    std::optional<ContentRange> range;
  };
  // The accepted rows include a single byte (7-7 of 8) and a total of eighteen nines, the largest
  // that is read. The refused ones mostly differ from a good value in one detail: 0-44/44 fails
  // because the last position must be below the total.
  const Case cases[] = {
      {"bytes 0-43/480044", ContentRange{0, 43, 480044}},
      {"bytes 44-240043/480044", ContentRange{44, 240043, 480044}},
      {"bytes 7-7/8", ContentRange{7, 7, 8}},
      {"bytes 0-999999999999999998/999999999999999999",
       ContentRange{0, 999999999999999998, 999999999999999999}},
      {"bytes 0-43/*", std::nullopt},
      {"bytes */480044", std::nullopt},
      {"bytes 0-43/480044, 50-60/480044", std::nullopt},
      {"bytes 0-43/480044 ", std::nullopt},
      {"bytes  0-43/480044", std::nullopt},
      {"Bytes 0-43/480044", std::nullopt},
      {"bytes=0-43/480044", std::nullopt},
      {"bytes 044-100/480044", std::nullopt},
      {"bytes +4-100/480044", std::nullopt},
      {"bytes 44-43/480044", std::nullopt},
      {"bytes 0-44/44", std::nullopt},
      {"bytes 0-1234567890123456789/12345678901234567890", std::nullopt},
      {"bytes 0-43", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Adds the input text to a failure message, since the rows have no names.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ContentRange::parse(c.value), c.range);
  }
}

}  // namespace contentrangetest
}  // namespace norvale
