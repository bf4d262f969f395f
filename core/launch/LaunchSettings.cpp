#include "core/launch/LaunchSettings.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "core/files/BoundedRead.h"
#include "strict-json/StrictJSON.h"

namespace norvale {

std::optional<std::filesystem::path> launchSettingsPath() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return std::nullopt;
  return executable.parent_path() / kLaunchSettingsFileName;
}

nlohmann::json readLaunchSettings(const std::filesystem::path& path) {
  try {
    const std::string text = files::readFileBoundedAsString(path, kLaunchSettingsMaxBytes);
    nlohmann::json settings = StrictJSON::parse(text, kLaunchSettingsMaxBytes);
    if (settings.is_object()) return settings;
  } catch (const std::exception&) {
    // A broken file is no settings at all; the launch route then has to come
    // from the environment or is refused.
  }
  return nlohmann::json::object();
}

}  // namespace norvale
