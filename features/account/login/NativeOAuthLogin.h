#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/account/login/OAuthProvider.h"
#include "features/session/rules/OAuthTokens.h"
#include "platform/net/HTTPRequest.h"

namespace norvale {

class Executor;
class OAuthLoopback;

// Runs one browser login against the service: opens the loopback callback
// listener, asks the service to start a login for the chosen provider, opens
// the provider's page in the browser, waits for the browser's redirect with a
// one-time code and trades that code for the service's tokens. The exchange
// is bound to the attempt by PKCE (S256).
//
// - One object per attempt: it owns its listener, and a second login() fails
//   at once without touching it. The listener is stopped on every exit after
//   it was started, so no loopback port outlives the login.
// - Main thread only; the owner keeps the object alive while login() runs.
//   Staleness is decided by `generation`, moved by every start and every
//   cancellation (cancel() or the awaiting task's cancellation).
// - Trust: the service's replies are untrusted and pass the strict reader
//   and their validators; the callback's code comes only from the listener.
// - Every failure of login() is a LoginFailure naming the step that failed.
class NativeOAuthLogin {
 public:
  struct TransportReply {
    std::string body;
    std::int64_t status = 0;
  };
  // Sends one HTTP request; its errors pass through the login unchanged.
  using Transport = std::function<Task<TransportReply>(HTTPRequest)>;
  // Asks the system to open the URL in the browser; false when refused.
  using Browser = std::function<bool(const std::string& url)>;

  // The most bytes of a service reply that are read.
  static constexpr std::size_t maximumReplyBytes = 65536;

  // Throws SessionFailure(invalidConfiguration) for an origin the session
  // client would refuse. `executor` runs the wait for the callback and gives
  // the wall clock the start reply's expiry is checked against.
  NativeOAuthLogin(std::string_view origin, Transport transport,
                   std::unique_ptr<OAuthLoopback> listener, Browser browser, Executor& executor);
  ~NativeOAuthLogin();
  NativeOAuthLogin(const NativeOAuthLogin&) = delete;
  NativeOAuthLogin& operator=(const NativeOAuthLogin&) = delete;

  Task<OAuthTokens> login(OAuthProvider provider);
  // Makes the login in progress stale and stops the listener. A request
  // already sent is not interrupted (its transport's owner does that).
  void cancel();

  const std::string& origin() const { return origin_; }

 private:
  Task<nlohmann::json> post(std::string path, nlohmann::json body);
  Task<OAuthTokens> run(OAuthProvider provider, std::uint64_t generation);

  std::string origin_;
  Transport transport_;
  std::unique_ptr<OAuthLoopback> listener_;
  Browser browser_;
  Executor& executor_;
  std::uint64_t generation_ = 0;
  bool used_ = false;
  TaskScope scope_;
  // Last: the pointers it hands out turn null before any other member goes.
  WeakPtrFactory<NativeOAuthLogin> weakFactory_{this};
};

}  // namespace norvale
