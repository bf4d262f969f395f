/*
 * The session is tested first, so with no session or an unusable one neither id is parsed; both
 * must be UUIDs.
 */
#include "features/meetings/activity/ActivitySettings.h"

#include "base/crypto/UUID.h"

namespace norvale {

bool activitySettingsActive(std::optional<SessionState> session, std::string_view userID,
                            std::string_view workspace) {
  if (!session || !isUsable(*session)) return false;
  return crypto::UUID::parse(userID).has_value() && crypto::UUID::parse(workspace).has_value();
}

}  // namespace norvale
