/*
 * Rewrites the numbers of a JSON text in one forward pass. The public entry checks the sizes, then
 * a Normalizer walks the bytes with a single cursor: strings are copied whole, a minus or digit
 * outside a string starts a number, and other bytes are copied one at a time. Each part leaves the
 * cursor just past what it consumed and appends to the same output. Refusals are thrown, so a
 * caller never receives partial output.
 */
#include "base/json/ExactJSONIntegers.h"

#include <algorithm>
#include <cstdint>

#include "base/json/ExactJSONIntegerFailure.h"
#include "base/json/JSONText.h"

namespace norvale {

namespace {

[[noreturn]] void refuseNumber() {
  throw ExactJSONIntegerFailure(ExactJSONIntegerFailure::Kind::invalidNumber);
}

using jsontext::isDigit;

// Neither a colon nor a quote ends a number, so [1:2] is refused here although both digits are
// fine. The same test refuses 01, because the integer part stops after a leading 0.
constexpr bool endsNumber(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == '}' || c == ']';
}

// Integers of more than 16 digits are always above 2^53 - 1.
constexpr std::size_t kMaximumDigits = 16;
constexpr std::uint32_t kCheckInterval = 1024;

// The state of a single pass. It views the input and keeps a reference to check, so both must
// outlive it, and run moves the output away, so it serves one call.
class Normalizer {
 public:
  Normalizer(std::string_view data, std::size_t rawLimit, const std::function<void()>& check)
      : data_(data), outputLimit_(4 * rawLimit), check_(check) {
    output_.reserve(data.size());
  }

  std::string run() {
    while (p_ < data_.size()) {
      const char c = data_[p_];
      if (c == '"') {
        string();
      } else if (c == '-' || isDigit(c)) {
        number();
      } else {
        ++p_;
        step();
        output_.push_back(c);
        step();
      }
      // 1e15 grows from 4 bytes to 16, so an accepted text can need the full factor of 4.
      if (output_.size() > outputLimit_) refuseNumber();
    }
    return std::move(output_);
  }

 private:
  void step(std::size_t count = 1) {
    steps_ += static_cast<std::uint32_t>(count);
    // Steps left over carry on to the next call. From zero, a count of 3000 calls check twice and
    // leaves 952.
    while (steps_ >= kCheckInterval) {
      steps_ -= kCheckInterval;
      if (check_) check_();
    }
  }

  // Copies a string literal as it is, through its first unescaped quote.
  void string() {
    const std::size_t start = p_;
    std::size_t q = p_ + 1;
    for (;;) {
      if (q >= data_.size()) {
        step(q - start);
        refuseNumber();
      }
      if (data_[q] == '\\') {
        q += 2;
        continue;
      }
      if (data_[q] == '"') break;
      ++q;
    }
    p_ = q + 1;
    step(p_ - start);
    output_.append(data_.substr(start, p_ - start));
    step(p_ - start);
  }

  void readDigits(std::string& digits) {
    const std::size_t start = p_;
    while (p_ < data_.size() && isDigit(data_[p_])) ++p_;
    digits.append(data_.substr(start, p_ - start));
    step(p_ - start);
  }

