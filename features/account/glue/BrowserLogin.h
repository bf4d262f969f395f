#pragma once

#include "base/async/Task.h"
#include "features/account/login/OAuthProvider.h"
#include "features/session/rules/OAuthTokens.h"

namespace norvale {

// One browser login against the production service: opens the user's
// browser, waits for the callback and exchanges it for tokens. A start()
// replaces the one before it; cancel() makes the running one stale. Every
// failure is a LoginFailure (or CancellationError). Main thread only.
class BrowserLogin {
 public:
  virtual ~BrowserLogin() = default;
  virtual Task<OAuthTokens> start(OAuthProvider provider) = 0;
  virtual void cancel() = 0;
};

}  // namespace norvale
