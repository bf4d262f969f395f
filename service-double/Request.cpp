#include "service-double/Request.h"

#include <algorithm>

namespace norvale::servicedouble {

namespace {

char lowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerASCII(x) == lowerASCII(y);
         });
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [headerName, value] : headers) {
    if (equalsIgnoringASCIICase(headerName, name)) return value;
  }
  return std::nullopt;
}

}  // namespace norvale::servicedouble
