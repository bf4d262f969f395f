#include "base/json/StrictJSONScanner.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json/JSONText.h"
#include "base/json/StrictJSONFailure.h"

// One pass over the bytes does the strict checks and the whole syntax check
// and builds the value at the same time. The scanner alone decides whether a
// text is JSON: nlohmann's reader, which takes a NUL byte for the end of its
// input and skips a leading byte order mark, never sees a whole text, only
// the odd number token the pass has already judged well formed and cannot
// convert itself.

namespace norvale {

namespace {

using json = nlohmann::json;
using jsontext::findStringSpecial;

[[noreturn]] void refuseText() {
  throw StrictJSONFailure(StrictJSONFailure::Kind::invalid);
}

constexpr bool isWhitespace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

using jsontext::isDigit;

constexpr std::array<bool, 256> makeTokenEnd() {
  std::array<bool, 256> table{};
  for (unsigned c : {' ', '\t', '\n', '\r', ',', ']', '}'}) table[c] = true;
  return table;
}
constexpr std::array<bool, 256> kTokenEnd = makeTokenEnd();

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p as a code unit, or -1.
int readHex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hexValue(static_cast<unsigned char>(p[i]));
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    char bytes[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    char bytes[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                     static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    char bytes[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 4);
  }
}

bool isReservedKey(const std::string& key) {
  return key == "__proto__" || key == "prototype" || key == "constructor";
}

class Scan {
 public:
  Scan(std::string_view data, bool captureRoot)
      : p_(data.data()), end_(data.data() + data.size()), captureRoot_(captureRoot) {}

  void value(int depth, json& out) {
    if (depth > StrictJSONScanner::maximumDepth) refuseText();
    skipWhitespace();
    if (p_ == end_) refuseText();
    switch (*p_) {
      case '"':
        out = json(json::value_t::string);
        string(*out.get_ptr<json::string_t*>());
        return;
      case '[':
        array(depth, out);
        return;
      case '{':
        object(depth, out);
        return;
      default:
        scalar(out);
        return;
    }
  }

  void skipWhitespace() {
    while (p_ != end_ && isWhitespace(static_cast<unsigned char>(*p_))) ++p_;
  }

  bool atEnd() const { return p_ == end_; }
  char peek() const { return *p_; }

  std::vector<std::pair<std::string, std::string>> takeRootMembers() {
    return std::move(rootMembers_);
  }

