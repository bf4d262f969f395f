/*
 * Finds the running program and the user's download folder, then lets RecipeDraftCheckout decide
 * whether they form a checkout. Any path that cannot be resolved means no folder.
 */
#include "app/lifecycle/DeveloperCheckout.h"

#include <string>
#include <system_error>

#include "base/files/BoundedRead.h"
#include "features/recipes/rules/RecipeDraftCheckout.h"
#include "features/settings/rules/LocalDiagnosticExporter.h"

namespace norvale {

std::optional<std::filesystem::path> DeveloperCheckout::locate(
    bool localMode, const LaunchEnvironment& environment) {
  if (!localMode) return std::nullopt;
  const std::optional<std::string> home = environment("HOME");
  if (!home || home->empty()) return std::nullopt;
  std::filesystem::path config = environment("XDG_CONFIG_HOME").value_or("");
  // A relative value is ignored: with HOME "/home/u" and XDG_CONFIG_HOME "conf", the folder is
  // "/home/u/.config".
  if (config.empty() || !config.is_absolute()) config = std::filesystem::path(*home) / ".config";
  std::string userDirs;
  try {
    userDirs = files::readFileBoundedAsString(config / "user-dirs.dirs", 64 * 1024);
  } catch (...) {
    // Without the desktop's list the folder is "Downloads".
  }
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return std::nullopt;
  // canonical resolves symbolic links, as for the program's path, so the two can be compared. It
  // fails if the folder does not exist.
  const std::filesystem::path downloads = std::filesystem::canonical(
      std::filesystem::path(*home) / LocalDiagnosticExporter::downloadsFolderName(userDirs), error);
  if (error) return std::nullopt;
  return RecipeDraftCheckout::locate(true, executable, downloads);
}

}  // namespace norvale
