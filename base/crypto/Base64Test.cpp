#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto/Base64.h"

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
    // Appended after text already there, padding included.
    std::string appended = "{\"x\":\"";
    appendBase64(c.input, appended);
    EXPECT_EQ(appended, std::string("{\"x\":\"") + c.encoded);
  }
}

TEST(Base64, WritesNoLineBreaks) {
  const std::string encoded = base64(std::string(3000, 'a'));
  EXPECT_EQ(encoded.size(), 4000u);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(Base64, StrictDecodingRoundTripsAndRefusesEveryOtherSpelling) {
  for (const char* text : {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFy", "+/+/", "ABCD"}) {
    SCOPED_TRACE(text);
    const auto decoded = base64DecodeStrict(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(base64(std::string(decoded->begin(), decoded->end())), text);
  }
  for (const char* text : {
           "Zg",         // padding missing
           "Zg=",        // length not a multiple of four
           "Zh==",       // padding bits set: a second spelling of "f"
           "Zm9=",       // likewise for two bytes
           "Zg==Zm9v",   // padding before the end
           "Z===",       // three padding characters
           "====",       // nothing but padding
           "Zm9v\nZm8",  // a line break
           "Zm 9",       // a space
           "Zm-_",       // the URL-safe alphabet
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64DecodeStrict(text).has_value());
  }
  // Long texts: every byte value, each possible tail, and a bad character
  // deep inside.
  std::string bytes;
  for (int round = 0; round < 3; ++round)
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  for (std::size_t tail = 0; tail < 3; ++tail) {
    const std::string input = bytes.substr(0, bytes.size() - tail);
    SCOPED_TRACE(input.size());
    const auto decoded = base64DecodeStrict(base64(input));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), input);
    std::string damaged = base64(input);
    damaged[damaged.size() / 2] = '.';
    EXPECT_FALSE(base64DecodeStrict(damaged).has_value());
  }
}

// Every 12-bit value in both halves of a three-byte group, written into
// place and through appendBase64, comes back through the strict decoder.
TEST(Base64, EveryTwelveBitValueRoundTripsInEitherHalfOfAGroup) {
  std::string input;
  for (std::uint32_t value = 0; value < 4096; ++value) {
    const std::uint32_t group = value << 12 | (4095 - value);
    input += static_cast<char>(group >> 16);
    input += static_cast<char>(group >> 8);
    input += static_cast<char>(group);
  }
  std::string written(base64Length(input.size()) + 1, '#');
  const char* end = encodeBase64To(input, written.data());
  EXPECT_EQ(end, written.data() + written.size() - 1);
  EXPECT_EQ(written.back(), '#');
  written.pop_back();
  EXPECT_EQ(written, base64(input));
  const auto decoded = base64DecodeStrict(written);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), input);
}

}  // namespace
}  // namespace norvale::crypto
