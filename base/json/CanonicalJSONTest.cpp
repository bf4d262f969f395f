/*
 * Holds canonicalJSONData and canonicalJSONSize to the output of a second, simpler writer that
 * appends byte by byte to one string. expectSameAsReference joins the two: it runs the simple
 * writer first, then demands the same bytes and length from the tested functions, or the same
 * error message. It is fed hand-picked edge cases, texts larger than the tested writer's buffers
 * and seeded random trees. The other tests compare with literal texts, so a mistake common to both
 * writers can still show.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/json/CanonicalJSON.h"
#include "base/json/JSONText.h"
#include "base/json/StrictJSON.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// The plain one-pass writer the measured two-pass one replaced, kept as the
// reference its bytes and errors are compared with.
namespace reference {

template <typename Number>
void writeInteger(std::string& out, Number n) {
  // The longest integers, -9223372036854775808 and 18446744073709551615, take 20 characters, so
  // the conversion cannot run out of room and ec needs no check.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  // to_chars writes no terminator; the end pointer gives the length.
  out.append(buffer, end);
}

void writeDouble(std::string& out, double d) {
  // This must come first: to_chars would write nan or inf, which JSON has no form for.
  if (!std::isfinite(d)) {
    throw json::type_error::create(317, "a NaN or infinite number cannot be written as JSON",
                                   nullptr);
  }
  // The magnitude test keeps the cast within the range of int64. 5.0 gives 5, and -0.0 passes both
  // tests and loses its sign in the cast, giving 0.
  if (std::fabs(d) <= 9007199254740992.0 && d == std::trunc(d)) {
    writeInteger(out, static_cast<std::int64_t>(d));
    return;
  }
  char buffer[32];
  // Without a format argument to_chars picks the shortest text that reads back to the same double,
  // so 0.1 stays 0.1.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  out.append(buffer, end);
}

void writeString(std::string& out, const std::string& text) {
  // The dump call is there for the exception it throws. The message is compared as a whole later,
  // so both writers have to let the library word it.
  if (!jsontext::isValidUtf8(text)) {
    (void)json(text).dump();
    // Reached only if the library accepts a text that isValidUtf8 refuses.
    throw json::type_error::create(316, "invalid UTF-8 in a string", nullptr);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char byte : text) {
    // Where plain char is signed, bytes from 0x80 up are negative. Without the cast they would
    // pass the test for control characters below and index kHex out of range.
    const unsigned char c = static_cast<unsigned char>(byte);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(escape, 6);
        } else {
          out.push_back(byte);
        }
        break;
    }
  }
  out.push_back('"');
}

// Checks and writes in a single walk, so the first fault in document order is the one thrown. The
// recursion goes as deep as the value.
void write(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      out.append("null");
      return;
    case json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case json::value_t::number_integer:
      writeInteger(out, value.get<std::int64_t>());
      return;
    case json::value_t::number_unsigned:
      writeInteger(out, value.get<std::uint64_t>());
      return;
    case json::value_t::number_float:
      writeDouble(out, value.get<double>());
      return;
    case json::value_t::string:
      writeString(out, value.get_ref<const std::string&>());
      return;
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const json& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write(out, element);
      }
      out.push_back(']');
      return;
    }
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // The members come in the order of the library's default std::map, sorted by key bytes. The
      // canonical order rests on that; an insertion-ordered JSON type would break it.
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        // The key goes before its member, so a bad key is reported ahead of a fault in its value.
        writeString(out, key);
        out.push_back(':');
        write(out, member);
      }
      out.push_back('}');
      return;
    }
    // Binary and discarded values end up here.
    default:
      throw json::type_error::create(317, "the value cannot be written as JSON", nullptr);
  }
}

std::string canonical(const json& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace reference

// The same bytes, or the same error, from both writers.
void expectSameAsReference(const json& value) {
  std::string expected;
  // Stays empty as long as the reference writes the value; the messages of type_error are never
  // empty, so this doubles as the flag for failure.
  std::string expectedError;
  try {
    expected = reference::canonical(value);
  } catch (const json::type_error& error) {
    expectedError = error.what();
  }
  if (expectedError.empty()) {
    EXPECT_EQ(canonicalJSONData(value), expected);
    // The measure agrees with the text, byte for byte in length.
    EXPECT_EQ(canonicalJSONSize(value), expected.size());
    return;
  }
  // For the size only the type of the error is checked; the message is compared for the text
  // alone.
  EXPECT_THROW((void)canonicalJSONSize(value), json::type_error);
  try {
    (void)canonicalJSONData(value);
    ADD_FAILURE() << "no error; the reference gave: " << expectedError;
  } catch (const json::type_error& error) {
    EXPECT_EQ(error.what(), expectedError);
  }
}

// A deterministic tree of every kind of value, with keys and strings drawn
// from a pool of awkward text.
json randomValue(std::mt19937& random, int depth) {
  static const std::vector<std::string> kText = {"",
                                                 "a",
                                                 "\"",
                                                 "\\",
                                                 "/",
                                                 "\n",
                                                 "é",
                                                 "日本語",
                                                 "😀",
                                                 "\u2028",
                                                 "\x7f",
                                                 "\xef\xbf\xbf",
                                                 std::string("\0", 1),
                                                 "\x1f",
                                                 "plain text of some length",
                                                 "tab\there",
                                                 "q\"uote\"d"};
  auto text = [&] {
    std::string s;
    // Joins zero to three pieces, so empty strings and repeated keys do occur.
    for (int i = static_cast<int>(random() % 4); i > 0; --i) s += kText[random() % kText.size()];
    return s;
  };
  // At depth 0 the draw runs from 0 to 6 and leaves out arrays and objects, which ends the
  // recursion.
  switch (random() % (depth > 0 ? 9 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return random() % 2 == 0;
    case 2:
      // The generator gives 32 bits, so this spans -2^31 to 2^31-1.
      return static_cast<std::int64_t>(random()) - (1LL << 31);
    case 3:
      // A shift of at most 32 moves a 32-bit draw to the top of the 64 bits without losing any of
      // it.
      return static_cast<std::uint64_t>(random()) << (random() % 33);
    case 4: {
      const double whole = static_cast<double>(random() % 1000) - 500.0;
      // Half of the draws stay whole and take the integer form; the others are divided by 1 to 97
      // and are mostly fractions.
      return random() % 2 == 0 ? whole : whole / (1 + random() % 97);
    }
    case 5:
    case 6:
      return text();
    case 7: {
      json array = json::array();
      for (int i = static_cast<int>(random() % 5); i > 0; --i)
        array.push_back(randomValue(random, depth - 1));
      return array;
    }
    default: {
      json object = json::object();
      // A key drawn twice overwrites its first value, so the object may end up with fewer members
      // than rounds.
      for (int i = static_cast<int>(random() % 5); i > 0; --i)
        object[text()] = randomValue(random, depth - 1);
      return object;
    }
  }
}

TEST(CanonicalJSONData, SortsKeysByBytesAtEveryLevelWithoutWhitespace) {
  // By bytes B is 0x42, _ is 0x5f, z is 0x7a and é starts with 0xc3, which gives the order B, _,
  // z, é. Neither case folding nor a locale plays a part.
  json value = json::parse(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"B":true,"é":null,"_":"s"}})");
  EXPECT_EQ(canonicalJSONData(value),
            R"({"a":{"B":true,"_":"s","z":[{"x":2,"y":1}],"é":null},"b":1})");
}

TEST(CanonicalJSONData, EqualValuesGiveEqualBytesWhateverTheInsertionOrder) {
  json first = json::object();
  first["b"] = 2;
  first["a"] = json::array({1.0, "x"});
  json second = json::object();
  // The numbers differ in stored kind as well, 1.0 against 1u and 2 against 2.0, because equal
  // values must give equal bytes however they are held.
  second["a"] = json::array({1u, "x"});
  second["b"] = 2.0;
  EXPECT_EQ(canonicalJSONData(first), canonicalJSONData(second));
}

TEST(CanonicalJSONData, WritesStringsWithTheFewestEscapes) {
  // The slash and 0x7f stay as they are. The string that begins with NUL is built with its length,
  // since a C string would be empty.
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
  // The 64-bit extremes must not pass through a double, which would round them. 1e300 is a whole
  // number too, but lies beyond 2^53 and so keeps the exponent form.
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

TEST(CanonicalJSONData, GivesTheSameBytesAsTheReferenceWriter) {
  // Every control character, each special byte at every offset of strings
  // longer and shorter than a word, and text the scanner must pass as is.
  for (int c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    // Built with a count, so that c = 0 gives a string of one NUL byte and not an empty one.
    expectSameAsReference(std::string(1, static_cast<char>(c)));
    expectSameAsReference(std::string(3, static_cast<char>(c)) + "abc");
  }
  for (const char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f'}) {
    for (std::size_t length = 1; length <= 20; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'x');
        text[at] = special;
        // The second special byte mirrors the first: with length 5 and at 1 they sit at 1 and 3,
        // and at 2 they fall together in the middle.
        text[length - 1 - at] = special;
        SCOPED_TRACE(json(text).dump());
        expectSameAsReference(text);
      }
    }
  }
  // The numbers sit where the form or the length changes: around 2^53, and at 9 and 10, 99 and
  // 100, 9999 and 10000 for the digit count. Rows with NaN, infinity, bad UTF-8 or binary data
  // must fail with the reference's message.
  const std::vector<json> cases = {
      "\u2028 \u2029 \ufeff \uffff \ue000",
      StrictJSON::parse(
          R"(["\ud83d\ude00","\u2028\u2029","\u001f\u007f","\ud800\udc00\udbff\udfff"])", 4096),
      json::array({0, -0.0, 0.0, 1.0, -1.0, 9007199254740992.0, -9007199254740992.0,
                   9007199254740994.0, 9007199254740993.0, 1e21, 1e22, 1e-7, 5e-324,
                   std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                   std::numeric_limits<double>::min(), 0.1 + 0.2, -1.5e-7, 123456789.125}),
      json::array(
          {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
           std::numeric_limits<std::uint64_t>::max(), 9, 10, 99, 100, 9999, 10000, -1, -10, -9999,
           -10000, 1000000000000000000u, 9999999999999999999u, 10000000000000000000u}),
      json::parse(R"([[],{},[[]],[{}],{"a":{},"b":[]},{"":{"":[[],{}]}}])"),
      json::parse(
          R"({"😀":1,"\uffff":2,"\ue000":3,"é":4,"z":5,"Z":6,"":7,"日本":8,"\u007f":9,"a\u0000":10,"a":11})"),
      json::array({json::object(), json::array(), "", nullptr, true, false}),
      json::array({1, std::nan("")}),
      json::array({"bad \xff", std::numeric_limits<double>::infinity()}),
      json{{"z", std::numeric_limits<double>::infinity()}, {"a\xc0\xaf", 1}},
      json::array({json::binary({1})}),
  };
  for (const json& value : cases) {
    // The replace handler is needed because dump throws on invalid UTF-8 by default, which would
    // end the test before those rows are compared.
    SCOPED_TRACE(value.dump(-1, ' ', false, json::error_handler_t::replace));
    expectSameAsReference(value);
  }
  // Far longer than the writer's buffers, so that runs, escapes, numbers
  // and punctuation fall across their boundaries at every offset.
  json large = json::array();
  for (int i = 0; i < 4000; ++i) {
    std::string text(static_cast<std::size_t>(i % 211), 'x');
    // The position of the escape moves with i, and its written length varies between two
    // characters for a newline and six for 0x01.
    if (!text.empty()) text[static_cast<std::size_t>(i) % text.size()] = i % 3 ? '\n' : '\x01';
    if (i % 2 == 0) text += "日本語";
    // The double is whole when i is a multiple of 7 and mostly a fraction otherwise, so both
    // number forms get mixed in.
    large.push_back(json{{text, i}, {"n", -1234567.0 * i / 7}, {"s", text}});
    // The factor is 2^64 / 4000 rounded down, so the products grow to 20 digits without wrapping.
    large.push_back(static_cast<std::uint64_t>(i) * 4611686018427387ULL);
  }
  expectSameAsReference(large);
  // Larger than the writer keeps between calls: written the other way, with
  // its errors still found in document order.
  std::string block(256 * 1024, 'x');
  // The step is odd, so at alternates between even and odd, and quotes alternate with newlines.
  for (std::size_t at = 0; at < block.size(); at += 4099) block[at] = at % 2 ? '\n' : '"';
  json huge = json::array({large});
  // Fourteen blocks of 256 KiB make 3.5 MiB, more than the 48 chunks of 64 KiB, or 3 MiB, that the
  // writer keeps.
  for (int i = 0; i < 14; ++i) huge.push_back(json{{"n", i}, {"text", block}});
  // Guards the premise of this part: if the writer is made to keep more, huge has to grow with it,
  // or the measured pass is no longer reached here.
  EXPECT_GT(canonicalJSONData(huge).size(), std::size_t{3} << 20);
  expectSameAsReference(huge);
  const auto errorAtTheEnd = [&](json last) {
    // Works on a copy, so that huge is the same for each call.
    json value = huge;
    value.push_back(std::move(last));
    try {
      (void)canonicalJSONData(value);
      ADD_FAILURE() << "no error";
      // 0 matches neither id expected below, so a missing error fails the comparison as well.
      return 0;
    } catch (const json::type_error& error) {
      return error.id;
    }
  };
  // Both faults are in each array and only their order differs: the bad string first gives 316,
  // the NaN first gives 317.
  EXPECT_EQ(errorAtTheEnd(json::array({"bad \xff", std::nan("")})), 316);
  EXPECT_EQ(errorAtTheEnd(json::array({std::nan(""), "bad \xff"})), 317);
  // The fixed seed repeats the same trees in each run, so a failure can be reproduced.
  std::mt19937 random(20240611);
  for (int i = 0; i < 300; ++i) {
    const json value = randomValue(random, 4);
    // A strict dump is fine here, as randomValue draws only valid UTF-8 and finite numbers.
    SCOPED_TRACE(value.dump());
    expectSameAsReference(value);
  }
}

TEST(CanonicalJSONData, RefusesWhatJSONCannotCarry) {
  EXPECT_THROW(canonicalJSONData(json(std::nan(""))), json::type_error);
  EXPECT_THROW(canonicalJSONData(json::array({std::numeric_limits<double>::infinity()})),
               json::type_error);
  EXPECT_THROW(canonicalJSONData(json{{"a", "bad \xff byte"}}), json::type_error);
  json badKey = json::object();
  // These bytes are an overlong encoding of the slash, which UTF-8 forbids. Keys must be checked
  // just as string values are.
  badKey["\xc0\xaf"] = 1;
  EXPECT_THROW(canonicalJSONData(badKey), json::type_error);
  EXPECT_THROW(canonicalJSONData(json::binary({1, 2})), json::type_error);
}

TEST(CanonicalJSONData, ReadsBackToTheSameValue) {
  const std::string text =
      R"({"k":[0,-1,1.5,1e-7,"a/\"\\\u0001é",{"n":null,"t":true}],"e":{},"a":[]})";
  json value = StrictJSON::parse(text, 4096);
  std::string canonical = canonicalJSONData(value);
  // The first check compares values, since the source text has its keys unsorted. The second
  // compares bytes: encoding what was read back must change nothing.
  EXPECT_EQ(StrictJSON::parse(canonical, 4096), value);
  EXPECT_EQ(canonicalJSONData(StrictJSON::parse(canonical, 4096)), canonical);
}

}  // namespace
}  // namespace norvale
