/*
 * Turns environment strings into typed launch settings, starting from the struct's defaults, and
 * reads the window profile from its raw text. The profile depends on the fixture flag, so the
 * inputs have to be read first.
 */
#include "app/lifecycle/LaunchInputs.h"

#include <charconv>

#include "base/crypto/UUID.h"

namespace norvale {

namespace {

// A whole decimal integer with an optional sign, nothing around it.
std::optional<std::int64_t> decimal(const std::string& text) {
  std::string_view digits = text;
  // std::from_chars accepts a minus sign but no plus, so one plus is removed; a second one is
  // refused below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed: "15m" yields 15 but stops before the m, while a number too large for 64
  // bits sets the error.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

LaunchInputs readLaunchInputs(const LaunchEnvironment& environment) {
  LaunchInputs inputs;
  if (auto workspace = environment("NORVALE_WORKSPACE_ID")) inputs.workspace = *workspace;
  if (auto storage = environment("NORVALE_CREDENTIAL_STORAGE")) inputs.credentialStorage = *storage;
  if (auto user = environment("NORVALE_USER_ID")) {
    if (auto uuid = crypto::UUID::parse(*user)) inputs.userID = uuid->lowercaseString();
  }
  if (auto access = environment(kAccessTokenVariable)) inputs.accessToken = *access;
  // Assigned as a whole, so a variable set to an empty string stays distinct from an absent one.
  inputs.refreshToken = environment(kRefreshTokenVariable);
  const std::optional<std::string> mode = environment("NORVALE_SESSION_MODE");
  inputs.fixtureMode = mode == "fixture";
  if (auto url = environment("NORVALE_API_URL")) inputs.apiURL = *url;
  if (auto expires = environment("NORVALE_ACCESS_EXPIRES_IN")) {
    inputs.accessExpiresIn = decimal(*expires).value_or(900);
  }
  inputs.uiProfile = environment("NORVALE_UI_PROFILE");
  return inputs;
}

UISize UIProfile::size() const {
  return narrow ? UISize{960, 640} : UISize{1200, 840};
}

std::optional<Appearance> UIProfile::appearanceOverride() const {
  if (!known) return std::nullopt;
  return dark ? Appearance::dark : Appearance::light;
}

UIProfile parseUIProfile(const std::optional<std::string>& value, bool fixtureMode) {
  UIProfile profile;
  if (!fixtureMode || !value) return profile;
  const std::string& text = *value;
  if (text != "wide-light" && text != "wide-dark" && text != "narrow-light" &&
      text != "narrow-dark") {
    return profile;
  }
  profile.known = true;
  // Only the four known values get here, so the two ends decide: "narrow-dark" sets both flags,
  // "wide-light" neither.
  profile.narrow = text.starts_with("narrow-");
  profile.dark = text.ends_with("dark");
  return profile;
}

}  // namespace norvale
