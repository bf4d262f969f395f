#include "ReferenceScanner.h"

#include <set>

#include "strict-json/StrictJSONFailure.h"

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
  std::string_view bytes;
  std::size_t p = 0;
  bool captureRoot = false;
  std::vector<std::pair<std::string, std::string>> rootMembers;

  void skipWhitespace() {
    while (p < bytes.size() && whitespace(bytes[p])) ++p;
  }

  std::string scanString() {
    skipWhitespace();
    if (p >= bytes.size() || bytes[p] != '"') refuse();
    const std::size_t open = p;
    std::size_t q = p + 1;
    for (;;) {
      if (q >= bytes.size()) refuse();
      if (bytes[q] == '\\') {
        if (q + 1 >= bytes.size()) refuse();
        q += 2;
        continue;
      }
      if (bytes[q] == '"') break;
      ++q;
    }
    p = q + 1;
    std::string_view literal = bytes.substr(open, p - open);
    json decoded = json::parse(literal.begin(), literal.end());
    if (!decoded.is_string()) refuse();
    return decoded.get<std::string>();
  }

  void scanValue(int depth) {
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
    } else {
      const std::size_t start = p;
      while (p < bytes.size() && !whitespace(bytes[p]) && bytes[p] != ',' && bytes[p] != ']' &&
             bytes[p] != '}') {
        ++p;
      }
      if (p == start) refuse();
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
  return json::parse(data.begin(), data.end());
}

std::vector<std::pair<std::string, std::string>> literalRootObjectMembers(std::string_view data,
                                                                          std::size_t limit) {
  checkEntry(data, limit);
  Scanner scanner;
  scanner.bytes = data;
  scanner.captureRoot = true;
  scanner.skipWhitespace();
  if (scanner.p >= data.size() || data[scanner.p] != '{') refuse();
  scanner.scanValue(0);
  scanner.skipWhitespace();
  if (scanner.p != data.size()) refuse();
  json value = json::parse(data.begin(), data.end());
  if (!value.is_object()) refuse();
  return std::move(scanner.rootMembers);
}

}  // namespace norvale::reference
