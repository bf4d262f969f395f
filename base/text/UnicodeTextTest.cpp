/*
 * Checks the Unicode helpers with small tables, one row for each input and its expected result.
 * Ill-formed bytes are written as hex escapes, and rows with several scalars in one cluster show
 * where counting scalars and counting characters part ways. Composition, trimming and the two
 * white space sets are compared on scalars, the prefixes and the search on UTF-8.
 */
#include <gtest/gtest.h>

#include "base/text/UnicodeText.h"

namespace norvale {
namespace {

// The counting and the collecting function share each row, so a sequence refused by one and
// accepted by the other fails the test. The last line takes scalars of one, three and four bytes
// through decoding and back.
TEST(UnicodeText, DecodesWellFormedAndRefusesIllFormedUTF8) {
  struct Case {
    std::string text;
    std::optional<std::size_t> count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本語", 3},
      {"\xF0\x9F\x98\x80", 1},             // U+1F600
      {"e\xCC\x81", 2},                    // e + combining acute
      {"\xC0\xAF", std::nullopt},          // overlong "/"
      {"\xED\xA0\x80", std::nullopt},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xE3\x81", std::nullopt},          // truncated
      {"\x80", std::nullopt},              // lone continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicodeScalarCount(c.text), c.count) << c.text;
    EXPECT_EQ(unicodeScalars(c.text).has_value(), c.count.has_value()) << c.text;
  }
  EXPECT_EQ(utf8(*unicodeScalars("a日\xF0\x9F\x98\x80")), "a日\xF0\x9F\x98\x80");
}

TEST(UnicodeText, TrimsSeparatorsAndLineBreaksOnlyAtTheEnds) {
  // The space and U+00A0 between "a" and "b" are white space as well, but trimming stops at the
  // first other scalar from each end.
  const std::u32string text = U"\u3000\t a \u00A0b\u2029\u0085\r\n";
  EXPECT_EQ(trimWhiteSpaceAndNewlines(text), U"a \u00A0b");
  EXPECT_EQ(trimWhiteSpaceAndNewlines(U" \u2003\n"), U"");
  // A zero-width space is not a separator and stays.
  EXPECT_EQ(trimWhiteSpaceAndNewlines(U"\u200Bx"), U"\u200Bx");
  EXPECT_FALSE(hasNonBlankScalar(" \u3000\n"));
  EXPECT_TRUE(hasNonBlankScalar(" x "));
  // Ill-formed text holds nothing, wherever the fault lies.
  EXPECT_FALSE(hasNonBlankScalar("x\xE3\x81"));
  EXPECT_FALSE(hasNonBlankScalar("\xFF x"));
}

TEST(UnicodeText, TheTwoWhiteSpaceSetsDifferOnlyInNextLineAndTheByteOrderMark) {
  struct Case {
    char32_t scalar;
    bool whiteSpaceOrNewline;
    bool scriptTrimmed;
  };
  // The rows include both ends of the U+2000 to U+200A range and near misses: U+200B just after it
  // and U+001F just before the space.
  const Case cases[] = {
      {U' ', true, true},     {U'\t', true, true},    {U'\n', true, true},  {U'\v', true, true},
      {U'\f', true, true},    {U'\r', true, true},    {0xA0, true, true},   {0x1680, true, true},
      {0x2000, true, true},   {0x200A, true, true},   {0x2028, true, true}, {0x2029, true, true},
      {0x202F, true, true},   {0x205F, true, true},   {0x3000, true, true}, {0x85, true, false},
      {0xFEFF, false, true},  {0x200B, false, false}, {U'x', false, false}, {0x1F, false, false},
      {0x180E, false, false},
  };
  for (const Case& c : cases) {
    // The cast makes the trace print the scalar as a number.
    SCOPED_TRACE(static_cast<std::uint32_t>(c.scalar));
    EXPECT_EQ(isWhiteSpaceOrNewline(c.scalar), c.whiteSpaceOrNewline);
    EXPECT_EQ(isScriptWhiteSpaceOrLineTerminator(c.scalar), c.scriptTrimmed);
  }
}

TEST(UnicodeText, ComposesCanonically) {
  // The result is an optional, so a failing normalizer shows up as a mismatch with the literal.
  EXPECT_EQ(canonicalComposition(U"e\u0301"), U"\u00E9");
  EXPECT_EQ(canonicalComposition(U"\u30AB\u3099"), U"\u30AC");  // カ + dakuten
  EXPECT_EQ(canonicalComposition(U"abc"), U"abc");
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace {

TEST(UnicodeText, GraphemePrefixCutsBetweenUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::size_t maximum;
    std::string expected;
  };
  // Three scalars joined by U+200D, 4 + 3 + 4 = 11 bytes. A cut after one scalar would keep only
  // the first 4 of them.
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // 👨‍👩 as one cluster
  const std::string combined = "e\xCC\x81";            // e + combining acute
  for (const Case& c : std::initializer_list<Case>{
           {"", 3, ""},
           {"abc", 0, ""},
           {"abc", 2, "ab"},
           {"abc", 3, "abc"},
           {"abc", 10, "abc"},
           {"会議メモ", 2, "会議"},
           {family + "x", 1, family},
           {combined + combined, 1, combined},
       }) {
    EXPECT_EQ(graphemePrefix(c.text, c.maximum), c.expected) << c.text << " " << c.maximum;
  }
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace {

// Each row gives both answers for one input and maximum. They differ only where the limit falls
// inside a cluster: for "a" and the family with a maximum of 2, the scalar prefix ends at byte 5,
// within the cluster, and the whole-character prefix falls back to "a".
TEST(UnicodeText, ScalarPrefixes) {
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // 3 scalars, one cluster
  const std::string combined = "e\xCC\x81";            // 2 scalars, one cluster
  struct Case {
    std::string text;
    std::size_t maximum;
    std::string scalars;
    std::string whole;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", 3, "", ""},
           {"abc", 0, "", ""},
           {"abc", 2, "ab", "ab"},
           {"会議メモ", 3, "会議メ", "会議メ"},
           {"会議メモ", 9, "会議メモ", "会議メモ"},
           {"a" + family, 2, "a\xF0\x9F\x91\xA8", "a"},
           {"a" + family, 4, "a" + family, "a" + family},
           {combined + "x", 1, "e", ""},
           {combined + "x", 2, combined, combined},
       }) {
    EXPECT_EQ(scalarPrefix(c.text, c.maximum), c.scalars) << c.text << " " << c.maximum;
    EXPECT_EQ(graphemePrefixWithinScalars(c.text, c.maximum), c.whole)
        << c.text << " " << c.maximum;
  }
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace {

// "STRASSE" matches "straße" because full folding turns both into "strasse"; lower-casing would
// leave the "ß". The two rows with 0xFF differ in the part: an empty one is found before the text
// is decoded, and "abc" is not found although its bytes are there.
TEST(UnicodeText, ContainsIgnoringCaseFoldsBothSides) {
  // The last row writes its text as two literals because a hex escape runs on over hex digits, and
  // "abc" would be taken into it.
  struct Case {
    const char* text;
    const char* part;
    bool contained;
  } cases[] = {
      {"Budget Meeting.pdf", "meeting", true},
      {"budget", "BUDGET", true},
      {"STRASSE", "straße", true},
      {"議事録 2024", "議事", true},
      {"議事録", "会議", false},
      {"anything", "", true},
      {"", "a", false},
      {"\xff", "", true},
      {"\xff"
       "abc",
       "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(containsIgnoringCase(c.text, c.part), c.contained) << c.text << " / " << c.part;
  }
}

}  // namespace
}  // namespace norvale