 private:
  // p_ is at the opening quote; leaves p_ after the closing quote.
  void string(std::string& out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      p_ = findStringSpecial(p_, end_);
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) refuseText();  // no closing quote
      char c = *p_;
      if (c == '"') {
        ++p_;
        return;
      }
      if (c != '\\') refuseText();      // a raw control character
      if (end_ - p_ < 2) refuseText();  // a backslash as the last byte
      switch (p_[1]) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          int unit = readHex4(p_ + 2, end_);
          if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) refuseText();
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            const char* low = p_ + 6;
            // A high surrogate stands only before a low one.
            if (end_ - low < 6 || low[0] != '\\' || low[1] != 'u') refuseText();
            int second = readHex4(low + 2, end_);
            if (second < 0xDC00 || second > 0xDFFF) refuseText();
            appendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                (static_cast<std::uint32_t>(second) - 0xDC00));
            p_ += 12;
            continue;
          }
          appendUtf8(out, static_cast<std::uint32_t>(unit));
          p_ += 6;
          continue;
        }
        default:
          refuseText();
      }
      p_ += 2;
    }
  }

  void array(int depth, json& out) {
    ++p_;
    out = json(json::value_t::array);
    auto& elements = *out.get_ptr<json::array_t*>();
    skipWhitespace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return;
    }
    for (;;) {
      elements.emplace_back();
      value(depth + 1, elements.back());
      skipWhitespace();
      if (p_ == end_) refuseText();
      char c = *p_++;
      if (c == ',') continue;
      if (c == ']') return;
      refuseText();
    }
  }

  void object(int depth, json& out) {
    ++p_;
    const char* segment = p_;  // after the opening bracket or the last comma
    out = json(json::value_t::object);
    auto& members = *out.get_ptr<json::object_t*>();
    skipWhitespace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return;
    }
    const bool capture = captureRoot_ && depth == 0;
    for (;;) {
      skipWhitespace();
      if (p_ == end_ || *p_ != '"') refuseText();
      std::string key;
      string(key);
      if (capture &&
          std::memchr(segment, '\\', static_cast<std::size_t>(p_ - segment)) != nullptr) {
        refuseText();
      }
      if (isReservedKey(key)) refuseText();
      auto [member, inserted] = members.try_emplace(std::move(key));
      if (!inserted) refuseText();
      skipWhitespace();
      if (p_ == end_ || *p_ != ':') refuseText();
      ++p_;
      skipWhitespace();
      const char* valueStart = p_;
      value(depth + 1, member->second);
      if (capture) rootMembers_.emplace_back(member->first, std::string(valueStart, p_));
      skipWhitespace();
      if (p_ == end_) refuseText();
      char c = *p_++;
      if (c == ',') {
        segment = p_;
        continue;
      }
      if (c == '}') return;
      refuseText();
    }
  }

  // Everything up to whitespace, a comma or a closing bracket is one token,
  // and it must be a literal or a number as a whole: a NUL byte or anything
  // else inside it refuses the text.
  void scalar(json& out) {
    const char* begin = p_;
    while (p_ != end_ && !kTokenEnd[static_cast<unsigned char>(*p_)]) ++p_;
    const std::size_t length = static_cast<std::size_t>(p_ - begin);
    if (length == 0) refuseText();
    switch (*begin) {
      case 't':
        if (length == 4 && std::memcmp(begin, "true", 4) == 0) {
          out = true;
          return;
        }
        break;
      case 'f':
        if (length == 5 && std::memcmp(begin, "false", 5) == 0) {
          out = false;
          return;
        }
        break;
      case 'n':
        if (length == 4 && std::memcmp(begin, "null", 4) == 0) {
          out = nullptr;
          return;
        }
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (number(begin, p_, out)) return;
        break;
      default:
        break;
    }
    refuseText();
  }

  // Reads a number token the way the reader does: an integer without
  // fraction or exponent is unsigned (or signed when negative) while it fits
  // in 64 bits; everything else is the correctly rounded double. False when
  // the token is not a JSON number or its value overflows a double.
  static bool number(const char* begin, const char* end, json& out) {
    const char* q = begin;
    const bool negative = *q == '-';
    if (negative) ++q;
    if (q == end) return false;
    const char* digits = q;
    if (*q == '0') {
      ++q;
    } else if (isDigit(static_cast<unsigned char>(*q))) {
      while (q != end && isDigit(static_cast<unsigned char>(*q))) ++q;
    } else {
      return false;
    }
    const char* digitsEnd = q;
    bool integral = true;
    if (q != end && *q == '.') {
      ++q;
      if (q == end || !isDigit(static_cast<unsigned char>(*q))) return false;
      while (q != end && isDigit(static_cast<unsigned char>(*q))) ++q;
      integral = false;
    }
    if (q != end && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q != end && (*q == '+' || *q == '-')) ++q;
      if (q == end || !isDigit(static_cast<unsigned char>(*q))) return false;
      while (q != end && isDigit(static_cast<unsigned char>(*q))) ++q;
      integral = false;
    }
    if (q != end) return false;

    if (integral) {
      std::uint64_t magnitude = 0;
      bool overflow = false;
      for (const char* d = digits; d != digitsEnd; ++d) {
        if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
            __builtin_add_overflow(magnitude, static_cast<unsigned>(*d - '0'), &magnitude)) {
          overflow = true;
          break;
        }
      }
      if (!overflow) {
        if (!negative) {
          out = static_cast<json::number_unsigned_t>(magnitude);
          return true;
        }
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (magnitude <= kMinMagnitude) {
          out = magnitude == kMinMagnitude ? std::numeric_limits<json::number_integer_t>::min()
                                           : -static_cast<json::number_integer_t>(magnitude);
          return true;
        }
      }
    }
    double result = 0;
    auto [ptr, ec] = std::from_chars(begin, end, result);
    if (ec == std::errc() && ptr == end && std::isfinite(result)) {
      out = result;
      return true;
    }
    // Overflow and underflow: the reader refuses the one and keeps whatever
    // its conversion gives for the other, so let it convert the token, which
    // is a well-formed number by now (without throwing: a text may hold
    // millions of such tokens).
    json reread = json::parse(begin, end, nullptr, /*allow_exceptions=*/false);
    if (reread.is_discarded()) return false;
    out = std::move(reread);
    return true;
  }

  const char* p_;
  const char* end_;
  const bool captureRoot_;
  std::vector<std::pair<std::string, std::string>> rootMembers_;
};

void checkEntry(std::string_view data, std::size_t limit) {
  if (data.empty() || data.size() > limit) refuseText();
  if (!jsontext::isValidUtf8(data)) refuseText();
}

}  // namespace

json StrictJSONScanner::parse(std::string_view data, std::size_t limit) {
  checkEntry(data, limit);
  Scan scan(data, false);
  json result;
  scan.value(0, result);
  scan.skipWhitespace();
  if (!scan.atEnd()) refuseText();
  return result;
}

std::vector<std::pair<std::string, std::string>> StrictJSONScanner::literalRootObjectMembers(
    std::string_view data, std::size_t limit) {
  checkEntry(data, limit);
  Scan scan(data, true);
  scan.skipWhitespace();
  if (scan.atEnd() || scan.peek() != '{') refuseText();
  json result;
  scan.value(0, result);
  scan.skipWhitespace();
  if (!scan.atEnd()) refuseText();
  return scan.takeRootMembers();
}

}  // namespace norvale
