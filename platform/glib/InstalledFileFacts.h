#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

enum class InstalledFileKind { regularFile, directory, other };

// What the file system says about one path, without following a final
// symbolic link (a link is `other`).
struct InstalledFileFact {
  std::string path;
  InstalledFileKind kind = InstalledFileKind::other;
  std::uint32_t ownerUID = 0;
  std::uint32_t mode = 0;  // permission bits and file type, as stat reports them
};

// The files that make up an installation: the executable image, the
// packaged resources directory with everything below it, the package
// manager's record of the package's files, and every directory that encloses
// any of them up to "/".
struct InstalledFileFacts {
  InstalledFileFact executable;
  InstalledFileFact resourcesRoot;
  std::vector<InstalledFileFact> resourceEntries;
  InstalledFileFact packageRecord;
  std::vector<InstalledFileFact> enclosingDirectories;
};

// A bound on the entries read below the resources root, so that a root
// pointing somewhere large cannot stall the start; more counts as unreadable.
inline constexpr std::size_t kMaxInstalledResourceEntries = 20000;

// Reads the facts of an installation. `executable` is followed to the file
// it names (give "/proc/self/exe" for the running image); its enclosing
// directories are those of its resolved path. `resourcesRoot` is resolved to
// its real path first; the entries below it are read without following
// links, and directory links are not descended into. `packageRecord` (an
// absolute path) is read without following a final link. Nothing when any
// path cannot be resolved or read, or when there are more than
// kMaxInstalledResourceEntries entries. Never throws. Any thread; reads the
// file system only.
std::optional<InstalledFileFacts> readInstalledFileFacts(
    const std::filesystem::path& executable, const std::filesystem::path& resourcesRoot,
    const std::filesystem::path& packageRecord);

}  // namespace norvale
