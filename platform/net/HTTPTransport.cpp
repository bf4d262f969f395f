#include "platform/net/HTTPTransport.h"

#include <cstdint>
#include <utility>

#include "base/async/Task.h"
#include "platform/net/ResponseTooLargeError.h"

namespace norvale {

namespace {

// Content-Length of a HEAD reply, a 204 or a 304 describes a body that is not
// sent; only a reply that carries a body is refused for its announcement.
bool carriesBody(const std::string& method, int status) {
  if (method == "HEAD") return false;
  return status != 204 && status != 304 && (status < 100 || status >= 200);
}

}  // namespace

Task<HTTPResponse> HTTPTransport::send(HTTPRequest request) {
  const std::size_t limit = request.maxResponseBytes;
  const std::string method = request.method;
  HTTPStreamingResponse streaming = co_await open(std::move(request));
  HTTPResponse response;
  static_cast<HTTPResponseHead&>(response) = std::move(streaming.head);
  if (carriesBody(method, response.status) && response.expectedLength >= 0 &&
      static_cast<std::uint64_t>(response.expectedLength) > limit) {
    streaming.body->cancel();
    throw ResponseTooLargeError(response.status, limit);
  }
  while (std::optional<std::string> piece = co_await streaming.body->next()) {
    if (piece->size() > limit - response.body.size()) {
      streaming.body->cancel();
      throw ResponseTooLargeError(response.status, limit);
    }
    response.body += *piece;
  }
  co_return response;
}

}  // namespace norvale
