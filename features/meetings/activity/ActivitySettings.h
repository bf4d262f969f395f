#pragma once

#include <optional>
#include <string_view>

#include "features/session/rules/SessionState.h"

namespace norvale {

// Whether the meeting-activity settings may be shown and changed: a client
// whose session is active or refreshing, and a user id and workspace id that
// are both UUID texts. Pure.
bool activitySettingsActive(std::optional<SessionState> session, std::string_view userID,
                            std::string_view workspace);

}  // namespace norvale
