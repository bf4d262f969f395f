/*
 * Turns loosely typed JSON values into checked C++ values, reporting a refusal as nullopt, null or
 * false. Lookups go through member, whose null result for an absent key is accepted by the
 * pointer-taking checks as a failure, so a lookup can be nested straight inside a check. Several
 * overloads only forward to a sibling, which keeps their shared rule in one place. Pointers handed
 * out lead into the caller's JSON and must not outlive it.
 */
#include "base/json/BridgeValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/text/InternetDateTime.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

bool within(std::int64_t value, std::int64_t minimum, std::int64_t maximum) {
  return value >= minimum && value <= maximum;
}

}  // namespace

// The library stores whole numbers as signed or unsigned and the rest as doubles, so each storage
// type needs its own route to a 64-bit integer before the shared range test.
std::optional<std::int64_t> integer(const nlohmann::json* value, std::int64_t minimum,
                                    std::int64_t maximum) {
  if (value == nullptr) return std::nullopt;
  // The bounds are compared with the exact integer, not with its double: for
  // bounds within 2^53 the answers are the same, and beyond it a double
  // comparison would let through integers just outside the bounds.
  switch (value->type()) {
    case nlohmann::json::value_t::number_integer: {
      const std::int64_t v = *value->get_ptr<const nlohmann::json::number_integer_t*>();
      if (!within(v, minimum, maximum)) return std::nullopt;
      return v;
    }
    case nlohmann::json::value_t::number_unsigned: {
      const std::uint64_t v = *value->get_ptr<const nlohmann::json::number_unsigned_t*>();
      // Must precede the cast: 2^63 would turn into a negative number and could then fall within
      // bounds that allow negatives.
      if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      if (!within(static_cast<std::int64_t>(v), minimum, maximum)) return std::nullopt;
      return static_cast<std::int64_t>(v);
    }
    case nlohmann::json::value_t::number_float: {
      const double d = *value->get_ptr<const nlohmann::json::number_float_t*>();
      // Infinity equals its own rounding, so finiteness needs its own test. 5.0 equals its
      // rounding and passes; 5.5 rounds to 6 and is refused.
      if (!std::isfinite(d) || d != std::round(d)) return std::nullopt;
      // Only doubles in [-2^63, 2^63) convert to a 64-bit integer.
      if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
      const auto v = static_cast<std::int64_t>(d);
      if (!within(v, minimum, maximum)) return std::nullopt;
      return v;
    }
    default:
      return std::nullopt;  // booleans included: they are not numbers here
  }
}

std::optional<std::int64_t> integer(const nlohmann::json& value, std::int64_t minimum,
                                    std::int64_t maximum) {
  return integer(&value, minimum, maximum);
}

// The result points into `object`, so it is valid only while that object lives and keeps the
// member.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = *object.get_ptr<const nlohmann::json::object_t*>();
  auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

const std::string* stringAt(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool oneOf(const nlohmann::json* value, std::span<const std::string_view> choices) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = *value->get_ptr<const std::string*>();
  return std::find(choices.begin(), choices.end(), text) != choices.end();
}

bool oneOf(const nlohmann::json* value, std::initializer_list<std::string_view> choices) {
  // The span only views the list's array, which lasts until the caller's full expression ends,
  // long enough for this call.
  return oneOf(value, std::span<const std::string_view>(choices.begin(), choices.size()));
}

bool oneOf(std::string_view text, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), text) != choices.end();
}

std::optional<std::vector<std::string>> distinctTexts(
    const nlohmann::json* value, std::size_t minimum, std::size_t maximum,
    const std::function<bool(const nlohmann::json*)>& element) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  // With a minimum of 0, an empty array passes and gives an empty vector, which is not the same as
  // nothing.
  if (value->size() < minimum || value->size() > maximum) return std::nullopt;
  std::vector<std::string> texts;
  for (const nlohmann::json& entry : *value) {
    // The type is tested first, so `element` is only ever handed strings.
    if (!entry.is_string() || !element(&entry)) return std::nullopt;
    const std::string& text = *entry.get_ptr<const std::string*>();
    // Compares with every text kept so far, so the work grows with the square of the array's
    // length; `maximum` bounds it. ["a","b","a"] is refused at its third entry.
    if (std::find(texts.begin(), texts.end(), text) != texts.end()) return std::nullopt;
    texts.push_back(text);
  }
  return texts;
}

std::optional<std::uint64_t> decimalDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only overflow can still fail here: 18446744073709551615 fits, and one more is out of range.
  // Leading zeros are accepted, so "007" gives 7.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Once every name is found, equal counts rule out extra keys. Names a, a, b count as 2 distinct:
// an object with a and b passes, one with a, b and c has 3 members and fails.
bool keys(const nlohmann::json& dictionary, std::span<const std::string_view> names) {
  if (!dictionary.is_object()) return false;
  const auto& members = *dictionary.get_ptr<const nlohmann::json::object_t*>();
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (members.find(names[i]) == members.end()) return false;
    bool repeat = false;
    for (std::size_t j = 0; j < i && !repeat; ++j) repeat = names[j] == names[i];
    if (!repeat) ++distinct;
  }
  return members.size() == distinct;
}

bool keys(const nlohmann::json& dictionary, std::initializer_list<std::string_view> names) {
  return keys(dictionary, std::span<const std::string_view>(names.begin(), names.size()));
}

bool BridgeValues::uuid(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  // Checked in place: selection and list states hold thousands of ids.
  return crypto::UUID::isCanonical(value->get_ref<const std::string&>());
}

bool BridgeValues::boolean(const nlohmann::json* value) {
  return value != nullptr && value->is_boolean();
}

bool BridgeValues::text(const nlohmann::json* value, std::int64_t limit, bool allowEmpty) {
  if (value == nullptr || !value->is_string()) return false;
  return text(value->get_ref<const std::string&>(), limit, allowEmpty);
}

bool BridgeValues::text(const std::string& text, std::int64_t limit, bool allowEmpty) {
  // Cast to unsigned below, a negative limit would become a huge one and admit nearly everything.
  if (limit < 0) return false;
  // No scalar takes more than four bytes: a longer text is refused unread.
  if ((text.size() + 3) / 4 > static_cast<std::uint64_t>(limit)) return false;
  // JSON can carry U+0000 as an escape, and a std::string holds it like any other character, so it
  // has to be searched for.
  if (text.find('\0') != std::string::npos) return false;
  // One pass: the count and the blank test read each scalar once.
  const std::optional<ScalarScan> scan = scanScalars(text);
  // The byte test above is only a rough cut. With a limit of 2, nine bytes need at least 3 scalars
  // and stop there, but eight ASCII letters get past it and are refused here by their count of 8.
  if (!scan || scan->count > static_cast<std::size_t>(limit)) return false;
  return allowEmpty || scan->nonBlank;
}

bool BridgeValues::number(const nlohmann::json* value, std::int64_t minimum) {
  return integer(value, minimum, kMaxSafeInteger).has_value();
}

std::optional<BridgeValues::Date> BridgeValues::date(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::optional<InternetDateTime> parsed =
      InternetDateTime::parse(value.get_ref<const std::string&>(), {.yearZero = false});
  if (!parsed) return std::nullopt;
  // Integer division drops what is finer than a microsecond: 123456789 nanoseconds become 123456
  // microseconds.
  return Date(std::chrono::seconds(parsed->unixSeconds) +
              std::chrono::microseconds(parsed->nanoseconds / 1000));
}

std::optional<BridgeValues::Date> BridgeValues::date(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  return date(*value);
}

}  // namespace norvale
