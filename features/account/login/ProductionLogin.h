#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/Clock.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/account/login/NativeOAuthLogin.h"
#include "features/account/login/OAuthProvider.h"
#include "features/session/rules/OAuthTokens.h"

namespace norvale {

class BrowserOpener;
class Executor;
class HTTPTransport;
class OAuthLoopback;

// Runs one browser login against the production service with what the
// application supplies: an HTTP transport of this login only, a new loopback
// callback listener per start, and the user's default browser.
//
// - Main thread only. The owner makes one object per attempt from the
//   service origin and gives the tokens to a new session client
//   (adoptLogin).
// - A start() while another runs replaces that login, which ends cancelled
//   (LoginFailure with OAuthFailure::cancelled at the step it had reached).
// - To abandon an attempt the owner calls cancel() and cancels the task that
//   runs start(): the login goes stale and its listener stops, and a request
//   in flight ends with the task's cancellation. Or it drops the object:
//   every attempt is owned by it, so its frames, listener and requests go
//   with it, and the task awaiting start() fails with CancellationError.
// - Trust: service replies are untrusted; a success body over 65536 bytes,
//   announced or received, is refused with HTTPFailure(status 0); a refusal's
//   body is read only up to the bounded error body.
class ProductionLogin {
 public:
  using ListenerFactory = std::function<std::unique_ptr<OAuthLoopback>()>;

  // How long a request may wait without a byte moving, and how long it may
  // take in all.
  static constexpr Nanoseconds requestTimeout = std::chrono::seconds(15);
  static constexpr Nanoseconds resourceTimeout = std::chrono::seconds(30);
  static constexpr std::size_t maximumSuccessBytes = 65536;

  // Throws SessionFailure(invalidConfiguration) for an origin the session
  // client refuses. `transport` must follow no redirects and keep no cookies
  // or cache (HTTPTransport's contract); `browser` and `executor` must
  // outlive this object.
  ProductionLogin(std::string_view origin, std::unique_ptr<HTTPTransport> transport,
                  ListenerFactory makeListener, BrowserOpener& browser, Executor& executor);
  ~ProductionLogin();
  ProductionLogin(const ProductionLogin&) = delete;
  ProductionLogin& operator=(const ProductionLogin&) = delete;

  // Every failure after the login object exists is a LoginFailure.
  Task<OAuthTokens> start(OAuthProvider provider);
  // Makes the attempt in progress stale and stops its listener; later
  // requests of this object fail as cancelled.
  void cancel();

  const std::string& origin() const { return origin_; }
  // The login in progress (the latest start's); null when no start() runs.
  NativeOAuthLogin* login() const { return login_; }

 private:
  Task<OAuthTokens> attempt(OAuthProvider provider);
  // One request on the login's own transport while `login` lives and was not
  // cancelled, read under the login's bounds.
  static Task<NativeOAuthLogin::TransportReply> exchange(WeakPtr<ProductionLogin> login,
                                                         HTTPRequest request);

  std::string origin_;
  std::unique_ptr<HTTPTransport> transport_;
  ListenerFactory makeListener_;
  BrowserOpener& browser_;
  Executor& executor_;
  bool invalidated_ = false;
  // Owned by the attempt that runs it.
  NativeOAuthLogin* login_ = nullptr;
  // The attempts go right after the weak pointers turn null, before what
  // they use.
  TaskScope scope_;
  // Last: the pointers it hands out turn null before any other member goes.
  WeakPtrFactory<ProductionLogin> weakFactory_{this};
};

}  // namespace norvale
