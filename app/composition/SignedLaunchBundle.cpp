#include "app/composition/SignedLaunchBundle.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "features/launch/bundle/AppResources.h"
#include "platform/glib/InstalledFileFacts.h"

namespace norvale {
namespace {

constexpr std::uint32_t kGroupOrOtherWrite = 0022;

bool rootOnlyWritable(const InstalledFileFact& fact) {
  return fact.kind != InstalledFileKind::other && fact.ownerUID == 0 &&
         (fact.mode & kGroupOrOtherWrite) == 0;
}

// Every directory above `path` up to "/" is among `directories`.
bool enclosedBy(const std::string& path, const std::set<std::string>& directories) {
  std::filesystem::path at(path);
  if (!at.is_absolute()) return false;
  while (at.has_relative_path()) {
    at = at.parent_path();
    if (!directories.contains(at.string())) return false;
  }
  return true;
}

}  // namespace

LaunchBuild currentLaunchBuild() {
#if defined(NORVALE_PACKAGED_RELEASE) && NORVALE_PACKAGED_RELEASE
  return LaunchBuild::packagedRelease;
#else
  return LaunchBuild::development;
#endif
}

bool launchBundleTrusted(LaunchBuild build, const std::optional<InstalledFileFacts>& facts) {
  if (build != LaunchBuild::packagedRelease || !facts) return false;
  if (facts->executable.kind != InstalledFileKind::regularFile) return false;
  if (facts->resourcesRoot.kind != InstalledFileKind::directory) return false;

  std::set<std::string> directories;
  for (const auto& directory : facts->enclosingDirectories) {
    if (directory.kind != InstalledFileKind::directory || !rootOnlyWritable(directory))
      return false;
    directories.insert(directory.path);
  }
  directories.insert(facts->resourcesRoot.path);
  for (const auto& entry : facts->resourceEntries)
    if (entry.kind == InstalledFileKind::directory) directories.insert(entry.path);

  auto trusted = [&directories](const InstalledFileFact& fact) {
    return rootOnlyWritable(fact) && enclosedBy(fact.path, directories);
  };
  if (!trusted(facts->executable) || !trusted(facts->resourcesRoot)) return false;
  for (const auto& entry : facts->resourceEntries)
    if (!trusted(entry)) return false;
  return true;
}

bool validSignedLaunchBundle() {
  try {
    const LaunchBuild build = currentLaunchBuild();
    if (build != LaunchBuild::packagedRelease) return false;
    auto root = AppResources::root();
    if (!root) return false;
    return launchBundleTrusted(build, readInstalledFileFacts("/proc/self/exe", *root));
  } catch (...) {
    // Any doubt about the installation means "not a signed bundle": the safe answer.
    return false;
  }
}

}  // namespace norvale
