#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/files/LaunchEnvironment.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

// The launch environment read once, with the defaults applied to absent and
// malformed values. Holds the fixture tokens: never log it.
struct LaunchInputs {
  std::string workspace;                       // NORVALE_WORKSPACE_ID, as given
  std::string credentialStorage = "keychain";  // NORVALE_CREDENTIAL_STORAGE, as given
  std::string userID;       // NORVALE_USER_ID when a UUID, in canonical lower case; else ""
  std::string accessToken;  // NORVALE_ACCESS_TOKEN; "" when absent
  std::optional<std::string> refreshToken;       // NORVALE_REFRESH_TOKEN
  bool fixtureMode = false;                      // NORVALE_SESSION_MODE is exactly "fixture"
  std::string apiURL = "http://127.0.0.1:4317";  // NORVALE_API_URL
  std::int64_t accessExpiresIn = 900;            // NORVALE_ACCESS_EXPIRES_IN, a decimal integer
  std::optional<std::string> uiProfile;          // NORVALE_UI_PROFILE
};

// The names of the two token variables, which are removed from the process
// environment at start.
inline constexpr std::string_view kAccessTokenVariable = "NORVALE_ACCESS_TOKEN";
inline constexpr std::string_view kRefreshTokenVariable = "NORVALE_REFRESH_TOKEN";

LaunchInputs readLaunchInputs(const LaunchEnvironment& environment);

// The window profile: honoured only in fixture mode, and only for the four
// known values "wide-light", "wide-dark", "narrow-light", "narrow-dark".
struct UIProfile {
  bool known = false;
  bool narrow = false;
  bool dark = false;
  // 960 × 640 when narrow, else 1200 × 840.
  UISize size() const;
  // Dark or light for a known profile; none leaves the stored preference.
  std::optional<Appearance> appearanceOverride() const;
};

UIProfile parseUIProfile(const std::optional<std::string>& value, bool fixtureMode);

}  // namespace norvale
