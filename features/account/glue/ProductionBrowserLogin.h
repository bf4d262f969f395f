#pragma once

#include <memory>
#include <string_view>

#include "features/account/glue/BrowserLogin.h"

namespace norvale {

class BrowserOpener;
class Executor;
class HTTPTransport;
class OAuthLoopback;
class ProductionLogin;

// The browser login over ProductionLogin: a transport of its own, a fresh
// loopback listener per start and the system browser. Construction throws
// SessionFailure(invalidConfiguration) for an origin the session refuses.
class ProductionBrowserLogin final : public BrowserLogin {
 public:
  ProductionBrowserLogin(std::string_view origin, std::unique_ptr<HTTPTransport> transport,
                         std::function<std::unique_ptr<OAuthLoopback>()> makeListener,
                         BrowserOpener& browser, Executor& executor);
  ~ProductionBrowserLogin() override;

  Task<OAuthTokens> start(OAuthProvider provider) override;
  void cancel() override;

 private:
  std::unique_ptr<ProductionLogin> login_;
};

}  // namespace norvale
