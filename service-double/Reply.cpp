#include "service-double/Reply.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "service-double/RouteHelpers.h"

namespace norvale::servicedouble {

namespace {

constexpr std::string_view kJSONContentType = "application/json";

using route_helpers::lowerASCII;

using route_helpers::equalsIgnoringASCIICase;

}  // namespace

Reply Reply::json(int status, const nlohmann::json& value) {
  // nlohmann::json objects are ordered maps and dump() never escapes "/", so
  // this is the canonical form the service sends.
  return bytes(status, value.dump(), kJSONContentType);
}

Reply Reply::error(int status, std::string_view code, std::optional<std::string> requestID) {
  nlohmann::json body = {{"code", std::string(code)}};
  if (requestID) body["request_id"] = *requestID;
  return json(status, body);
}

Reply Reply::bytes(int status, std::string body, std::string_view contentType) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  if (!contentType.empty()) reply.headers.emplace_back("Content-Type", std::string(contentType));
  return reply;
}

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [headerName, value] : headers) {
    if (equalsIgnoringASCIICase(headerName, name)) return value;
  }
  return std::nullopt;
}

}  // namespace norvale::servicedouble
