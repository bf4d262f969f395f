#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvale::servicedouble {

// One HTTP request as the service double received it. A plain value: copied
// into the recorder and handed to route handlers. Everything in it came from
// the client under test and is kept exactly as sent, not validated.
struct Request {
  std::string method;
  // The request path as sent, percent-encoding kept ("/v1/meetings/abc").
  std::string path;
  // The text after "?", exactly as sent; absent when the URL had no "?".
  std::optional<std::string> rawQuery;
  // The query decoded as form items; a repeated name keeps its last value.
  std::map<std::string, std::string> query;
  // Header lines in the order they arrived, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // The request body: raw bytes, not necessarily text.
  std::string body;
  // Values of the "{name}" segments of the matched route; empty otherwise.
  std::map<std::string, std::string> pathParams;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// What the recorder keeps of every request: the request itself, in arrival order.
using RecordedRequest = Request;

}  // namespace norvale::servicedouble
