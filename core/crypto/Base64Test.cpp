#include <gtest/gtest.h>

#include <string>

#include "core/crypto/Base64.h"

namespace norvale::crypto {
namespace {

TEST(Base64, MatchesTheStandardVectors) {
  const struct {
    std::string input;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // Both alphabet ends, and bytes above 0x7f.
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\x00\x10\x83", 3), "ABCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64(c.input), c.encoded);
  }
}

TEST(Base64, WritesNoLineBreaks) {
  const std::string encoded = base64(std::string(3000, 'a'));
  EXPECT_EQ(encoded.size(), 4000u);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace norvale::crypto
