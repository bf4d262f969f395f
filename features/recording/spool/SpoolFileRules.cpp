/*
 * Holds the file system rules of the spool: which directories and files are accepted, and how a
 * file is written so that it appears under its name complete or not at all. A write goes to a
 * temporary name, is synced, is renamed without replacing anything, and then the directory is
 * synced. Checks are made on open descriptors where possible, and failures leave as exceptions,
 * with a full disk told apart by errno. An optional set of test faults, shared by the whole
 * process, can interrupt, shorten or fail the write steps and observe them.
 */
#include "features/recording/spool/SpoolFileRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/crypto/UUID.h"
#include "features/recording/spool/SpoolFailures.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using spool::fail;

// Empty unless a ScopedSpoolWriteFaultsForTesting is alive. It has no lock, so it must not be set
// or cleared while another thread writes.
std::optional<ScopedSpoolWriteFaultsForTesting::Faults> writeFaults;

// Without the trailing separator that lexically_normal keeps for "a/b/".
std::filesystem::path withoutTrailingSeparator(std::filesystem::path path) {
  // "/a/b/" has an empty file name and becomes "/a/b"; the root "/" has one too but must stay as
  // it is.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    path = path.parent_path();
  }
  return path;
}

ssize_t writeOnce(int fd, const std::uint8_t* data, std::size_t size, std::size_t written,
                  bool& interruptedOnce) {
  // With faults set, the first try of each round reports EINTR, so the retry loop in writeAll is
  // exercised as well. With failAfterBytes 10 and maximumPerCall 4, a longer file is written as 4,
  // 4 and 2 bytes, and the next call fails with writeError.
  if (writeFaults) {
    if (!interruptedOnce) {
      interruptedOnce = true;
      errno = EINTR;
      return -1;
    }
    if (written >= writeFaults->failAfterBytes) {
      errno = writeFaults->writeError;
      return -1;
    }
    std::size_t cap = size;
    if (writeFaults->maximumPerCall > 0) cap = std::min(cap, writeFaults->maximumPerCall);
    // SIZE_MAX means no byte limit. The subtraction cannot wrap, because a count at or past the
    // limit has returned above.
    if (writeFaults->failAfterBytes != SIZE_MAX) {
      cap = std::min(cap, writeFaults->failAfterBytes - written);
    }
    size = cap;
  }
  return ::write(fd, data, size);
}

// Writes everything, continuing after interruptions and partial writes.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  // Empty input makes no call and succeeds. A write may take only part of the data, so each round
  // continues from what has been written so far.
  std::size_t written = 0;
  while (written < bytes.size()) {
    bool interruptedOnce = false;
    ssize_t n;
    do {
      n = writeOnce(fd, bytes.data() + written, bytes.size() - written, written, interruptedOnce);
    } while (n < 0 && errno == EINTR);
    // Zero counts as a failure too, otherwise the loop could spin without progress.
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

void observe(std::string_view step) {
  if (writeFaults && writeFaults->observe) writeFaults->observe(step);
}

bool syncFile(int fd) {
  if (writeFaults && writeFaults->failSync) {
    errno = EIO;
    return false;
  }
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  // Reported only after success, so an observer never sees a sync that did not happen.
  if (result == 0) observe("synced file");
  return result == 0;
}

// Moves `from` to `to` in one directory unless `to` exists.
bool renameWithoutReplacing(int directoryFD, const std::string& from, const std::string& to) {
  if (::renameat2(directoryFD, from.c_str(), directoryFD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // These two errors can mean that the flag or the call is not supported. Others, such as EEXIST
  // for a taken name, are final, and errno is left for the caller.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link refuses an existing name too.
  if (::linkat(directoryFD, from.c_str(), directoryFD, to.c_str(), 0) != 0) return false;
  ::unlinkat(directoryFD, from.c_str(), 0);
  return true;
}

}  // namespace

std::filesystem::path SpoolFileRules::admitRoot(const std::filesystem::path& root) {
  if (root.empty() || !root.is_absolute()) {
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  }
  const std::filesystem::path standardized = withoutTrailingSeparator(root.lexically_normal());
  std::error_code error;
  // Resolves links in whatever part of the path exists, so a root that is not there yet is
  // admitted. A link anywhere along it makes the result differ from the plain path and is refused;
  // "/a/./spool/" without links passes and comes back as "/a/spool".
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(standardized, error);
  if (error || withoutTrailingSeparator(resolved) != standardized) fail();
  return standardized;
}

void SpoolFileRules::privateDirectory(const std::filesystem::path& directory) {
  struct stat status {};
  // lstat does not follow a link, so a link to a good directory is refused. An existing directory
  // with wider permissions is refused too, not repaired.
  if (::lstat(directory.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode) || !isPrivate(status)) fail();
    return;
  }
  if (errno != ENOENT) fail();
  // Makes one level only: a missing parent is a failure, and so is a directory that someone else
  // created since the lstat.
  if (::mkdir(directory.c_str(), 0700) != 0) spool::failedCall();
  // What was made is checked like anything found (a umask may have taken bits).
  if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || !isPrivate(status)) {
    fail();
  }
}

