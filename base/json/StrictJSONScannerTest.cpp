/*
 * Checks StrictJSONScanner in two ways: hand-written texts with a known value or a known refusal,
 * and generated documents whose expected value comes from json::parse. Texts that must fail mostly
 * go through expectRefusals, which calls outcomeOf to turn an exception into a value and so tells
 * the scanner's own refusal from a leaked nlohmann error. Texts that must pass are mostly compared
 * with identical, which is stricter than json's own equality. The tests share no mutable state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "base/json/StrictJSONFailure.h"
#include "base/json/StrictJSONScanner.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// 1,048,576 bytes, far more than the hand-written texts passed with it, so a refusal under this
// limit comes from the content and not from the size.
constexpr std::size_t kLimit = 1 << 20;

// Equal values of equal types, all the way down; doubles bit for bit, so -0.0
// is not 0.0 and an unsigned 5 is not a signed 5.
bool identical(const json& a, const json& b) {
  // Must come first: json's == converts between number types, so 5u, 5 and 5.0 would compare equal
  // and a scanner that mixed up the kinds would pass.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::number_float: {
      double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case json::value_t::array:
      // Equal sizes keep a[i] and b[i] both in range below; operator[] on a const array does not
      // check the index.
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!identical(a[i], b[i])) return false;
      }
      return true;
    case json::value_t::object:
      if (a.size() != b.size()) return false;
      // Only it is tested against an end, which is enough for jt because the sizes match. Objects
      // are kept sorted by key, so walking both in step pairs equal keys whatever their order in
      // the text.
      for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
        if (it.key() != jt.key() || !identical(it.value(), jt.value())) return false;
      }
      return true;
    default:
      return a == b;
  }
}

// nestedArrays(2, "1") gives [[1]]. With an empty inner the innermost array is itself the deepest
// value, so nestedArrays(33) has only 32 containers around a value; the depth tests rely on this
// difference.
std::string nestedArrays(int count, std::string_view inner = "") {
  return std::string(count, '[') + std::string(inner) + std::string(count, ']');
}

// nestedObjects(2, "1") gives {"k":{"k":1}}. Here inner must be a value, since an empty one would
// leave a member without a value and be refused for its syntax. The repeated "k" is no duplicate,
// because keys are compared within one object.
std::string nestedObjects(int count, std::string_view inner) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "{\"k\":";
  text += inner;
  text += std::string(count, '}');
  return text;
}

// The two failures outcomeOf tells apart; success has no enumerator and is an empty optional
// instead.
enum class Outcome { invalid, readerError };

// What parse did with the text: the failure class, or nullopt on success. The
// scanner judges every text itself, so a reader error is always a fault.
std::optional<Outcome> outcomeOf(std::string_view text, std::size_t limit = kLimit) {
  try {
    StrictJSONScanner::parse(text, limit);
    return std::nullopt;
  } catch (const StrictJSONFailure& failure) {
    // A wrong kind marks the running test as failed but does not stop it, so the caller still
    // receives an outcome.
    EXPECT_EQ(failure.kind(), StrictJSONFailure::Kind::invalid);
    return Outcome::invalid;
  } catch (const json::exception&) {
    return Outcome::readerError;
  }
}

// The text is a std::string so that a row can hold a NUL byte; a plain const char* would end
// there.
struct Refusal {
  const char* name;
  std::string text;
};

void expectRefusals(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = outcomeOf(c.text);
    // ASSERT_TRUE leaves this function at the first accepted text, so later rows are not run. It
    // has to stop here because the next line dereferences the optional.
    ASSERT_TRUE(outcome.has_value()) << "accepted: " << c.text;
    EXPECT_EQ(*outcome, Outcome::invalid) << "the reader's error, not a refusal, for " << c.text;
  }
}

TEST(StrictJSONScanner, ReadsValuesAsTheReaderDoesWithNumberKindsKept) {
  struct Case {
    std::string text;
    json expected;
    json::value_t type;
  };
  // Several rows sit on the edge of a number kind. 18446744073709551615 is 2^64-1 and still
  // unsigned, while one more overflows and becomes a double. -9223372036854775808 has the
  // magnitude 2^63 and is still signed. One further down is a double that rounds to the same
  // value, so only its type tells the two apart. 1e-400 is too small for from_chars and takes the
  // fallback through nlohmann's reader, which gives 0.0.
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
    // identical compares types too, but only answers false; this check shows which kind was read,
    // and catches a row whose expected value was built from the wrong C++ type.
    EXPECT_EQ(value.type(), c.type);
    EXPECT_TRUE(identical(value, c.expected)) << value.dump();
  }
}

TEST(StrictJSONScanner, RefusesStructuralFaultsAsInvalid) {
  expectRefusals({
      {"only whitespace", " \t\r\n"},
      {"second root value", "1 2"},
      {"bytes after object", "{} x"},
      {"bytes after string", "\"a\"\"b\""},
      {"trailing comma in array", "[1,]"},
      {"trailing comma in object", "{\"a\":1,}"},
      {"leading comma", "[,1]"},
      {"elements without comma", "[1 2]"},
      {"strings without comma", "[\"a\" \"b\"]"},
      {"number as key", "{1:2}"},
      {"bare word as key", "{a:2}"},
      {"missing colon", "{\"a\" 1}"},
      {"missing member value", "{\"a\":}"},
      {"unclosed array", "[1"},
      {"unclosed object", "{\"a\":1"},
      {"unterminated string", "\"abc"},
      {"backslash as last byte", "\"abc\\"},
      {"escaped closing quote", "[\"abc\\\"]"},
      {"form feed where a key is expected", "{\f\"a\":1}"},
      {"form feed before a closing bracket", "[\"a\"\f]"},
      {"no-break space before a closing bracket", "[\"a\"\xc2\xa0]"},
      {"key __proto__", "{\"__proto__\":1}"},
      {"key prototype", "{\"prototype\":1}"},
      {"key constructor", "{\"a\":{\"constructor\":1}}"},
      {"escaped __proto__", "{\"__pro\\u0074o__\":1}"},
      {"escaped constructor", "{\"\\u0063onstructor\":1}"},
      {"duplicate key", "{\"a\":1,\"a\":2}"},
      {"duplicate key after escape decoding", "{\"a\":1,\"\\u0061\":2}"},
      {"duplicate key with equal values", "{\"a\":null,\"b\":0,\"a\":null}"},
      {"duplicate key at depth", "[{\"x\":{\"y\":[{\"a\":1,\"b\":2,\"a\":3}]}}]"},
      {"duplicate surrogate-pair key", "{\"\\ud83d\\ude00\":1,\"😀\":2}"},
  });
}

TEST(StrictJSONScanner, RefusesANulByteAndWhateverFollowsTheRootValue) {
  // A reader that takes a NUL byte for the end of its input would stop at
  // the root value and never see the bytes after it.
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal, NUL bytes included. After a scalar the NUL
  // joins the token: "1\0x" is one token of three bytes, and number stops after the first. After a
  // closing bracket or quote at the root it is left over, and the atEnd check refuses it.
  const std::vector<std::string> texts = {
      "1\0"s,       "1\0x"s,        "0\0{}"s,  "-5\0garbage"s, "1.5e3\0["s, "true\0"s,
      "false\0\0"s, "null\0}"s,     " 7\0\n"s, "[1]\0"s,       "{}\0"s,     "\"a\"\0"s,
      "[1\0]"s,     "{\"a\":1\0}"s, "\0"s,     "\0 1"s,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(outcomeOf(text), Outcome::invalid);
    // Scalar and array roots are refused here for not starting with a brace; just the two object
    // texts get as far as their NUL byte.
    EXPECT_THROW(StrictJSONScanner::literalRootObjectMembers(text, kLimit), StrictJSONFailure);
  }
}

TEST(StrictJSONScanner, RefusesWhatIsNotJSONAsInvalid) {
  // The overflow rows also guard the fallback in number: the reader is called without exceptions,
  // so 1e400 comes back discarded and turns into a refusal instead of a readerError. In rows with
  // two faults either one leads to the same outcome; invalid UTF-8, for instance, is found before
  // the scan begins. At the deepest level, the object stands at depth 32, which is allowed, and
  // its key is refused before the array at depth 33 is reached.
  expectRefusals({
      {"leading zero", "[01]"},
      {"number ending in a point", "1."},
      {"lone minus", "-"},
      {"plus sign", "+1"},
      {"leading point", "[.5]"},
      {"exponent without digits", "1e+"},
      {"hex number", "0x10"},
      {"truncated literal", "tru"},
      {"literal with a tail", "nulll"},
      {"literal in wrong case", "{\"a\":Null}"},
      {"NaN", "NaN"},
      {"Infinity", "[-Infinity]"},
      {"overflowing double", "1e400"},
      {"overflowing negative double", "[-1e999]"},
      {"form feed inside a token", "[1\f]"},
      {"no-break space after a number", "[1\xc2\xa0]"},
      {"bad escape", "[\"a\\x\"]"},
      {"short unicode escape", "\"\\u12\""},
      {"unicode escape with a non-hex digit", "\"\\u00g0\""},
      {"lone high surrogate", "{\"k\":\"\\ud800\"}"},
      {"high surrogate at the end of the string", "\"a\\ud800\""},
      {"high surrogate before a letter", "\"\\ud800\\u0041\""},
      {"two high surrogates", "\"\\ud800\\ud800\""},
      {"lone low surrogate", "[\"\\udc00\"]"},
      {"raw control character", "[\"a\x01\"]"},
      {"raw control character past the first word", "[\"abcdefghijklmnop\x1f\"]"},
      {"raw tab in a key", "{\"a\tb\":1}"},
      {"raw NUL in a string", std::string("\"a\0b\"", 5)},
      {"bad escape before trailing data", "[\"\\x\", 1 2]"},
      {"bad escape before duplicate key", "{\"a\":\"\\q\",\"a\":1}"},
      {"lone surrogate in key at the deepest level", nestedArrays(32, "{\"\\ud800\":[]}")},
      {"leading zero before trailing data", "[01, 1 2]"},
      {"bad literal before duplicate key", "{\"a\":nul,\"a\":1}"},
      {"overflow before reserved key", "{\"a\":1e999,\"prototype\":1}"},
      {"bad literal before nesting too deep", "[tru," + nestedArrays(33, "1") + "]"},
      {"bad escape before invalid UTF-8", "[\"\\x\",\"\xff\"]"},
  });
}

TEST(StrictJSONScanner, SizeLimitIsInclusive) {
  // The text is 13 bytes long, so a limit of 13 accepts it and 12 refuses it.
  const std::string text = "{\"a\":[1,2,3]}";
  EXPECT_NO_THROW(StrictJSONScanner::parse(text, text.size()));
  EXPECT_THROW(StrictJSONScanner::parse(text, text.size() - 1), StrictJSONFailure);
  // Empty input is refused whatever the limit, by a check of its own.
  EXPECT_THROW(StrictJSONScanner::parse("", 10), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse("1", 0), StrictJSONFailure);
  // The limit counts the whitespace around the root too.
  EXPECT_THROW(StrictJSONScanner::parse(" 1 ", 2), StrictJSONFailure);
}

TEST(StrictJSONScanner, NestingStopsAtThirtyTwoContainersAroundAValue) {
  // The root has depth 0 and a value inside n containers has depth n, with 32 the last one
  // allowed. The innermost of 33 empty arrays is at depth 32 and passes, since an empty array
  // never calls value for its content. Whitespace inside it changes nothing.
  EXPECT_NO_THROW(StrictJSONScanner::parse(nestedArrays(33), kLimit));
  EXPECT_NO_THROW(StrictJSONScanner::parse(nestedArrays(33, " \n "), kLimit));
  EXPECT_NO_THROW(StrictJSONScanner::parse(nestedArrays(32, "1"), kLimit));
  EXPECT_NO_THROW(StrictJSONScanner::parse(nestedObjects(32, "{}"), kLimit));
  EXPECT_NO_THROW(StrictJSONScanner::parse(nestedObjects(32, "\"s\""), kLimit));

  // In each of these a value lands at depth 33: the innermost of 34 arrays, the scalar inside 33
  // containers, or the 1 of an array inside 32 objects.
  EXPECT_THROW(StrictJSONScanner::parse(nestedArrays(34), kLimit), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse(nestedArrays(33, "1"), kLimit), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse(nestedArrays(33, "\"s\""), kLimit), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse(nestedObjects(33, "1"), kLimit), StrictJSONFailure);
  EXPECT_THROW(StrictJSONScanner::parse(nestedObjects(32, "[1]"), kLimit), StrictJSONFailure);
  // Far deeper than the limit: refused without descending.
  EXPECT_THROW(StrictJSONScanner::parse(nestedArrays(500000), 1 << 21), StrictJSONFailure);
}

TEST(StrictJSONScanner, RefusesInvalidUtf8AnywhereEvenWhereTheReaderWouldNotLook) {
  // The whole text is checked for UTF-8 before the scan starts, so bytes after the root or inside
  // a token are refused as surely as those in a string. The encoded surrogate would be U+D800, and
  // the row above the range would be U+110000, one past the last code point.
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
  // Refused wherever it stands, also before a scalar root, where a reader
  // left to judge the text would skip it.
  const std::string bom = "\xef\xbb\xbf";
  // The mark is well-formed UTF-8, so these refusals have to come from the scan. It is not
  // whitespace and becomes part of a scalar token: before 5 the token starts with a byte no case
  // accepts, and after 5 number finds bytes left over.
  expectRefusals({
      {"before an object", bom + "{\"a\":1}"},
      {"before an array", bom + "[1]"},
      {"before a string", bom + "\"a b\""},
      {"before a number", bom + "5"},
      {"before a literal", bom + "true"},
      {"inside an array", "[" + bom + "5]"},
      {"after whitespace", " " + bom + "5"},
      {"after the root", "5" + bom},
  });
}

// A document with every kind of value, escapes, non-ASCII text and numbers
// of every form, to hold the scanner's own reading against the reader's.
class DocumentGenerator {
 public:
  // The seed fixes the sequence of random numbers, so a seed shown in a failure trace gives the
  // same document again in the same build. Another compiler may evaluate the operands of + in a
  // different order and so hand out the draws differently.
  explicit DocumentGenerator(std::uint32_t seed) : random_(seed) {}

  std::string value(int depth) {
    // Draws 7 and 8 make containers and are possible only below depth 6, so recursion ends at
    // depth 6 at the latest, far from the scanner's limit of 32. Numbers have two draws and
    // strings three, which makes them more frequent than null or booleans.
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
          // The index makes keys distinct within their object, with or without the escaped suffix
          // that one key in three gets. Distinct keys matter because the scanner refuses
          // duplicates, which would end the comparison test.
          text += (i ? "," : "") + space() + "\"key" + std::to_string(i) +
                  (pick(3) ? "" : "\\u00e9") + "\"" + space() + ":" + space() + value(depth + 1);
        }
        return text + "}";
      }
    }
  }

 private:
  // Gives 0 to n-1; n must be positive. A plain remainder maps the engine's output the same way
  // with every standard library, which std::uniform_int_distribution does not promise.
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

  std::string space() {
    // Three of the seven entries are empty, so tokens often touch. The count must match the
    // pick(7) below.
    static const char* kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    return kSpaces[pick(7)];
  }

  // The result may begin with 0 or be empty, so number uses it only after a nonzero digit, or with
  // a count of at least one after the point or the exponent.
  std::string digits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + pick(10));
    return text;
  }

  std::string number() {
    std::string text = pick(3) ? "" : "-";
    // Either a lone 0 or a first digit from 1 to 9 with up to 21 more, so there is never a leading
    // zero. Lengths run from 1 to 22 digits and thus fall on both sides of the 64-bit range, where
    // integers turn into doubles.
    text += pick(4) ? std::to_string(1 + pick(9)) + digits(pick(22)) : "0";
    // At most 18 decimals and a two-digit exponent keep values below 1e121 and, unless zero, at or
    // above 1e-117. All fit in a double, so no generated number is refused for overflow.
    if (pick(3) == 0) text += "." + digits(1 + pick(18));
    if (pick(4) == 0)
      text += std::string(pick(2) ? "e" : "E") + (pick(2) ? "-" : "+") + digits(1 + pick(2));
    return text;
  }

  std::string string() {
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
    // pick(21) must match the number of pieces: a smaller number would leave some out, a larger
    // one would read past the array.
    for (int i = 0, n = pick(12); i < n; ++i) text += kPieces[pick(21)];
    return text + "\"";
  }

  // Every pick advances this one engine, so adding or moving a draw changes the rest of the
  // document for a given seed.
  std::mt19937 random_;
};

TEST(StrictJSONScanner, AgreesWithTheReaderOnGeneratedDocuments) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    const std::string text = DocumentGenerator(seed).value(0);
    // Stands outside the try block: if the generator ever wrote something that is not JSON, the
    // reader's exception would fail the test and not be reported as a refusal by the scanner.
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
  // The values are chosen so that reading and rewriting them would show: 1.50e1 would lose its
  // form, the inner spaces of b would vanish and the escape in c would be decoded. Spaces around a
  // value must not appear in the result.
  const std::string text =
      " {\"a\" : 1.50e1 ,\n\"b\":{ \"x\" : [1, 2] },\"c\":\"t\\u00e9xt\",\"d\":null,\"e\":[] } ";
  auto members = StrictJSONScanner::literalRootObjectMembers(text, kLimit);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1.50e1"}, {"b", "{ \"x\" : [1, 2] }"}, {"c", "\"t\\u00e9xt\""}, {"d", "null"},
      {"e", "[]"},
  };
  EXPECT_EQ(members, expected);
  // An empty root returns before the member loop, so nothing is captured.
  EXPECT_TRUE(StrictJSONScanner::literalRootObjectMembers("{}", kLimit).empty());
  // Nested keys may be escaped; only the root's keys must be plain.
  EXPECT_EQ(StrictJSONScanner::literalRootObjectMembers("{\"a\":{\"\\u0062\":1}}", kLimit).size(),
            1u);
}

TEST(StrictJSONScanner, LiteralRootObjectMembersRefusals) {
  // Array and scalar roots are valid for parse and refused only here. The escaped quote stands in
  // the second key, which checks that the backslash search moves on after a comma. Values are
  // still fully scanned though only their bytes are returned, hence the refusal of 01. The last
  // row gives its length, 8, because the NUL would otherwise end the string early.
  const std::vector<std::pair<const char*, std::string>> invalid = {
      {"escaped root key", "{\"\\u0061\":1}"},
      {"escaped quote in root key", "{\"a\":1,\"b\\\"\":2}"},
      {"array root", "[1]"},
      {"scalar root", "1"},
      {"trailing data", "{} 1"},
      {"duplicate root key", "{\"a\":1,\"a\":1}"},
      {"bad number in a value", "{\"a\":01}"},
      {"NUL after a value", std::string("{\"a\":1\0}", 8)},
  };
  for (const auto& [name, text] : invalid) {
    SCOPED_TRACE(name);
    EXPECT_THROW(StrictJSONScanner::literalRootObjectMembers(text, kLimit), StrictJSONFailure);
  }
}

}  // namespace
}  // namespace norvale
