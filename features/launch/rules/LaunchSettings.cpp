#include "features/launch/rules/LaunchSettings.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "base/files/BoundedRead.h"
#include "base/json/StrictJSON.h"

namespace norvale {

nlohmann::json readInstalledJSONObject(const std::filesystem::path& path, std::size_t maxBytes) {
  try {
    const std::string text = files::readFileBoundedAsString(path, maxBytes);
    nlohmann::json value = StrictJSON::parse(text, maxBytes);
    if (value.is_object()) return value;
  } catch (const std::exception&) {
    // A broken file is no file at all: for the settings, the launch route
    // then has to come from the environment or is refused.
  }
  return nlohmann::json::object();
}

nlohmann::json readLaunchSettings(const std::filesystem::path& path) {
  return readInstalledJSONObject(path, kLaunchSettingsMaxBytes);
}

}  // namespace norvale
