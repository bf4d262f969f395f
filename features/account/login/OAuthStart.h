#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/async/Clock.h"
#include "features/account/login/OAuthProvider.h"

namespace norvale {

// The service's answer to a login start: the flow id the browser's callback
// must carry and the provider's authorisation page to open.
//
// fromReply() trusts nothing of the reply: exact keys, a UUID flow id, an
// https URL on the provider's own authorisation endpoint, and an offer that
// expires within 660 s. A plain value; any thread.
struct OAuthStart {
  std::string flowID;  // canonical lower-case UUID
  std::string url;

  // The host names of the providers' published OAuth 2.0 authorisation
  // endpoints.
  static constexpr const char* googleHost = "accounts.google.com";
  static constexpr const char* microsoftHost = "login.microsoftonline.com";

  // `now` is the wall clock (time since the Unix epoch). Throws
  // OAuthFailure(invalidResponse) for a reply of the wrong shape, and
  // OAuthFailure(expired) for an expiry that does not parse or lies outside
  // (now, now + 660 s].
  static OAuthStart fromReply(const nlohmann::json& reply, OAuthProvider provider, Nanoseconds now);
};

}  // namespace norvale
