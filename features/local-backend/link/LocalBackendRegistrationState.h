#pragma once

namespace norvale {

// The launch agent's registration with the session's service manager.
// Kept apart from the application's own login-item state.
enum class LocalBackendRegistrationState { enabled, notRegistered, requiresApproval, notFound };

}  // namespace norvale
