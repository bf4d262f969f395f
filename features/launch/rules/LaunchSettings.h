#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace norvale {

// The installation's own launch settings: a small read-only JSON object
// installed in its resources root beside the information entries
// (AppResources::launchSettings), holding the keys "NorvaleLaunchMode",
// "NorvaleWorkspaceMode", "NorvaleWorkspaceID" and "NorvaleAPIOrigin", and
// "NorvaleDirectSttOrigin" for the speech-to-text provider. Which of them are
// usable is NativeLaunchConfiguration's (and DirectSttEndpoint's) decision;
// this only reads the object.
inline constexpr std::string_view kLaunchSettingsFileName = "launch-settings.json";
// Four short values fit many times over; anything larger is not ours.
inline constexpr std::size_t kLaunchSettingsMaxBytes = 16 * 1024;

// The JSON object in one of the installation's own small files. Trusts
// nothing about the file: a missing, unreadable, oversized (more than
// `maxBytes`), symbolically linked or malformed file, or one whose JSON is
// not an object, gives the empty object, exactly as an installation without
// that file. Never throws. Any thread.
nlohmann::json readInstalledJSONObject(const std::filesystem::path& path, std::size_t maxBytes);

// The settings object at `path`, read as above with kLaunchSettingsMaxBytes.
nlohmann::json readLaunchSettings(const std::filesystem::path& path);

}  // namespace norvale
