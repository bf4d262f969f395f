#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "features/recording/spool/RetainedSpoolManifest.h"

struct __dirstream;

namespace norvale {

// One open spool directory: opened without following a link and accepted only
// when private to the real user, it remembers the device and inode it opened
// so that later work can prove the path still names the same directory.
// Entries are read as the directory stream yields them. Closed when destroyed.
// One thread.
class SpoolDirectoryCursor {
 public:
  // Throws AudioCaptureFailure(spoolFailure) when `path` is missing, a link,
  // not a directory, or not private.
  explicit SpoolDirectoryCursor(std::filesystem::path path);
  // Over a directory already open as `directoryFD` (found at `path`), through
  // its own duplicate of the descriptor.
  SpoolDirectoryCursor(int directoryFD, std::filesystem::path path);
  ~SpoolDirectoryCursor();
  SpoolDirectoryCursor(const SpoolDirectoryCursor&) = delete;
  SpoolDirectoryCursor& operator=(const SpoolDirectoryCursor&) = delete;

  // The next entry name ("." and ".." skipped); nothing at the end.
  std::optional<std::string> next();
  void rewind();
  // The entry is a private regular file with one link (not followed).
  void validateChild(const std::string& name) const;
  // The path still names the directory opened, still private, without links.
  void validateIdentity() const;
  // Reads and decodes "manifest.json" of this directory.
  RetainedSpoolManifest readManifest() const;

  int descriptor() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  __dirstream* stream_ = nullptr;
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace norvale
