#include "platform/glib/InstalledFileFacts.h"

#include <sys/stat.h>

#include <set>
#include <system_error>

namespace norvale {
namespace {

InstalledFileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return InstalledFileKind::regularFile;
  if (S_ISDIR(mode)) return InstalledFileKind::directory;
  return InstalledFileKind::other;
}

std::optional<InstalledFileFact> factOf(const std::filesystem::path& path, bool followLink) {
  struct stat info {};
  int status = followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (status != 0) return std::nullopt;
  return InstalledFileFact{path.string(), kindOf(info.st_mode), info.st_uid, info.st_mode};
}

// The directories enclosing the absolute, resolved `path`, nearest first, up
// to and including "/"; each added once across calls.
bool addEnclosing(const std::filesystem::path& path, std::set<std::string>& seen,
                  std::vector<InstalledFileFact>& out) {
  std::filesystem::path directory = path;
  while (directory.has_relative_path()) {
    directory = directory.parent_path();
    if (!seen.insert(directory.string()).second) continue;
    auto fact = factOf(directory, false);
    if (!fact) return false;
    out.push_back(std::move(*fact));
  }
  return true;
}

}  // namespace

std::optional<InstalledFileFacts> readInstalledFileFacts(
    const std::filesystem::path& executable, const std::filesystem::path& resourcesRoot,
    const std::filesystem::path& packageRecord) {
  try {
    std::error_code error;
    InstalledFileFacts facts;
    // The image itself (through /proc/self/exe, the inode that runs, even if
    // its path was replaced since); its directories by its resolved path.
    auto image = factOf(executable, true);
    if (!image) return std::nullopt;
    facts.executable = std::move(*image);
    const auto executablePath = std::filesystem::canonical(executable, error);
    if (error) return std::nullopt;
    facts.executable.path = executablePath.string();

    const auto root = std::filesystem::canonical(resourcesRoot, error);
    if (error) return std::nullopt;
    auto rootFact = factOf(root, false);
    if (!rootFact) return std::nullopt;
    facts.resourcesRoot = std::move(*rootFact);

    // The record names the package's files by their paths: its own path
    // is taken as given, and the directories above it must be real ones.
    if (!packageRecord.is_absolute()) return std::nullopt;
    const auto record = packageRecord.lexically_normal();
    auto recordFact = factOf(record, false);
    if (!recordFact) return std::nullopt;
    facts.packageRecord = std::move(*recordFact);

    std::set<std::string> seen;
    if (!addEnclosing(executablePath, seen, facts.enclosingDirectories)) return std::nullopt;
    if (!addEnclosing(root, seen, facts.enclosingDirectories)) return std::nullopt;
    if (!addEnclosing(record, seen, facts.enclosingDirectories)) return std::nullopt;

    if (facts.resourcesRoot.kind == InstalledFileKind::directory) {
      std::filesystem::recursive_directory_iterator entries(root, error);
      if (error) return std::nullopt;
      for (auto end = std::filesystem::recursive_directory_iterator(); entries != end;
           entries.increment(error)) {
        if (error) return std::nullopt;
        if (facts.resourceEntries.size() >= kMaxInstalledResourceEntries) return std::nullopt;
        auto fact = factOf(entries->path(), false);
        if (!fact) return std::nullopt;
        facts.resourceEntries.push_back(std::move(*fact));
      }
      if (error) return std::nullopt;
    }
    return facts;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace norvale
