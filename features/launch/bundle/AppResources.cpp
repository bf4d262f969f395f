/*
 * Locates the resources folder of the running program and reads two small JSON files from it.
 * root() gathers the executable's path and the compiled-in fallback, and rootFor() makes the
 * choice between them. The two readers take the folder as an argument, so a caller looks it up
 * first. Nothing is cached: each call goes to the file system again.
 */
#include "features/launch/bundle/AppResources.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "features/launch/rules/LaunchSettings.h"

namespace norvale {
namespace {

bool isDirectory(const std::filesystem::path& path) {
  // The error_code overload turns a failed lookup into false instead of an exception.
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

std::optional<std::filesystem::path> developmentFallback() {
#if defined(NORVALE_DEVELOPMENT_RESOURCES_DIR)
  return std::filesystem::path(NORVALE_DEVELOPMENT_RESOURCES_DIR);
#else
  return std::nullopt;
#endif
}

// A few descriptions fit many times over; anything larger is not ours.
constexpr std::size_t kBundleInfoMaxBytes = 64 * 1024;

}  // namespace

std::optional<std::filesystem::path> AppResources::root() {
  try {
    std::error_code error;
    // The link has to be resolved: its own parent folder is /proc/self, not the program's folder.
    auto executable = std::filesystem::canonical("/proc/self/exe", error);
    // An empty path is not absolute, so rootFor() goes straight to the fallback.
    if (error) return rootFor({}, developmentFallback());
    return rootFor(executable, developmentFallback());
  } catch (...) {
    // No resources found is the answer; the caller reports it.
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> AppResources::rootFor(
    const std::filesystem::path& executable,
    const std::optional<std::filesystem::path>& developmentFallback) {
  if (executable.is_absolute()) {
    // For example /opt/app/bin/norvale leads to /opt/app/share/norvale/resources.
    auto installed = (executable.parent_path() / kInstalledRelativePath).lexically_normal();
    if (isDirectory(installed)) return installed;
  }
  if (developmentFallback && isDirectory(*developmentFallback))
    return developmentFallback->lexically_normal();
  return std::nullopt;
}

nlohmann::json AppResources::bundleInfo(const std::filesystem::path& root) {
  return readInstalledJSONObject(root / kBundleInfoFileName, kBundleInfoMaxBytes);
}

nlohmann::json AppResources::launchSettings(const std::filesystem::path& root) {
  return readLaunchSettings(root / kLaunchSettingsFileName);
}

}  // namespace norvale
