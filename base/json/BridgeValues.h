#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Small readers that every validator applies to values from pages, the
// service and local records after StrictJSON::parse. None of them throws or
// keeps state; callable from any thread.

namespace norvale {

// 2^53 - 1: the largest integer every reader of these texts holds exactly.
inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;

// The bounded-integer reader. Gives the value's integer when the value is
// present, is a number (never a boolean), is finite, is whole (5.0 reads as
// 5, 5.5 does not) and lies within minimum ... maximum inclusive; otherwise
// nothing. `value` may be null for an absent value.
std::optional<std::int64_t> integer(const nlohmann::json* value, std::int64_t minimum,
                                    std::int64_t maximum);
std::optional<std::int64_t> integer(const nlohmann::json& value, std::int64_t minimum,
                                    std::int64_t maximum);

// The member `key` of `object`, or null when `object` is not an object or has
// no such key. An absent key is not a JSON null: this tells them apart.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

// The text member `key` of `object`, or null.
const std::string* stringAt(const nlohmann::json& object, std::string_view key);

// True when `value` is a text equal, byte for byte, to one of `choices`;
// false for an absent value and for any other type.
bool oneOf(const nlohmann::json* value, std::initializer_list<std::string_view> choices);
bool oneOf(const nlohmann::json* value, std::span<const std::string_view> choices);
// The same for a text already read.
bool oneOf(std::string_view text, std::initializer_list<std::string_view> choices);

// `text` as a decimal number when it is one or more ASCII digits and nothing
// else ("+1", " 1", "1.0" and "" are not), and the number fits; else nothing.
std::optional<std::uint64_t> decimalDigits(std::string_view text);

// The texts of an array of `minimum` ... `maximum` pairwise distinct
// strings, each of which `element` accepts (it is handed the entry), in the
// array's order; none for anything else.
std::optional<std::vector<std::string>> distinctTexts(
    const nlohmann::json* value, std::size_t minimum, std::size_t maximum,
    const std::function<bool(const nlohmann::json*)>& element);

// True when `dictionary` is an object whose set of keys equals the set of
// `names`: none missing, none extra; order and repeats in `names` do not matter.
bool keys(const nlohmann::json& dictionary, std::initializer_list<std::string_view> names);
bool keys(const nlohmann::json& dictionary, std::span<const std::string_view> names);

// The value checks that every feature's wire applies to page payloads,
// published states and service replies, kept here so that no feature reads
// another's wire for them. A null pointer stands for an absent value and
// always fails. None throws or keeps state; callable from any thread.
class BridgeValues {
 public:
  BridgeValues() = delete;

  // A service date-time, to the microsecond, in UTC.
  using Date = std::chrono::sys_time<std::chrono::microseconds>;

  // A string equal, character for character, to the lower-case canonical
  // 8-4-4-4-12 text of the UUID it parses to.
  static bool uuid(const nlohmann::json* value);
  // A genuine JSON boolean; the numbers 0 and 1 fail.
  static bool boolean(const nlohmann::json* value);
  // A string of at most `limit` Unicode scalars with no U+0000; unless
  // `allowEmpty`, also not empty once white space and line breaks are
  // trimmed from both ends (the text itself is not trimmed).
  static bool text(const nlohmann::json* value, std::int64_t limit, bool allowEmpty);
  // The same rule on a text already held, without a JSON value around it.
  static bool text(const std::string& text, std::int64_t limit, bool allowEmpty);
  // An integer (never a boolean) within `minimum` ... 2^53 - 1.
  static bool number(const nlohmann::json* value, std::int64_t minimum);
  // An RFC 3339 date-time text, with fractional seconds or without; none
  // for anything else (other types included).
  static std::optional<Date> date(const nlohmann::json& value);
  static std::optional<Date> date(const nlohmann::json* value);
};

}  // namespace norvale
