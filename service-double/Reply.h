#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvale::servicedouble {

// One HTTP reply the service double sends. A plain value built by route
// handlers and scripts. The double computes Content-Length itself: a
// "Content-Length" or "Transfer-Encoding" entry in `headers` is not sent.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Raw body bytes.
  std::string body;

  // Content-Type "application/json" and the value as compact JSON with sorted
  // keys and "/" unescaped. Throws nlohmann::json::type_error for a string
  // that is not valid UTF-8.
  static Reply json(int status, const nlohmann::json& value);

  // The service's error body: {"code":CODE,"request_id":ID} ("request_id" only
  // when given). Clients keep the code only when it is one of the service's
  // published safe codes, so callers pass one of those.
  static Reply error(int status, std::string_view code,
                     std::optional<std::string> requestID = std::nullopt);

  // Any bytes with the given Content-Type (none when contentType is empty).
  static Reply bytes(int status, std::string body, std::string_view contentType);

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace norvale::servicedouble
