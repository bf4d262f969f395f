#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Whether a direct grant on a note still gives its user access.
enum class SharedGrantState { active, revoked };

// "ACTIVE" or "REVOKED", as the service names them.
std::string_view rawValue(SharedGrantState state) noexcept;
// Exactly those two strings; nothing for anything else.
std::optional<SharedGrantState> sharedGrantStateFromRawValue(std::string_view raw) noexcept;

}  // namespace norvale
