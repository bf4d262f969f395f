#pragma once

#include <exception>
#include <optional>
#include <vector>

#include "base/async/Completion.h"
#include "features/account/glue/BrowserLogin.h"

namespace norvale {

// A browser login whose outcome the test decides: each start() waits until
// the test calls succeed() or fail(). Records the providers and cancels.
class FakeBrowserLogin final : public BrowserLogin {
 public:
  Task<OAuthTokens> start(OAuthProvider provider) override;
  void cancel() override { ++cancels; }

  // Ends the latest start.
  void succeed(OAuthTokens tokens);
  void fail(std::exception_ptr error);

  std::vector<OAuthProvider> starts;
  int cancels = 0;

 private:
  std::optional<Completion<OAuthTokens>> pending_;
};

}  // namespace norvale
