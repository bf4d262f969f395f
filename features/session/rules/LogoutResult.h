#pragma once

namespace norvale {

// What NativeSessionClient::logout achieved: whether the service confirmed
// the logout, and whether the stored refresh token was deleted.
struct LogoutResult {
  bool remoteConfirmed = false;
  bool localSecretRemoved = false;

  bool operator==(const LogoutResult&) const = default;
};

}  // namespace norvale
