#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "features/local-backend/link/LocalBackendCodeTrust.h"

namespace norvale {

// Trust by installed executable: the helper peer must run `helperPath`, a
// root-owned file whose SHA-256 is `helperSHA256`; the application peer must
// run `applicationPath` (no digest: the application is checked by its
// installation). Digests are cached by device, inode, size and modification
// time. Thread-safe.
class LocalBackendExecutableTrust final : public LocalBackendCodeTrust {
 public:
  LocalBackendExecutableTrust(std::string helperPath, std::string helperSHA256,
                              std::string applicationPath, bool requireRootOwner = true)
      : helperPath_(std::move(helperPath)),
        helperSHA256_(std::move(helperSHA256)),
        applicationPath_(std::move(applicationPath)),
        requireRootOwner_(requireRootOwner) {}

  bool admitsHelper(const PacketPeer& peer) const override;
  bool admitsApplication(const PacketPeer& peer) const override;

 private:
  using FileKey = std::tuple<unsigned long, unsigned long, long, long, long>;
  std::optional<std::string> digestOf(const std::string& path) const;

  const std::string helperPath_;
  const std::string helperSHA256_;
  const std::string applicationPath_;
  const bool requireRootOwner_;
  mutable std::mutex mutex_;
  mutable std::map<FileKey, std::string> digests_;
};

}  // namespace norvale
