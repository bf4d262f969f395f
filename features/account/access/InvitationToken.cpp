/*
 * Extracts an invitation token from typed or pasted text. parse trims the text, removes at most
 * one accepted link prefix and hands the rest to valid, so a link and a bare code pass the same
 * final check.
 */
#include "features/account/access/InvitationToken.h"

#include <string>

#include "base/text/ASCII.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

constexpr std::size_t kTokenLength = 43;
constexpr std::string_view kLinkPath = "/invite#token=";

}  // namespace

bool InvitationToken::valid(std::string_view token) {
  if (token.size() != kTokenLength) return false;
  for (char c : token)
    if (!ascii::isAlpha(c) && !ascii::isDigit(c) && c != '_' && c != '-') return false;
  return true;
}

std::optional<std::string> InvitationToken::parse(std::string_view input, std::string_view origin,
                                                  const ProductionAPI& api) {
  const std::optional<std::u32string> scalars = unicodeScalars(input);
  if (!scalars) return std::nullopt;
  const std::string trimmed = utf8(trimWhiteSpaceAndNewlines(*scalars));
  std::string_view candidate = trimmed;
  for (const std::string& linkOrigin : api.linkOrigins(origin)) {
    // Skipped because an empty origin would turn the bare path "/invite#token=" into an accepted
    // prefix.
    if (linkOrigin.empty()) continue;
    const std::string prefix = linkOrigin + std::string(kLinkPath);
    if (candidate.starts_with(prefix)) {
      candidate.remove_prefix(prefix.size());
      break;
    }
  }
  // Nothing after the token is cut off: a link ending in "&x=1" leaves 47 characters and is
  // refused.
  if (!valid(candidate)) return std::nullopt;
  return std::string(candidate);
}

}  // namespace norvale
