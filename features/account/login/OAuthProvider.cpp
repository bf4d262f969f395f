/*
 * Converts providers to the service's names and back, comparing case and all; a new provider needs
 * an entry in both functions.
 */
#include "features/account/login/OAuthProvider.h"

namespace norvale {

std::string_view rawValue(OAuthProvider provider) noexcept {
  switch (provider) {
    case OAuthProvider::google:
      return "GOOGLE";
    case OAuthProvider::microsoft:
      return "MICROSOFT";
  }
  // Reached only for a value that is no enumerator.
  return "GOOGLE";
}

std::optional<OAuthProvider> oauthProviderFromRawValue(std::string_view raw) noexcept {
  if (raw == "GOOGLE") return OAuthProvider::google;
  if (raw == "MICROSOFT") return OAuthProvider::microsoft;
  return std::nullopt;
}

}  // namespace norvale
