/*
 * Lists one spool directory through a directory stream and checks that it and its entries are what
 * the spool expects. Both constructors end with a stream that owns its descriptor and with the
 * device and inode seen at opening. The checks and the manifest read work relative to that
 * descriptor, so they stay with the opened directory even if its path is renamed; validateIdentity
 * is what ties it back to the path.
 */
#include "features/recording/spool/SpoolDirectoryCursor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files/FileDescriptor.h"
#include "features/recording/spool/SpoolFailures.h"
#include "features/recording/spool/SpoolFileRules.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using spool::fail;

}  // namespace

SpoolDirectoryCursor::SpoolDirectoryCursor(std::filesystem::path path) : path_(std::move(path)) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail();
  struct stat status {};
  // Checked on the descriptor, not the path, so the answer is about the directory actually opened.
  // The destructor does not run when a constructor throws, hence the explicit close on each
  // failure.
  if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || !SpoolFileRules::isPrivate(status)) {
    ::close(fd);
    fail();
  }
  // On success the stream takes over the descriptor and closedir closes it; only a failed call
  // leaves it to be closed here.
  stream_ = ::fdopendir(fd);
  if (!stream_) {
    ::close(fd);
    fail();
  }
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

SpoolDirectoryCursor::SpoolDirectoryCursor(int directoryFD, std::filesystem::path path)
    : path_(std::move(path)) {
  // The stream will close its descriptor, so it gets a duplicate and the caller's stays open.
  const int copy = ::fcntl(directoryFD, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) fail();
  struct stat status {};
  if (::fstat(copy, &status) != 0 || !S_ISDIR(status.st_mode)) {
    ::close(copy);
    fail();
  }
  stream_ = ::fdopendir(copy);
  if (!stream_) {
    ::close(copy);
    fail();
  }
  // The copy shares the original's position: start from the first entry.
  ::rewinddir(stream_);
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

SpoolDirectoryCursor::~SpoolDirectoryCursor() {
  ::closedir(stream_);
}

std::optional<std::string> SpoolDirectoryCursor::next() {
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream_);
    if (!entry) {
      if (errno != 0) fail();
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return std::string(name);
  }
}

void SpoolDirectoryCursor::rewind() {
  ::rewinddir(stream_);
}

int SpoolDirectoryCursor::descriptor() const {
  // Still owned by the stream: callers must not close it or use it after the cursor is gone.
  return ::dirfd(stream_);
}

void SpoolDirectoryCursor::validateChild(const std::string& name) const {
  struct stat status {};
  if (::fstatat(descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode) || !SpoolFileRules::isPrivate(status) || status.st_nlink != 1) {
    fail();
  }
}

void SpoolDirectoryCursor::validateIdentity() const {
  struct stat status {};
  if (::lstat(path_.c_str(), &status) != 0 || status.st_dev != device_ || status.st_ino != inode_) {
    fail();
  }
  SpoolFileRules::checkIdentity(descriptor(), path_);
}

RetainedSpoolManifest SpoolDirectoryCursor::readManifest() const {
  // openChild does not check the file type; readRegularFD does, and also refuses a manifest above
  // the size limit.
  files::FileDescriptor file = SpoolFileRules::openChild(descriptor(), "manifest.json");
  const auto bytes = SpoolFileRules::readRegularFD(file.get(), RetainedSpoolManifest::maximumBytes);
  return RetainedSpoolManifest::decode(bytes);
}

}  // namespace norvale
