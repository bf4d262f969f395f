#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The two readers of unsigned 64-bit sample positions that travel as
// decimal strings. They differ on purpose: replay floors and checkpoint
// floors are read leniently (an optional sign, leading zeros), while the
// positions of a repaired gap and the text match of a relay checkpoint must
// be exactly the integer's own text. Pure; any thread.
class StreamDecimal {
 public:
  StreamDecimal() = delete;

  // Digits with an optional leading "+" or "-" (a minus only before a zero
  // value), leading zeros allowed, within 0 ... 2^64 − 1; "" and a lone sign
  // are refused.
  static std::optional<std::uint64_t> lenient(std::string_view text);
  // Exactly the text of an unsigned 64-bit integer: no sign, no leading zero
  // (except "0" itself), within 0 ... 2^64 − 1.
  static std::optional<std::uint64_t> canonical(std::string_view text);
  static std::string text(std::uint64_t value);
};

}  // namespace norvale