files::FileDescriptor SpoolFileRules::openPrivateDirectory(const std::filesystem::path& directory) {
  files::FileDescriptor fd(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) fail();
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode) || !isPrivate(status)) fail();
  return fd;
}

files::FileDescriptor SpoolFileRules::openChild(int directoryFD, const std::string& name) {
  // Non-blocking, so a FIFO planted under a chunk's name cannot hang the open.
  files::FileDescriptor fd(
      ::openat(directoryFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) fail();
  return fd;
}

std::vector<std::uint8_t> SpoolFileRules::readRegularFD(int descriptor, std::size_t maximum) {
  struct stat status {};
  // The size is bounded before the buffer is allocated, and checked for a negative value before
  // the cast. A second hard link is refused because the file could then be changed through another
  // name.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || !isPrivate(status) ||
      status.st_nlink != 1 || status.st_size < 0 ||
      static_cast<std::uint64_t>(status.st_size) > maximum) {
    fail();
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(descriptor, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file before the announced size means the file shrank after fstat, and a short result
    // must not pass as whole. Bytes added after fstat are not read.
    if (n <= 0) fail();
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

void SpoolFileRules::writeExclusive(int directoryFD, const std::string& name,
                                    std::span<const std::uint8_t> bytes) {
  writeExclusive(directoryFD, name, bytes, {});
}

void SpoolFileRules::writeExclusive(int directoryFD, const std::string& name,
                                    std::span<const std::uint8_t> bytes,
                                    const std::function<void()>& whileWriting) {
  // Refused at once when the name is taken, so no temporary is even made.
  struct stat existing {};
  if (::fstatat(directoryFD, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) fail();
  if (errno != ENOENT) fail();

  std::string temporary;
  try {
    // isTemporaryName recognizes exactly this shape, so the two must change together.
    temporary = "." + crypto::UUID::random().uppercaseString() + ".tmp";
  } catch (...) {
    fail();
  }
  files::FileDescriptor fd(::openat(directoryFD, temporary.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) spool::failedCall();
  bool written = writeAll(fd.get(), bytes);
  // Saved at once, since the close and unlink calls below may overwrite errno before failedCall
  // reads it.
  int writeError = written ? 0 : errno;
  if (written && whileWriting) {
    // Only a hint to start the device now; the fsync below is what counts.
    ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // Runs after the data is written but before it is synced or named. If it throws, the temporary
    // is removed here, because the cleanup below is not reached, and the caller gets its exception
    // unchanged.
    try {
      whileWriting();
    } catch (...) {
      fd.close();
      ::unlinkat(directoryFD, temporary.c_str(), 0);
      throw;
    }
  }
  if (written && !syncFile(fd.get())) {
    written = false;
    writeError = errno;
  }
  const bool closed = fd.close() == 0;
  if (written && !closed) writeError = errno;
  // The order matters: the name is given only to a file that has been written, synced and closed
  // without error, so a reader never finds a partial file under it.
  const bool placed = written && closed && renameWithoutReplacing(directoryFD, temporary, name);
  if (written && closed && !placed) writeError = errno;
  if (!placed) {
    ::unlinkat(directoryFD, temporary.c_str(), 0);
    // The failed call's errno tells a full disk apart.
    errno = writeError;
    spool::failedCall();
  }
  observe("placed " + name);
  // Until the directory is on disk the name may vanish in a power cut, and
  // callers let the RAM copy go as soon as this returns.
  try {
    // If this fails, the name is removed again, so the caller can keep its data and retry under
    // the same name without being refused as taken.
    syncDirectory(directoryFD);
  } catch (...) {
    ::unlinkat(directoryFD, name.c_str(), 0);
    throw;
  }
}

void SpoolFileRules::syncDirectory(int directoryFD) {
  bool synced = !(writeFaults && writeFaults->failDirectorySync);
  if (synced) {
    int result;
    do {
      result = ::fsync(directoryFD);
    } while (result != 0 && errno == EINTR);
    synced = result == 0;
  } else {
    // The simulated failure needs an errno of its own, since failedCall picks the cause from it;
    // EIO gives the folder cause, not a full disk.
    errno = EIO;
  }
  if (!synced) spool::failedCall();
  observe("synced directory");
}

void SpoolFileRules::replaceInDirectory(int directoryFD, const std::string& from,
                                        const std::string& to) {
  // Unlike writeExclusive, this replaces an existing `to` in one step, so readers see the old file
  // or the new one. Only the directory is synced here: the contents of `from` must already be on
  // disk.
  if (::renameat(directoryFD, from.c_str(), directoryFD, to.c_str()) != 0) fail();
  observe("placed " + to);
  syncDirectory(directoryFD);
}

void SpoolFileRules::writeExclusive(std::span<const std::uint8_t> bytes,
                                    const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name has an empty parent and means the current directory.
  files::FileDescriptor directory(
      ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) fail();
  writeExclusive(directory.get(), path.filename().string(), bytes);
}

bool SpoolFileRules::isPrivate(const struct stat& status) {
  // No group or other bits may be set: 0600 and 0700 pass, while 0640 leaves 040 and fails. The
  // file type is not looked at, so callers check it themselves.
  return status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

bool SpoolFileRules::isTemporaryName(std::string_view name) {
  // A dot, 36 characters of UUID text and ".tmp" make 41. The length is tested first, so substr
  // stays within the name.
  return name.size() == 1 + 36 + 4 && name.front() == '.' && name.ends_with(".tmp") &&
         crypto::UUID::parse(name.substr(1, 36)).has_value();
}

void SpoolFileRules::checkIdentity(int directoryFD, const std::filesystem::path& path) {
  struct stat open {};
  struct stat atPath {};
  if (::fstat(directoryFD, &open) != 0 || ::lstat(path.c_str(), &atPath) != 0) fail();
  // Equal device and inode numbers show that the path still leads to the open directory and not to
  // one put in its place.
  if (open.st_dev != atPath.st_dev || open.st_ino != atPath.st_ino || !S_ISDIR(atPath.st_mode) ||
      !isPrivate(atPath)) {
    fail();
  }
  std::error_code error;
  // lstat only looks at the last component itself; comparing the resolved path also catches a link
  // among the parents.
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error || resolved != withoutTrailingSeparator(path.lexically_normal())) fail();
}

ScopedSpoolWriteFaultsForTesting::ScopedSpoolWriteFaultsForTesting(Faults faults) {
  writeFaults = faults;
}

ScopedSpoolWriteFaultsForTesting::~ScopedSpoolWriteFaultsForTesting() {
  // Clears the faults instead of restoring earlier ones, so these scopes must not be nested.
  writeFaults.reset();
}

}  // namespace norvale
