#include "service-double/Request.h"

#include <algorithm>

#include "service-double/RouteHelpers.h"

namespace norvale::servicedouble {

namespace {

using route_helpers::lowerASCII;

using route_helpers::equalsIgnoringASCIICase;

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [headerName, value] : headers) {
    if (equalsIgnoringASCIICase(headerName, name)) return value;
  }
  return std::nullopt;
}

}  // namespace norvale::servicedouble
