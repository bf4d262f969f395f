#include "strict-json/CanonicalJSON.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "strict-json/JSONText.h"

namespace norvale {

namespace {

using json = nlohmann::json;

template <typename Number>
void writeInteger(std::string& out, Number n) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, end);
}

void writeDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    throw json::type_error::create(317, "a NaN or infinite number cannot be written as JSON",
                                   nullptr);
  }
  // Whole doubles within 2^53 are exact integers: write them as such, so that
  // 5.0 and 5 (equal values) give the same text.
  if (std::fabs(d) <= 9007199254740992.0 && d == std::trunc(d)) {
    writeInteger(out, static_cast<std::int64_t>(d));
    return;
  }
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  out.append(buffer, end);
}

void writeString(std::string& out, const std::string& text) {
  if (!jsontext::isValidUtf8(text)) {
    // Let the library's own writer report it, with its usual error.
    (void)json(text).dump();
    throw json::type_error::create(316, "invalid UTF-8 in a string", nullptr);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* run = p;
    p = jsontext::findStringSpecial(p, end);
    out.append(run, p);
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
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
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, 6);
        break;
      }
    }
  }
  out.push_back('"');
}

void write(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      out.append("null");
      return;
    case json::value_t::boolean:
      out.append(*value.get_ptr<const json::boolean_t*>() ? "true" : "false");
      return;
    case json::value_t::number_integer:
      writeInteger(out, *value.get_ptr<const json::number_integer_t*>());
      return;
    case json::value_t::number_unsigned:
      writeInteger(out, *value.get_ptr<const json::number_unsigned_t*>());
      return;
    case json::value_t::number_float:
      writeDouble(out, *value.get_ptr<const json::number_float_t*>());
      return;
    case json::value_t::string:
      writeString(out, *value.get_ptr<const json::string_t*>());
      return;
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const json& element : *value.get_ptr<const json::array_t*>()) {
        if (!first) out.push_back(',');
        first = false;
        write(out, element);
      }
      out.push_back(']');
      return;
    }
    case json::value_t::object: {
      // The object is a std::map ordered by std::less on the key bytes.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : *value.get_ptr<const json::object_t*>()) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, key);
        out.push_back(':');
        write(out, member);
      }
      out.push_back('}');
      return;
    }
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  throw json::type_error::create(317, "the value cannot be written as JSON", nullptr);
}

}  // namespace

std::string canonicalJSONData(const nlohmann::json& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace norvale
