#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// The look the user chose in the settings: follow the system, or force light
// or dark.
enum class LocalAppearance { system, light, dark };

// "SYSTEM", "LIGHT", "DARK".
std::string_view rawValue(LocalAppearance appearance);
// Exactly one of the three raw values, case-sensitive; otherwise nothing.
std::optional<LocalAppearance> localAppearance(std::string_view raw);

}  // namespace norvale
