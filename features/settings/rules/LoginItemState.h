#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// The application's launch-at-login entry as the desktop sees it.
enum class LoginItemState { notRegistered, enabled, requiresApproval, notFound, unavailable };

// "NOT_REGISTERED", "ENABLED", "REQUIRES_APPROVAL", "NOT_FOUND", "UNAVAILABLE".
std::string_view loginItemStateText(LoginItemState state);
std::optional<LoginItemState> loginItemStateFromText(std::string_view text);

}  // namespace norvale
