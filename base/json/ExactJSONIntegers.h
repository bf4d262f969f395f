#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace norvale {

// Rewrites a JSON text so that every number in it is a plain decimal integer
// from 0 to 2^53 - 1 (9007199254740991), folding fractions and exponents in:
// 1.50e1 becomes 15, 100e-2 becomes 1, -0.0 becomes 0. A number that is not
// exactly such an integer (negative, fractional, too large, or malformed)
// refuses the whole text with ExactJSONIntegerFailure(invalidNumber); so does
// a raw limit outside 1 ... 8 MiB, an empty text or one longer than rawLimit,
// and an unterminated string. String literals and every other byte are copied
// unchanged; the result still goes through StrictJSONScanner::parse (with a
// limit of 4 * rawLimit), which judges everything else.
//
// `check` is called before reading, at least every 1024 steps and at the end;
// whatever it throws ends the pass and propagates unchanged, so a caller can
// stop a long pass. Untrusted input; linear time; output at most 4 * rawLimit.
// Stateless; callable from any thread.
class ExactJSONIntegers {
 public:
  ExactJSONIntegers() = delete;

  static constexpr std::size_t maximumRawLimit = 8388608;
  static constexpr std::string_view maximumInteger = "9007199254740991";

  static std::string normalize(std::string_view data, std::size_t rawLimit,
                               const std::function<void()>& check);
};

}  // namespace norvale
