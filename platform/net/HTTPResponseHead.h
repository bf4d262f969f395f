#pragma once

#include <cstdint>
#include <string>

#include "platform/net/HTTPHeaders.h"

namespace norvale {

// The status line and header fields of a reply, as the server sent them
// (untrusted: callers validate what they read from it). A plain value.
struct HTTPResponseHead {
  int status = 0;
  HTTPHeaders headers;
  // The URL that answered. Redirects are never followed, so this is always
  // the URL of the request.
  std::string url;
  // The body length the reply announced with "Content-Length", or -1 when it
  // announced none (a chunked or connection-delimited body).
  std::int64_t expectedLength = -1;
};

}  // namespace norvale
