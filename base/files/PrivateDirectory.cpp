/*
 * Creates a directory path one component at a time, from the outermost inwards, and throws
 * FileError at the first that cannot be made.
 */
#include "base/files/PrivateDirectory.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/files/FileError.h"

namespace norvale::files {

namespace {

bool isDirectory(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

[[noreturn]] void failCreate(const std::filesystem::path& path, int error) {
  throw FileError(
      FileError::kindForErrno(error), error,
      "cannot create directory " + path.string() + ": " + std::generic_category().message(error));
}

}  // namespace

void ensurePrivateDirectory(const std::filesystem::path& directory) {
  if (directory.empty() || isDirectory(directory)) return;
  std::filesystem::path prefix;
  // For "a/b/" the prefixes tried are "a" and then "a/b".
  for (const auto& component : directory) {
    if (component.empty()) continue;  // from a trailing separator
    prefix /= component;
    // Creating first and checking afterwards tolerates another process making the same directory
    // in between: that shows up as EEXIST.
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int error = errno;
    if (error != EEXIST) failCreate(prefix, error);
    if (!isDirectory(prefix)) failCreate(prefix, ENOTDIR);
  }
}

}  // namespace norvale::files
