/*
 * Holds StrictJSONScanner against the nlohmann reader. Text that both accept must give identical
 * values, down to the kind of each number. Text that is refused must fail in the right class:
 * StrictJSONFailure for size, UTF-8, structure, nesting and keys, or the reader's own exception
 * for bad tokens and string literals. Tables of cases run through outcomeOf and expectRefusals,
 * while DocumentGenerator supplies seeded documents whose values are compared by identical. The
 * last tests cover literalRootObjectMembers, which returns the root's values as source text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "strict-json/StrictJSONFailure.h"
#include "strict-json/StrictJSONScanner.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// One MiB, more than the cases that use it need, so that size never decides their outcome.
constexpr std::size_t kLimit = 1 << 20;

// Equal values of equal types, all the way down; doubles bit for bit, so -0.0
// is not 0.0 and an unsigned 5 is not a signed 5.
bool identical(const json& a, const json& b) {
  // The library's own comparison treats 5, 5u and 5.0 as equal, so the types are compared first.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::number_float: {
      double x = a.get<double>(), y = b.get<double>();
      // With == the two zeros would pass as equal; comparing the bytes sees the sign bit.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!identical(a[i], b[i])) return false;
      }
      return true;
    case json::value_t::object:
      if (a.size() != b.size()) return false;
      // Both objects keep their keys sorted, so walking them in step pairs equal keys, and the
      // first difference in keys shows as a mismatch. The size check above keeps the second
      // iterator in range.
      for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
        if (it.key() != jt.key() || !identical(it.value(), jt.value())) return false;
      }
      return true;
    default:
      return a == b;
  }
}

// nestedArrays(2, "1") gives [[1]]. Without an inner text the innermost array is empty, which
// matters for the nesting limit.
std::string nestedArrays(int count, std::string_view inner = "") {
  return std::string(count, '[') + std::string(inner) + std::string(count, ']');
}

// nestedObjects(2, "1") gives {"k":{"k":1}}. The inner text must be a complete value, since it
// follows a colon.
std::string nestedObjects(int count, std::string_view inner) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "{\"k\":";
  text += inner;
  text += std::string(count, '}');
  return text;
}

// Tells the scanner's own refusal from an exception that the nlohmann reader threw. Success has no
// entry here and is an empty optional in outcomeOf.
enum class Outcome { invalid, readerError };

const char* describe(Outcome outcome) {
  return outcome == Outcome::invalid ? "StrictJSONFailure" : "a reader error";
}

// What parse did with the text: the failure class, or nullopt on success.
std::optional<Outcome> outcomeOf(std::string_view text, std::size_t limit = kLimit) {
  try {
    StrictJSONScanner::parse(text, limit);
    return std::nullopt;
  } catch (const StrictJSONFailure& failure) {
    // Does not end the function, so a failure of another kind is reported and the class is still
    // compared. Exceptions of other types are not caught and fail the test by themselves.
    EXPECT_EQ(failure.kind(), StrictJSONFailure::Kind::invalid);
    return Outcome::invalid;
  } catch (const json::exception&) {
    return Outcome::readerError;
  }
}

struct Refusal {
  const char* name;
  std::string text;
  Outcome outcome;
};

void expectRefusals(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = outcomeOf(c.text);
    // Has to stop here when the text was accepted, because the next line reads the optional. A
    // wrong class is only noted, and the remaining cases still run.
    ASSERT_TRUE(outcome.has_value()) << "accepted: " << c.text;
    EXPECT_EQ(*outcome, c.outcome) << "expected " << describe(c.outcome) << " for " << c.text;
  }
}

TEST(StrictJSONScanner, ReadsValuesAsTheReaderDoesWithNumberKindsKept) {
  struct Case {
    std::string text;
    json expected;
    json::value_t type;
  };
  // The number cases sit on the borders between kinds. 18446744073709551615 is 2^64 - 1, the last
  // unsigned value, and one more becomes a double; -9223372036854775808 is -2^63, the last signed
  // one, and one less becomes a double. "-0" is a signed integer while "-0.0" keeps its sign as a
  // double. 1e-400 underflows to 0.0 and is accepted, unlike the overflowing 1e400 in a later
  // test. The keys that nearly match a reserved name, or differ only by a trailing zero byte, must
  // pass.
  const std::vector<Case> cases = {
      {"5", 5u, json::value_t::number_unsigned},
      {"\"text\"", "text", json::value_t::string},
      {"true", true, json::value_t::boolean},
      {"false", false, json::value_t::boolean},
      {"null", nullptr, json::value_t::null},
      {" \t\r\n[ ] \n", json::array(), json::value_t::array},
      {"{}", json::object(), json::value_t::object},
      {"0", 0u, json::value_t::number_unsigned},
      {"-0", 0, json::value_t::number_integer},
      {"-0.0", -0.0, json::value_t::number_float},
      {"9007199254740991", 9007199254740991u, json::value_t::number_unsigned},
      {"-9007199254740991", -9007199254740991, json::value_t::number_integer},
      {"9007199254740992", 9007199254740992u, json::value_t::number_unsigned},
      {"-9007199254740992", -9007199254740992, json::value_t::number_integer},
      {"18446744073709551615", 18446744073709551615u, json::value_t::number_unsigned},
      {"18446744073709551616", 18446744073709551616.0, json::value_t::number_float},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(),
       json::value_t::number_integer},
      {"-9223372036854775809", -9223372036854775809.0, json::value_t::number_float},
      {"1.0", 1.0, json::value_t::number_float},
      {"1e2", 100.0, json::value_t::number_float},
      {"1E+2", 100.0, json::value_t::number_float},
      {"25e-1", 2.5, json::value_t::number_float},
      {"0.1", 0.1, json::value_t::number_float},
      {"1e-400", 0.0, json::value_t::number_float},
      {"4.9e-324", 4.9e-324, json::value_t::number_float},
      {"\"\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "é😀/\b\f\n\r\t\"\\",
       json::value_t::string},
      {"\"a\\u0000b\"", std::string("a\0b", 3), json::value_t::string},
      {"\"日本語\x7f\"", "日本語\x7f", json::value_t::string},
      {"{\"__proto__x\":1,\"prototypes\":2,\"Constructor\":3}",
       {{"__proto__x", 1u}, {"prototypes", 2u}, {"Constructor", 3u}},
       json::value_t::object},
      {"{\"a\":{\"k\":1},\"b\":{\"k\":2}}",
       {{"a", {{"k", 1u}}}, {"b", {{"k", 2u}}}},
       json::value_t::object},
      {"{\"k\":1,\"k\\u0000\":2}", {{"k", 1u}, {std::string("k\0", 2), 2u}}, json::value_t::object},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json value = StrictJSONScanner::parse(c.text, kLimit);
    EXPECT_EQ(value.type(), c.type);
    EXPECT_TRUE(identical(value, c.expected)) << value.dump();
  }
}

TEST(StrictJSONScanner, RefusesStructuralFaultsAsInvalid) {
  expectRefusals({
      {"only whitespace", " \t\r\n", Outcome::invalid},
      {"second root value", "1 2", Outcome::invalid},
      {"bytes after object", "{} x", Outcome::invalid},
      {"bytes after string", "\"a\"\"b\"", Outcome::invalid},
      {"trailing comma in array", "[1,]", Outcome::invalid},
      {"trailing comma in object", "{\"a\":1,}", Outcome::invalid},
      {"leading comma", "[,1]", Outcome::invalid},
      {"elements without comma", "[1 2]", Outcome::invalid},
      {"strings without comma", "[\"a\" \"b\"]", Outcome::invalid},
      {"number as key", "{1:2}", Outcome::invalid},
      {"bare word as key", "{a:2}", Outcome::invalid},
      {"missing colon", "{\"a\" 1}", Outcome::invalid},
      {"missing member value", "{\"a\":}", Outcome::invalid},
      {"unclosed array", "[1", Outcome::invalid},
      {"unclosed object", "{\"a\":1", Outcome::invalid},
      {"unterminated string", "\"abc", Outcome::invalid},
      {"backslash as last byte", "\"abc\\", Outcome::invalid},
      {"escaped closing quote", "[\"abc\\\"]", Outcome::invalid},
      {"form feed where a key is expected", "{\f\"a\":1}", Outcome::invalid},
      {"form feed before a closing bracket", "[\"a\"\f]", Outcome::invalid},
      {"no-break space before a closing bracket", "[\"a\"\xc2\xa0]", Outcome::invalid},
      {"key __proto__", "{\"__proto__\":1}", Outcome::invalid},
      {"key prototype", "{\"prototype\":1}", Outcome::invalid},
      {"key constructor", "{\"a\":{\"constructor\":1}}", Outcome::invalid},
      {"escaped __proto__", "{\"__pro\\u0074o__\":1}", Outcome::invalid},
      {"escaped constructor", "{\"\\u0063onstructor\":1}", Outcome::invalid},
      {"duplicate key", "{\"a\":1,\"a\":2}", Outcome::invalid},
      {"duplicate key after escape decoding", "{\"a\":1,\"\\u0061\":2}", Outcome::invalid},
      {"duplicate key with equal values", "{\"a\":null,\"b\":0,\"a\":null}", Outcome::invalid},
      {"duplicate key at depth", "[{\"x\":{\"y\":[{\"a\":1,\"b\":2,\"a\":3}]}}]", Outcome::invalid},
      {"duplicate surrogate-pair key", "{\"\\ud83d\\ude00\":1,\"😀\":2}", Outcome::invalid},
  });
}

TEST(StrictJSONScanner, PassesTheReadersOwnErrorsThroughUnchanged) {
  struct Case {
    const char* name;
    std::string text;
    // What the reader throws for the text read on its own: the whole input
    // for tokens, the string literal alone for strings.
    std::string readerInput;
  };
  // For strings the expected error comes from the literal alone, so the position in its message
  // counts from the opening quote and not from the start of the document. A form feed right after
  // a number belongs to that token and is left to the reader, whereas the table above has it after
  // a string, where the scanner refuses it. The case with 16 plain bytes before the control
  // character checks that a scan taking several bytes at a time still looks past its first step.
  const std::vector<Case> cases = {
      {"leading zero", "[01]", "[01]"},
      {"number ending in a point", "1.", "1."},
      {"lone minus", "-", "-"},
      {"plus sign", "+1", "+1"},
      {"leading point", "[.5]", "[.5]"},
      {"hex number", "0x10", "0x10"},
      {"truncated literal", "tru", "tru"},
      {"literal in wrong case", "{\"a\":Null}", "{\"a\":Null}"},
      {"NaN", "NaN", "NaN"},
      {"overflowing double", "1e400", "1e400"},
      {"form feed inside a token", "[1\f]", "[1\f]"},
      {"no-break space after a number", "[1\xc2\xa0]", "[1\xc2\xa0]"},
      {"bad escape", "[\"a\\x\"]", "\"a\\x\""},
      {"short unicode escape", "\"\\u12\"", "\"\\u12\""},
      {"lone high surrogate", "{\"k\":\"\\ud800\"}", "\"\\ud800\""},
      {"high surrogate before a letter", "\"\\ud800\\u0041\"", "\"\\ud800\\u0041\""},
      {"lone low surrogate", "[\"\\udc00\"]", "\"\\udc00\""},
      {"raw control character", "[\"a\x01\"]", "\"a\x01\""},
      {"raw control character past the first word", "[\"abcdefghijklmnop\x1f\"]",
       "\"abcdefghijklmnop\x1f\""},
      {"raw tab in a key", "{\"a\tb\":1}", "\"a\tb\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    try {
      // Must throw. The message is taken from the library at run time, so the table holds no copy
      // of its wording.
      json accepted = json::parse(c.readerInput);
      ADD_FAILURE() << "the reader accepts " << c.readerInput;
    } catch (const json::exception& e) {
      expected = e.what();
    }
    try {
      StrictJSONScanner::parse(c.text, kLimit);
      ADD_FAILURE() << "accepted";
    } catch (const json::exception& e) {
      // Compares the whole message, position included, so the scanner may neither wrap nor reword
      // the error.
      EXPECT_EQ(std::string(e.what()), expected);
    } catch (const StrictJSONFailure&) {
      ADD_FAILURE() << "refused as invalid, not with the reader's error";
    }
  }
}

TEST(StrictJSONScanner, StringErrorsCountWhereTheyStandTokenErrorsOnlyAfterTheScan) {
  // The order of the checks shows in which fault wins. In ["\x", 1 2] the string fails before the
  // missing comma is reached; in [01, 1 2] the scan passes over 01 and stops at the missing comma,
  // so the reader never runs. In the case at the deepest level, the object is the 33rd container
  // and its value would be refused for nesting, but the key is decoded first and its error wins.
  expectRefusals({
      // A string is decoded when the scan reaches it, before later faults.
      {"bad escape before trailing data", "[\"\\x\", 1 2]", Outcome::readerError},
      {"bad escape before duplicate key", "{\"a\":\"\\q\",\"a\":1}", Outcome::readerError},
      {"lone surrogate in key at the deepest level", nestedArrays(32, "{\"\\ud800\":[]}"),
       Outcome::readerError},
      {"trailing data before bad escape", "[1 2, \"\\x\"]", Outcome::invalid},
      // A bad token is the reader's to judge, and the reader runs last.
      {"leading zero before trailing data", "[01, 1 2]", Outcome::invalid},
      {"bad literal before duplicate key", "{\"a\":nul,\"a\":1}", Outcome::invalid},
      {"overflow before reserved key", "{\"a\":1e999,\"prototype\":1}", Outcome::invalid},
      {"bad literal before nesting too deep", "[tru," + nestedArrays(33, "1") + "]",
       Outcome::invalid},
      // Invalid UTF-8 is refused before anything is scanned.
      {"bad escape before invalid UTF-8", "[\"\\x\",\"\xff\"]", Outcome::invalid},
  });
}

TEST(StrictJSONScanner, SizeLimitIsInclusive) {
  // The text is 13 bytes long, so a limit of 13 passes and 12 does not. Empty input is refused
  // even though it is within its limit.
  const std::string text = "{\"a\":[1,2,3]}";
  EXPECT_NO_THROW(StrictJSONScanner::parse(text, text.size()));
  EXPECT_THROW(StrictJSONScanner::parse(text, text.size() - 1), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse("", 10), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse("1", 0), StrictJSONFailure);
  // The limit counts the whitespace around the root too.
  EXPECT_THROW(StrictJSONScanner::parse(" 1 ", 2), StrictJSONFailure);
}

TEST(StrictJSONScanner, NestingStopsAtThirtyTwoContainersAroundAValue) {
  // What counts is how many containers surround a value. In 33 empty arrays the innermost is
  // itself a value with 32 around it and passes; in 34 it has 33 around it and fails. A scalar
  // inside 32 arrays passes and inside 33 fails, and strings and objects follow the same count.
  EXPECT_NO_THROW(StrictJSONScanner::parse(nestedArrays(33), kLimit));
  EXPECT_NO_THROW(StrictJSONScanner::parse(nestedArrays(33, " \n "), kLimit));
  EXPECT_NO_THROW(StrictJSONScanner::parse(nestedArrays(32, "1"), kLimit));
  EXPECT_NO_THROW(StrictJSONScanner::parse(nestedObjects(32, "{}"), kLimit));
  EXPECT_NO_THROW(StrictJSONScanner::parse(nestedObjects(32, "\"s\""), kLimit));

  EXPECT_THROW(StrictJSONScanner::parse(nestedArrays(34), kLimit), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse(nestedArrays(33, "1"), kLimit), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse(nestedArrays(33, "\"s\""), kLimit), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse(nestedObjects(33, "1"), kLimit), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse(nestedObjects(32, "[1]"), kLimit), StrictJSONFailure);
  // Far deeper than the limit: refused without descending.
  EXPECT_THROW(StrictJSONScanner::parse(nestedArrays(500000), 1 << 21), StrictJSONFailure);
}

TEST(StrictJSONScanner, RefusesInvalidUtf8AnywhereEvenWhereTheReaderWouldNotLook) {
  // The overlong forms C0 AF and E0 80 AF both stand for 0x2F, the slash. ED A0 80 would be
  // U+D800, and F4 90 80 80 would be U+110000. The accepted text at the end holds F4 8F BF BF,
  // which is U+10FFFF, and ED 9F BF, which is U+D7FF. The bad byte in a number token also gives
  // StrictJSONFailure and not a reader error, because the encoding is checked before any token is
  // judged.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"stray continuation byte in string", "\"a\x80\""},
      {"byte 0xff in string", "\"\xff\""},
      {"overlong slash", "\"\xc0\xaf\""},
      {"overlong three-byte form", "\"\xe0\x80\xaf\""},
      {"encoded surrogate", "\"\xed\xa0\x80\""},
      {"above U+10FFFF", "\"\xf4\x90\x80\x80\""},
      {"truncated sequence at the end", "\"\xe3\x81\""},
      {"truncated sequence before quote", "[\"\xe3\x81\"]"},
      {"invalid byte after the root", "1 \xff"},
      {"invalid byte in a token", "[1\xfe]"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(StrictJSONScanner::parse(text, kLimit), StrictJSONFailure);
  }
  // The largest code point and the last ones before the surrogates pass.
  EXPECT_EQ(StrictJSONScanner::parse("\"\xf4\x8f\xbf\xbf\xed\x9f\xbf\"", kLimit),
            "\xf4\x8f\xbf\xbf\xed\x9f\xbf");
}

TEST(StrictJSONScanner, ByteOrderMarkIsNotWhitespace) {
  // The mark starts a scalar token, so the scanner refuses it before a
  // container (the container's brackets are then left over); before a scalar
  // the token is the reader's to judge, and the reader skips a leading mark.
  const std::string bom = "\xef\xbb\xbf";
  EXPECT_THROW(StrictJSONScanner::parse(bom + "{\"a\":1}", kLimit), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse(bom + "[1]", kLimit), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse(bom + "\"a b\"", kLimit), StrictJSONFailure);
  EXPECT_EQ(StrictJSONScanner::parse(bom + "5", kLimit), 5u);
  // The reader skips a mark only as the very first bytes of its input. Here a bracket, and in the
  // next line a space, comes before it, so the mark is an error in the token.
  EXPECT_THROW(StrictJSONScanner::parse("[" + bom + "5]", kLimit), json::parse_error);
  EXPECT_THROW(StrictJSONScanner::parse(" " + bom + "5", kLimit), json::parse_error);
}

// A document with every kind of value, escapes, non-ASCII text and numbers
// of every form, to hold the scanner's own reading against the reader's.
class DocumentGenerator {
 public:
  // The same seed repeats the same document in a given build, so the seed shown with a failure is
  // enough to replay it.
  explicit DocumentGenerator(std::uint32_t seed) : random_(seed) {}

  std::string value(int depth) {
    // From depth 6 on only the first seven choices remain, and those are scalars. Containers
    // therefore occur at depths 0 to 5 and nest at most six deep, far from the scanner's limit of
    // 32.
    switch (pick(depth < 6 ? 9 : 7)) {
      case 0:
        return "null";
      case 1:
        return pick(2) ? "true" : "false";
      case 2:
      case 3:
        return number();
      case 4:
      case 5:
      case 6:
        return string();
      case 7: {
        std::string text = "[";
        for (int i = 0, n = pick(5); i < n; ++i)
          text += (i ? "," : "") + space() + value(depth + 1);
        return text + space() + "]";
      }
      default: {
        std::string text = "{";
        for (int i = 0, n = pick(6); i < n; ++i) {
          // The index makes each key unique within its object, with or without the escaped é that
          // about one key in three carries. A repeated key would make the scanner refuse a
          // document that the reader accepts.
          text += (i ? "," : "") + space() + "\"key" + std::to_string(i) +
                  (pick(3) ? "" : "\\u00e9") + "\"" + space() + ":" + space() + value(depth + 1);
        }
        return text + "}";
      }
    }
  }

 private:
  // Gives 0 to n - 1, so n must be above zero. The slight bias of the remainder does not matter
  // here.
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

  std::string space() {
    static const char* kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    return kSpaces[pick(7)];
  }

  std::string digits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + pick(10));
    return text;
  }

  std::string number() {
    std::string text = pick(3) ? "" : "-";
    // Either a single 0 or a first digit from 1 to 9 with up to 21 more, so there is no forbidden
    // leading zero. At up to 22 digits the numbers reach past the 64-bit range, so integers and
    // doubles both occur.
    text += pick(4) ? std::to_string(1 + pick(9)) + digits(pick(22)) : "0";
    if (pick(3) == 0) text += "." + digits(1 + pick(18));
    // The exponent has at most two digits. The largest number stays below 10^22 times 10^99, that
    // is 10^121, well within a double, so the reader never reports an overflow.
    if (pick(4) == 0)
      text += std::string(pick(2) ? "e" : "E") + (pick(2) ? "-" : "+") + digits(1 + pick(2));
    return text;
  }

  std::string string() {
    // Each piece is valid on its own, and escaped surrogates occur only as whole pairs, so any
    // sequence of pieces forms a valid literal. The pick(21) below must match the number of
    // entries.
    static const char* kPieces[] = {"a",
                                    "Z",
                                    "0",
                                    " ",
                                    "/",
                                    "\\/",
                                    "\\\"",
                                    "\\\\",
                                    "\\n",
                                    "\\t",
                                    "\\u0000",
                                    "\\u001f",
                                    "\\u00e9",
                                    "\\u30c6",
                                    "\\ud83d\\ude00",
                                    "\\uD834\\uDD1E",
                                    "é",
                                    "日本語",
                                    "😀",
                                    "\x7f",
                                    "long text long text long text "};
    std::string text = "\"";
    for (int i = 0, n = pick(12); i < n; ++i) text += kPieces[pick(21)];
    return text + "\"";
  }

  std::mt19937 random_;
};

TEST(StrictJSONScanner, AgreesWithTheReaderOnGeneratedDocuments) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    const std::string text = DocumentGenerator(seed).value(0);
    // The reader's result is the reference. If it throws, the generator has made invalid JSON and
    // the test fails with that exception.
    json expected = json::parse(text);
    json value;
    try {
      value = StrictJSONScanner::parse(text, kLimit);
    } catch (const StrictJSONFailure&) {
      // Generated keys are distinct and nesting is shallow: nothing to refuse.
      FAIL() << "refused " << text;
    }
    ASSERT_TRUE(identical(value, expected)) << text;
  }
}

TEST(StrictJSONScanner, LiteralRootObjectMembersKeepsValueTextVerbatim) {
  // The result must be the exact source text of each value: 1.50e1 is not turned into 15, the
  // escape in the string stays undecoded and the spaces inside the nested object are kept, while
  // whitespace around a value is dropped.
  const std::string text =
      " {\"a\" : 1.50e1 ,\n\"b\":{ \"x\" : [1, 2] },\"c\":\"t\\u00e9xt\",\"d\":null,\"e\":[] } ";
  auto members = StrictJSONScanner::literalRootObjectMembers(text, kLimit);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1.50e1"}, {"b", "{ \"x\" : [1, 2] }"}, {"c", "\"t\\u00e9xt\""}, {"d", "null"},
      {"e", "[]"},
  };
  EXPECT_EQ(members, expected);
  EXPECT_TRUE(StrictJSONScanner::literalRootObjectMembers("{}", kLimit).empty());
  // Nested keys may be escaped; only the root's keys must be plain.
  EXPECT_EQ(StrictJSONScanner::literalRootObjectMembers("{\"a\":{\"\\u0062\":1}}", kLimit).size(),
            1u);
}

TEST(StrictJSONScanner, LiteralRootObjectMembersRefusals) {
  // The first two cases are valid JSON with distinct keys and are refused only because a root key
  // contains an escape. Array and scalar roots are refused because they have no members to return.
  const std::vector<std::pair<const char*, std::string>> invalid = {
      {"escaped root key", "{\"\\u0061\":1}"},
      {"escaped quote in root key", "{\"a\":1,\"b\\\"\":2}"},
      {"array root", "[1]"},
      {"scalar root", "1"},
      {"trailing data", "{} 1"},
      {"duplicate root key", "{\"a\":1,\"a\":1}"},
  };
  for (const auto& [name, text] : invalid) {
    SCOPED_TRACE(name);
    EXPECT_THROW(StrictJSONScanner::literalRootObjectMembers(text, kLimit), StrictJSONFailure);
  }
  // Values are checked as well as cut out: the bad number reaches the reader, whose own error
  // comes through as it does from parse().
  EXPECT_THROW(StrictJSONScanner::literalRootObjectMembers("{\"a\":01}", kLimit),
               json::parse_error);
}

}  // namespace
}  // namespace norvale
