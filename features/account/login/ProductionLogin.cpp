#include "features/account/login/ProductionLogin.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/async/Executor.h"
#include "base/check/Verify.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/NativeSessionClient.h"
#include "platform/browser/BrowserOpener.h"
#include "platform/loopback/OAuthLoopback.h"
#include "platform/net/HTTPTransport.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using TransportReply = NativeOAuthLogin::TransportReply;

HTTPFailure::NextChunk chunksOf(HTTPBodyStream& body) {
  return [&body] { return body.next(); };
}

}  // namespace

// The body stream is dropped on every way out, which stops the transfer.
Task<TransportReply> ProductionLogin::exchange(WeakPtr<ProductionLogin> login,
                                               HTTPRequest request) {
  if (!login || login->invalidated_) throw TransportError(TransportErrorKind::cancelled);
  // The login is not touched after the first suspension; its transport
  // outlives every attempt, and so every exchange an attempt awaits.
  HTTPTransport* transport = login->transport_.get();
  request.idleTimeout = request.idleTimeout
                            ? std::min(*request.idleTimeout, ProductionLogin::requestTimeout)
                            : ProductionLogin::requestTimeout;
  request.totalTimeout = ProductionLogin::resourceTimeout;
  HTTPStreamingResponse response = co_await transport->open(std::move(request));
  const std::unique_ptr<HTTPBodyStream> body = std::move(response.body);
  const int status = response.head.status;
  if (status < 200 || status > 299) {
    HTTPFailure::NextChunk next = chunksOf(*body);
    std::string bytes = co_await HTTPFailure::boundedErrorBody(std::move(next), status,
                                                               response.head.expectedLength);
    co_return TransportReply{std::move(bytes), status};
  }
  if (response.head.expectedLength >
      static_cast<std::int64_t>(ProductionLogin::maximumSuccessBytes)) {
    throw HTTPFailure(0);
  }
  std::string bytes;
  for (;;) {
    std::optional<std::string> piece = co_await body->next();
    if (!piece) break;
    if (bytes.size() + piece->size() > ProductionLogin::maximumSuccessBytes) throw HTTPFailure(0);
    bytes += *piece;
  }
  co_return TransportReply{std::move(bytes), status};
}

ProductionLogin::ProductionLogin(std::string_view origin, std::unique_ptr<HTTPTransport> transport,
                                 ListenerFactory makeListener, BrowserOpener& browser,
                                 Executor& executor)
    : origin_(NativeSessionClient::normalizedOrigin(origin)),
      transport_(std::move(transport)),
      makeListener_(std::move(makeListener)),
      browser_(browser),
      executor_(executor),
      scope_(executor) {
  VERIFY(transport_ && makeListener_);
}

ProductionLogin::~ProductionLogin() = default;

void ProductionLogin::cancel() {
  VERIFY(executor_.isCurrent());
  invalidated_ = true;
  if (login_) login_->cancel();
}

Task<OAuthTokens> ProductionLogin::start(OAuthProvider provider) {
  VERIFY(executor_.isCurrent());
  return scope_.run(attempt(provider));
}

Task<OAuthTokens> ProductionLogin::attempt(OAuthProvider provider) {
  BrowserOpener* browser = &browser_;
  const auto login = std::make_unique<NativeOAuthLogin>(
      origin_,
      [weak = weakFactory_.weakPtr()](HTTPRequest request) {
        return exchange(weak, std::move(request));
      },
      makeListener_(), [browser](const std::string& url) { return browser->open(url); }, executor_);
  // The login it replaces goes stale and stops its listener; its own task
  // then ends it as cancelled.
  if (login_) login_->cancel();
  login_ = login.get();
  std::optional<OAuthTokens> tokens;
  std::exception_ptr error;
  try {
    tokens = co_await login->login(provider);
  } catch (...) {
    error = std::current_exception();
  }
  if (login_ == login.get()) login_ = nullptr;
  if (error) std::rethrow_exception(error);
  co_return std::move(*tokens);
}

}  // namespace norvale
