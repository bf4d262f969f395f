/*
 * Judges a JSON text with a hand-written recursive descent and lets the library reader build a
 * value only from text that passed. Both entry points first check size and UTF-8, then run a
 * Scanner from depth 0 and insist that nothing but whitespace follows the root. The scanning
 * methods share one cursor, each starting where the last one stopped, and a refusal at any depth
 * leaves as the same StrictJSONFailure.
 */
#include "ReferenceScanner.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "base/json/StrictJSONFailure.h"

namespace norvale::reference {

namespace {

using json = nlohmann::json;

[[noreturn]] void refuse() {
  throw StrictJSONFailure(StrictJSONFailure::Kind::invalid);
}

bool whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Scanner {
  // A view, not a copy: the caller's text must outlive the scanner.
  std::string_view bytes;
  std::size_t p = 0;
  bool captureRoot = false;
  // Filled only when captureRoot is set: the decoded key with the raw text of its value, in source
  // order.
  std::vector<std::pair<std::string, std::string>> rootMembers;

  void skipWhitespace() {
    while (p < bytes.size() && whitespace(bytes[p])) ++p;
  }

  // Gives -1 past the end as well as for a non-hex character, so unicodeEscape() needs no length
  // check of its own.
  int hexDigit(std::size_t at) const {
    if (at >= bytes.size()) return -1;
    const char c = bytes[at];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The code unit of the "\uXXXX" escape at `at`.
  std::uint32_t unicodeEscape(std::size_t at) const {
    if (at + 1 >= bytes.size() || bytes[at] != '\\' || bytes[at + 1] != 'u') refuse();
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int digit = hexDigit(at + 2 + k);
      if (digit < 0) refuse();
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return unit;
  }

  // Expects a code point that is no surrogate and at most 0x10FFFF, which scanString() ensures.
  // For example 0x20AC takes the three-byte branch and becomes E2 82 AC.
  static void appendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A string literal by the grammar of RFC 8259, decoded byte by byte.
  std::string scanString() {
    skipWhitespace();
    if (p >= bytes.size() || bytes[p] != '"') refuse();
    ++p;
    std::string decoded;
    for (;;) {
      if (p >= bytes.size()) refuse();
      const unsigned char c = static_cast<unsigned char>(bytes[p]);
      if (c == '"') {
        ++p;
        return decoded;
      }
      if (c < 0x20) refuse();
      if (c != '\\') {
        // Bytes of multi-byte characters are copied unchanged; checkEntry() has already validated
        // them.
        decoded += static_cast<char>(c);
        ++p;
        continue;
      }
      if (p + 1 >= bytes.size()) refuse();
      const char escape = bytes[p + 1];
      // The two strings run in parallel: 'n' is at index 5 in the first, and index 5 of the second
      // is the newline. 'u' is left out on purpose, so it and unknown escapes fall through to
      // unicodeEscape(), which refuses the latter.
      const std::string_view simple = "\"\\/bfnrt";
      const std::string_view meaning = "\"\\/\b\f\n\r\t";
      if (const std::size_t k = simple.find(escape); k != std::string_view::npos) {
        decoded += meaning[k];
        p += 2;
        continue;
      }
      const std::uint32_t unit = unicodeEscape(p);
      p += 6;
      // A low surrogate is valid only straight after a high one, where the branch below consumes
      // it.
      if (unit >= 0xDC00 && unit <= 0xDFFF) refuse();
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const std::uint32_t low = unicodeEscape(p);
        if (low < 0xDC00 || low > 0xDFFF) refuse();
        p += 6;
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        appendCodePoint(decoded, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      } else {
        appendCodePoint(decoded, unit);
      }
    }
  }

  std::size_t digits() {
    const std::size_t start = p;
    while (p < bytes.size() && bytes[p] >= '0' && bytes[p] <= '9') ++p;
    return p - start;
  }

  // A number by the grammar of RFC 8259 whose value fits a double.
  void scanNumber() {
    const std::size_t start = p;
    if (p < bytes.size() && bytes[p] == '-') ++p;
    // A leading zero ends the integer part. In "01" the 1 stays at the cursor, and the caller
    // refuses it as neither a separator nor the end.
    if (p < bytes.size() && bytes[p] == '0') {
      ++p;
    } else if (digits() == 0) {
      refuse();
    }
    if (p < bytes.size() && bytes[p] == '.') {
      ++p;
      if (digits() == 0) refuse();
    }
    if (p < bytes.size() && (bytes[p] == 'e' || bytes[p] == 'E')) {
      ++p;
      if (p < bytes.size() && (bytes[p] == '+' || bytes[p] == '-')) ++p;
      if (digits() == 0) refuse();
    }
    const std::string token(bytes.substr(start, p - start));
    // Overflow such as 1e400 is refused, while underflow such as 1e-400 passes.
    if (std::isinf(std::strtod(token.c_str(), nullptr))) refuse();
  }

  void scanLiteral() {
    // No check of what follows the word: for "truex" the x is left for the caller to refuse.
    for (std::string_view literal : {"true", "false", "null"}) {
      if (bytes.substr(p).starts_with(literal)) {
        p += literal.size();
        return;
      }
    }
    refuse();
  }

  void scanValue(int depth) {
    // The root is depth 0, so 33 nested empty arrays pass and 34 are refused. This also bounds the
    // recursion.
    if (depth > 32) refuse();
    skipWhitespace();
    if (p >= bytes.size()) refuse();
    const char c = bytes[p];
    if (c == '"') {
      scanString();
    } else if (c == '[') {
      ++p;
      skipWhitespace();
      if (p < bytes.size() && bytes[p] == ']') {
        ++p;
        return;
      }
      for (;;) {
        // A value must follow each comma, so "[1,]" ends in scanLiteral() refusing the bracket.
        scanValue(depth + 1);
        skipWhitespace();
        if (p >= bytes.size()) refuse();
        const char next = bytes[p++];
        if (next == ',') continue;
        if (next == ']') return;
        refuse();
      }
    } else if (c == '{') {
      ++p;
      std::size_t segment = p;
      skipWhitespace();
      if (p < bytes.size() && bytes[p] == '}') {
        ++p;
        return;
      }
      std::set<std::string> seen;
      for (;;) {
        std::string key = scanString();
        // The segment runs from the brace or comma to the key's closing quote, so this refuses
        // root keys written with escapes, but only when capturing.
        if (captureRoot && depth == 0 &&
            bytes.substr(segment, p - segment).find('\\') != std::string_view::npos) {
          refuse();
        }
        if (key == "__proto__" || key == "prototype" || key == "constructor") refuse();
        if (!seen.insert(key).second) refuse();
        skipWhitespace();
        if (p >= bytes.size() || bytes[p] != ':') refuse();
        ++p;
        skipWhitespace();
        // Taken after the whitespace, and scanValue() stops right behind the value, so the
        // captured text has no padding: `{"a": 1.0 }` yields "1.0".
        const std::size_t start = p;
        scanValue(depth + 1);
        if (captureRoot && depth == 0) {
          rootMembers.emplace_back(key, std::string(bytes.substr(start, p - start)));
        }
        skipWhitespace();
        if (p >= bytes.size()) refuse();
        const char next = bytes[p++];
        if (next == ',') {
          segment = p;
          continue;
        }
        if (next == '}') return;
        refuse();
      }
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      scanNumber();
    } else {
      scanLiteral();
    }
  }
};

void checkEntry(std::string_view data, std::size_t limit) {
  if (data.empty() || data.size() > limit || !isValidUtf8(data)) refuse();
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int length;
    std::uint32_t cp;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(length) > text.size()) return false;
    for (int k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by sequence length, with entry 0 unused. It rejects overlong forms: C0 80 decodes to
    // 0, below the 0x80 that two bytes require.
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

nlohmann::json parse(std::string_view data, std::size_t limit) {
  checkEntry(data, limit);
  Scanner scanner;
  scanner.bytes = data;
  scanner.scanValue(0);
  scanner.skipWhitespace();
  if (scanner.p != data.size()) refuse();
  // Only a text judged above reaches the reader.
  return json::parse(data.begin(), data.end());
}

std::vector<std::pair<std::string, std::string>> literalRootObjectMembers(std::string_view data,
                                                                          std::size_t limit) {
  checkEntry(data, limit);
  Scanner scanner;
  scanner.bytes = data;
  scanner.captureRoot = true;
  scanner.skipWhitespace();
  // scanValue() would accept any kind of root, so the object is demanded here first.
  if (scanner.p >= data.size() || data[scanner.p] != '{') refuse();
  scanner.scanValue(0);
  scanner.skipWhitespace();
  if (scanner.p != data.size()) refuse();
  // A member is not moved implicitly on return; without std::move the whole vector would be
  // copied.
  return std::move(scanner.rootMembers);
}

}  // namespace norvale::reference