  void number() {
    bool negative = false;
    if (data_[p_] == '-') {
      negative = true;
      ++p_;
      step();
    }

    // Integer part: a single 0, or 1-9 followed by digits.
    std::string digits;
    if (p_ < data_.size() && data_[p_] == '0') {
      digits.push_back('0');
      ++p_;
      step();
    } else if (p_ < data_.size() && isDigit(data_[p_])) {
      readDigits(digits);
    } else {
      refuseNumber();
    }

    std::int64_t fractionDigits = 0;
    if (p_ < data_.size() && data_[p_] == '.') {
      ++p_;
      step();
      const std::size_t before = digits.size();
      readDigits(digits);
      // Fraction digits join the integer digits and only their number is kept: 1.50 becomes 150
      // with 2 fraction digits.
      fractionDigits = static_cast<std::int64_t>(digits.size() - before);
      if (fractionDigits == 0) refuseNumber();
    }

    std::int64_t exponent = 0;
    if (p_ < data_.size() && (data_[p_] == 'e' || data_[p_] == 'E')) {
      ++p_;
      step();
      bool negativeExponent = false;
      if (p_ < data_.size() && (data_[p_] == '+' || data_[p_] == '-')) {
        negativeExponent = data_[p_] == '-';
        ++p_;
        step();
      }
      // Clamped so it cannot overflow; any exponent beyond the input length
      // plus 18 refuses the number either way.
      const std::int64_t ceiling = static_cast<std::int64_t>(data_.size()) + 18;
      const std::size_t exponentStart = p_;
      while (p_ < data_.size() && isDigit(data_[p_])) {
        exponent = std::min<std::int64_t>(exponent * 10 + (data_[p_] - '0'), ceiling);
        ++p_;
      }
      step(p_ - exponentStart);
      if (p_ == exponentStart) refuseNumber();
      if (negativeExponent) exponent = -exponent;
    }

    if (p_ < data_.size() && !endsNumber(data_[p_])) refuseNumber();

    // A zero is written as 0 whatever its sign or exponent. This must come before the sign test,
    // or -0.0 would be refused like -1.
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant == std::string::npos) {
      step(digits.size());
      output_.push_back('0');
      step();
      return;
    }
    step(firstSignificant);
    std::string_view significant = std::string_view(digits).substr(firstSignificant);

    if (negative) refuseNumber();

    // The value is the significant digits times ten to the scale. For 1.50e1 that is 150 with
    // scale 1 - 2 = -1, so one trailing zero is dropped and 15 remains.
    const std::int64_t scale = exponent - fractionDigits;
    const std::int64_t count = static_cast<std::int64_t>(significant.size());
    std::string result;
    if (scale >= 0) {
      // Tested before the zeros are appended, so a huge exponent never builds a long string.
      if (count + scale > static_cast<std::int64_t>(kMaximumDigits)) refuseNumber();
      result.assign(significant);
      result.append(static_cast<std::size_t>(scale), '0');
    } else {
      const std::int64_t dropped = -scale;
      // With no digit left before the point the value lies between 0 and 1, as in 0.5, where count
      // and dropped are both 1.
      if (count <= dropped) refuseNumber();
      if (count + scale > static_cast<std::int64_t>(kMaximumDigits)) refuseNumber();
      std::string_view tail = significant.substr(static_cast<std::size_t>(count - dropped));
      // Dropped digits must all be zero: 100e-2 drops 00 and gives 1, while 15e-1 would lose a 5.
      if (tail.find_first_not_of('0') != std::string_view::npos) refuseNumber();
      result.assign(significant.substr(0, static_cast<std::size_t>(count - dropped)));
    }
    // Both texts have 16 digits and no leading zero, so comparing them as text orders them as
    // numbers. Shorter results are always below the maximum.
    if (result.size() == kMaximumDigits && result > ExactJSONIntegers::maximumInteger)
      refuseNumber();

    output_.append(result);
    step(result.size());
  }

  std::string_view data_;
  std::size_t p_ = 0;
  const std::size_t outputLimit_;
  const std::function<void()>& check_;
  std::uint32_t steps_ = 0;
  std::string output_;
};

}  // namespace

std::string ExactJSONIntegers::normalize(std::string_view data, std::size_t rawLimit,
                                         const std::function<void()>& check) {
  // The sizes are judged before check is first called, so a bad size is refused even if check
  // would throw.
  if (rawLimit < 1 || rawLimit > maximumRawLimit) refuseNumber();
  if (data.empty() || data.size() > rawLimit) refuseNumber();
  if (check) check();
  std::string output = Normalizer(data, rawLimit, check).run();
  if (check) check();
  return output;
}

}  // namespace norvale
