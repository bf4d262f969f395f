#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// The identity providers a user can sign in with.
enum class OAuthProvider { google, microsoft };

// "GOOGLE" or "MICROSOFT", as the service names them.
std::string_view rawValue(OAuthProvider provider) noexcept;
// Exactly those two strings; nothing for anything else.
std::optional<OAuthProvider> oauthProviderFromRawValue(std::string_view raw) noexcept;

}  // namespace norvale
