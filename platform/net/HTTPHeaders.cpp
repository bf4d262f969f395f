/*
 * Stores header fields as a plain list and searches it from the front through sameName(), so order
 * and spelling survive while lookups ignore ASCII case.
 */
#include "platform/net/HTTPHeaders.h"

#include <algorithm>

namespace norvale {

namespace {

// The sizes are compared first because std::equal would otherwise read past the end of a shorter
// b.
bool sameName(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

std::optional<std::string> HTTPHeaders::get(std::string_view name) const {
  for (const auto& [fieldName, value] : fields_)
    if (sameName(fieldName, name)) return value;
  return std::nullopt;
}

bool HTTPHeaders::contains(std::string_view name) const {
  // A field with an empty value still counts as present, since get() returns nothing only when no
  // name matches.
  return get(name).has_value();
}

std::vector<std::string> HTTPHeaders::getAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [fieldName, value] : fields_)
    if (sameName(fieldName, name)) values.push_back(value);
  return values;
}

void HTTPHeaders::set(std::string name, std::string value) {
  // Must come before the move below, which empties name. The new field goes last: setting A in A,
  // B gives B, A.
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return sameName(field.first, name); });
}

}  // namespace norvale
