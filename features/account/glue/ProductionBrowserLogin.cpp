/*
 * Passes every login call straight to the single ProductionLogin that the constructor builds and
 * this object owns until it is destroyed.
 */
#include "features/account/glue/ProductionBrowserLogin.h"

#include "features/account/login/NativeOAuthLogin.h"
#include "features/account/login/ProductionLogin.h"
#include "platform/loopback/OAuthLoopback.h"
#include "platform/net/HTTPTransport.h"

namespace norvale {

ProductionBrowserLogin::ProductionBrowserLogin(
    std::string_view origin, std::unique_ptr<HTTPTransport> transport,
    std::function<std::unique_ptr<OAuthLoopback>()> makeListener, BrowserOpener& browser,
    Executor& executor)
    : login_(std::make_unique<ProductionLogin>(origin, std::move(transport),
                                               std::move(makeListener), browser, executor)) {}

// Defined here because the header only forward-declares ProductionLogin, and unique_ptr needs the
// complete type to delete it.
ProductionBrowserLogin::~ProductionBrowserLogin() = default;

Task<OAuthTokens> ProductionBrowserLogin::start(OAuthProvider provider) {
  return login_->start(provider);
}

void ProductionBrowserLogin::cancel() {
  login_->cancel();
}

}  // namespace norvale
