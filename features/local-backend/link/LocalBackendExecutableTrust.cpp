/*
 * Decides whether a peer or this process runs the installed agent or application, by executable
 * path and, for the agent, by the SHA-256 of its file. Both agent checks go through digestOf,
 * which caches digests by file metadata. The mutex guards that cache alone; the other fields are
 * const.
 */
#include "features/local-backend/link/LocalBackendExecutableTrust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/crypto/Sha256.h"
#include "features/local-backend/link/LocalBackendServiceTrustFailure.h"

namespace norvale {

namespace {
// The path this process was started from; "… (deleted)" once that file was
// removed or replaced, which then matches no installed path.
std::string ownExecutable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}
}  // namespace

bool LocalBackendExecutableTrust::admitsHelper(const PacketPeer& peer) const {
  // The path is compared first, so a peer running something else costs no file read.
  if (peer.executable != helperPath_) return false;
  const std::optional<std::string> digest = digestOf(helperPath_);
  return digest && *digest == helperSHA256_;
}

bool LocalBackendExecutableTrust::admitsApplication(const PacketPeer& peer) const {
  return peer.executable == applicationPath_;
}

void LocalBackendExecutableTrust::validateOwnCode(bool helper) const {
  if (!(helper ? runsAsHelper() : runsAsApplication()))
    throw LocalBackendServiceTrustFailure(LocalBackendServiceTrustFailure::Kind::signatureRejected);
}

bool LocalBackendExecutableTrust::runsAsHelper() const {
  // ownExecutable() returns an empty string on error, which would equal an empty configured path;
  // hence the empty test.
  if (helperPath_.empty() || ownExecutable() != helperPath_) return false;
  // The image this process was started from, even when the path now names
  // another file.
  const std::optional<std::string> digest = digestOf("/proc/self/exe");
  return digest && *digest == helperSHA256_;
}

bool LocalBackendExecutableTrust::runsAsApplication() const {
  if (applicationPath_.empty() || ownExecutable() != applicationPath_) return false;
  return applicationInstalled_ && applicationInstalled_();
}

std::optional<std::string> LocalBackendExecutableTrust::digestOf(const std::string& path) const {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Type, owner and size are taken from the open descriptor, so they describe the same file that
  // is read below, even if the path is given to another one meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (requireRootOwner_ && info.st_uid != 0) return std::nullopt;
  const FileKey key{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                    info.st_mtim.tv_nsec};
  {
    std::lock_guard lock(mutex_);
    if (auto it = digests_.find(key); it != digests_.end()) return it->second;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    // A file cut from 100 to 60 bytes after fstat gives 0 at done = 60; no digest is returned for
    // a partial image.
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  std::string digest = crypto::sha256Hex(bytes);
  // The lock is not held while reading and hashing, so two threads may both compute a digest and
  // store it in turn.
  std::lock_guard lock(mutex_);
  digests_[key] = digest;
  return digest;
}

}  // namespace norvale
