#include "features/session/client/APIClientTransport.h"

#include <optional>
#include <string>
#include <utility>

#include "base/async/Task.h"
#include "features/session/client/RetainedChunkUploadFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/HTTPBodyStream.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

// Hands out bytes already read from a reply, then its end.
class ReplayedBodyStream final : public HTTPBodyStream {
 public:
  explicit ReplayedBodyStream(std::string bytes) : bytes_(std::move(bytes)) {}

  Task<std::optional<std::string>> next() override {
    if (cancelled_) throw TransportError(TransportErrorKind::cancelled, "body stream cancelled");
    if (bytes_.empty()) co_return std::nullopt;
    co_return std::exchange(bytes_, std::string());
  }
  void cancel() override {
    if (!bytes_.empty()) cancelled_ = true;
    bytes_.clear();
  }

 private:
  std::string bytes_;
  bool cancelled_ = false;
};

Task<std::optional<std::string>> recordNext(HTTPBodyStream* body, std::string* record) {
  std::optional<std::string> piece = co_await body->next();
  if (piece) *record += *piece;
  co_return piece;
}

// What the edge-block test reads of a request; the body stays behind.
HTTPRequest withoutBody(const HTTPRequest& request) {
  HTTPRequest copy;
  copy.method = request.method;
  copy.url = request.url;
  copy.headers = request.headers;
  return copy;
}

}  // namespace

APIClientTransport::APIClientTransport(std::unique_ptr<HTTPTransport> transport)
    : transport_(std::move(transport)) {}

APIClientTransport::~APIClientTransport() = default;

void APIClientTransport::invalidate() {
  transport_.reset();
}

Task<HTTPStreamingResponse> APIClientTransport::open(HTTPRequest request) {
  if (!transport_) throw TransportError(TransportErrorKind::cancelled, "client closed");
  if (!request.idleTimeout) request.idleTimeout = requestTimeout;
  // Held by pointer: invalidate() may drop the transport while this waits.
  HTTPTransport* transport = transport_.get();
  // Only an upload can meet the balancer's refusal; nothing else is kept.
  if (request.method != "PUT") co_return co_await transport->open(std::move(request));
  const HTTPRequest sent = withoutBody(request);
  HTTPStreamingResponse response = co_await transport->open(std::move(request));

  // Everything but the body decides first, so no other reply is read here.
  if (!RetainedChunkUploadFailure::isEdgeBlock(sent, response.head, {})) co_return response;
  std::string raw;
  HTTPBodyStream* body = response.body.get();
  HTTPFailure::NextChunk next = [body, &raw] { return recordNext(body, &raw); };
  const std::string safe = co_await HTTPFailure::boundedErrorBody(
      std::move(next), response.head.status, response.head.expectedLength);
  if (safe.empty()) {
    response.body->cancel();
    throw RetainedChunkUploadFailure(RetainedChunkUploadFailure::Kind::edgeBlocked);
  }
  // The service's own refusal: a body within the error bound, read to its
  // end (a longer one leaves no service fields); the caller reads it again.
  response.body = std::make_unique<ReplayedBodyStream>(std::move(raw));
  co_return response;
}

}  // namespace norvale
