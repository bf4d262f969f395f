#include "features/local-backend/link/LocalBackendExecutableTrust.h"

#include <sys/stat.h>

#include <fstream>

#include "base/crypto/Sha256.h"

namespace norvale {

bool LocalBackendExecutableTrust::admitsHelper(const PacketPeer& peer) const {
  if (peer.executable != helperPath_) return false;
  const std::optional<std::string> digest = digestOf(helperPath_);
  return digest && *digest == helperSHA256_;
}

bool LocalBackendExecutableTrust::admitsApplication(const PacketPeer& peer) const {
  return peer.executable == applicationPath_;
}

std::optional<std::string> LocalBackendExecutableTrust::digestOf(const std::string& path) const {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (requireRootOwner_ && info.st_uid != 0) return std::nullopt;
  const FileKey key{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                    info.st_mtim.tv_nsec};
  {
    std::lock_guard lock(mutex_);
    if (auto it = digests_.find(key); it != digests_.end()) return it->second;
  }
  std::ifstream file(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  std::string digest = crypto::sha256Hex(bytes);
  std::lock_guard lock(mutex_);
  digests_[key] = digest;
  return digest;
}

}  // namespace norvale
