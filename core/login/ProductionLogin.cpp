/*
 * Runs an OAuth login over its own transport, a loopback listener and the browser. start() runs
 * attempt() in the task scope, and attempt() builds a NativeOAuthLogin whose requests go through
 * exchange(). Two pieces of state link the calls: login_ points at the newest running login, and
 * the shared invalidated_ flag, set by cancel(), makes exchange() refuse further requests.
 */
#include "core/login/ProductionLogin.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/base/Verify.h"
#include "core/http/HTTPFailure.h"
#include "core/session/NativeSessionClient.h"
#include "platform/browser/BrowserOpener.h"
#include "platform/loopback/OAuthLoopback.h"
#include "platform/net/HTTPTransport.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using TransportReply = NativeOAuthLogin::TransportReply;

// The returned function holds a reference, so the stream must outlive it; exchange() keeps the
// stream in a local across the await.
HTTPFailure::NextChunk chunksOf(HTTPBodyStream& body) {
  return [&body] { return body.next(); };
}

// One request on the login's own transport, read under the login's bounds.
// The body stream is dropped on every way out, which stops the transfer.
Task<TransportReply> exchange(HTTPTransport* transport, std::shared_ptr<bool> invalidated,
                              HTTPRequest request) {
  if (*invalidated) throw TransportError(TransportErrorKind::cancelled);
  // A shorter idle timeout set by the caller is kept and a longer one is cut to requestTimeout.
  // The total timeout is replaced whatever it was.
  request.idleTimeout = request.idleTimeout
                            ? std::min(*request.idleTimeout, ProductionLogin::requestTimeout)
                            : ProductionLogin::requestTimeout;
  request.totalTimeout = ProductionLogin::resourceTimeout;
  HTTPStreamingResponse response = co_await transport->open(std::move(request));
  const std::unique_ptr<HTTPBodyStream> body = std::move(response.body);
  const int status = response.head.status;
  // A status outside 200 to 299 is returned as a reply with a bounded body, not thrown, so the
  // login gets to see the status and the error text.
  if (status < 200 || status > 299) {
    HTTPFailure::NextChunk next = chunksOf(*body);
    std::string bytes = co_await HTTPFailure::boundedErrorBody(std::move(next), status,
                                                               response.head.expectedLength);
    co_return TransportReply{std::move(bytes), status};
  }
  // A declared length over the limit ends the exchange before any of the body is read.
  if (response.head.expectedLength >
      static_cast<std::int64_t>(ProductionLogin::maximumSuccessBytes)) {
    throw HTTPFailure(0);
  }
  std::string bytes;
  for (;;) {
    std::optional<std::string> piece = co_await body->next();
    if (!piece) break;
    // The declared length alone does not bound what arrives, so the sum is tested before
    // appending. With a limit of 10 bytes, 8 held and 3 arriving would throw while `bytes` still
    // holds 8.
    if (bytes.size() + piece->size() > ProductionLogin::maximumSuccessBytes) throw HTTPFailure(0);
    bytes += *piece;
  }
  co_return TransportReply{std::move(bytes), status};
}

}  // namespace

ProductionLogin::ProductionLogin(std::string_view origin, std::unique_ptr<HTTPTransport> transport,
                                 ListenerFactory makeListener, BrowserOpener& browser,
                                 Executor& executor)
    : origin_(NativeSessionClient::normalizedOrigin(origin)),
      transport_(std::move(transport)),
      makeListener_(std::move(makeListener)),
      browser_(browser),
      executor_(executor),
      invalidated_(std::make_shared<bool>(false)),
      scope_(executor) {
  VERIFY(transport_ && makeListener_);
}

ProductionLogin::~ProductionLogin() = default;

// The flag stops requests that have not begun, and login_->cancel() ends the login in progress.
// start() does not reset the flag.
void ProductionLogin::cancel() {
  *invalidated_ = true;
  if (login_) login_->cancel();
}

Task<OAuthTokens> ProductionLogin::start(OAuthProvider provider) {
  return scope_.run(attempt(provider));
}

Task<OAuthTokens> ProductionLogin::attempt(OAuthProvider provider) {
  // The lambdas capture these copies instead of `this`; the shared pointer keeps the flag alive
  // for as long as a request holds it.
  HTTPTransport* transport = transport_.get();
  std::shared_ptr<bool> invalidated = invalidated_;
  BrowserOpener* browser = &browser_;
  const auto login = std::make_unique<NativeOAuthLogin>(
      origin_,
      [transport, invalidated](HTTPRequest request) {
        return exchange(transport, invalidated, std::move(request));
      },
      makeListener_(), [browser](const std::string& url) { return browser->open(url); }, executor_);
  // The login it replaces goes stale and stops its listener; its own task
  // then ends it as cancelled.
  if (login_) login_->cancel();
  // The coroutine owns the login through `login`; login_ only borrows it and must be cleared
  // before the coroutine ends.
  login_ = login.get();
  std::optional<OAuthTokens> tokens;
  // The error is held until login_ has been cleared, so success and failure share the same
  // clean-up.
  std::exception_ptr error;
  try {
    tokens = co_await login->login(provider);
  } catch (...) {
    error = std::current_exception();
  }
  // A newer attempt may have stored its own login during the await. Clearing the pointer then
  // would put that login out of cancel()'s reach.
  if (login_ == login.get()) login_ = nullptr;
  if (error) std::rethrow_exception(error);
  co_return std::move(*tokens);
}

}  // namespace norvale
