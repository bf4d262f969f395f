#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "features/local-backend/link/LocalBackendCodeTrust.h"

namespace norvale {

// Trust by installed executable, in place of code signatures:
// - the helper agent is `helperPath`, a root-owned regular file whose
//   SHA-256 is `helperSHA256`, the digest the shipped installation
//   descriptor pins (a setting of the application's build). A peer passes
//   when its executable is that path and the file there has that digest; this
//   process passes as the helper when it runs that path and the image it was
//   started from (/proc/self/exe) has that digest, so a copy edited or
//   replaced after installation is refused.
// - the application is `applicationPath`; a peer passes by its path (its
//   files are the installation's, which only root may write), this process
//   by its path and `applicationInstalled` (the packaged-installation check,
//   validSignedLaunchBundle in the application).
// Digests are cached by device, inode, size and modification time. There is
// no secret anywhere: what holds is who could write the files and what they
// contain, at the moment they were read. Thread-safe.
class LocalBackendExecutableTrust final : public LocalBackendCodeTrust {
 public:
  // Where an installation under `prefix` keeps the agent and the application.
  static constexpr std::string_view helperInstallPath = "/libexec/norvale/QuorelLocalBackendAgent";
  static constexpr std::string_view applicationInstallPath = "/bin/norvale-jp";

  LocalBackendExecutableTrust(std::string helperPath, std::string helperSHA256,
                              std::string applicationPath,
                              std::function<bool()> applicationInstalled,
                              bool requireRootOwner = true)
      : helperPath_(std::move(helperPath)),
        helperSHA256_(std::move(helperSHA256)),
        applicationPath_(std::move(applicationPath)),
        applicationInstalled_(std::move(applicationInstalled)),
        requireRootOwner_(requireRootOwner) {}

  bool admitsHelper(const PacketPeer& peer) const override;
  bool admitsApplication(const PacketPeer& peer) const override;
  void validateOwnCode(bool helper) const override;

 private:
  using FileKey = std::tuple<unsigned long, unsigned long, long, long, long>;
  // The digest of the regular file at `path` (links followed), when it is
  // root-owned or root ownership is not required.
  std::optional<std::string> digestOf(const std::string& path) const;
  bool runsAsHelper() const;
  bool runsAsApplication() const;

  const std::string helperPath_;
  const std::string helperSHA256_;
  const std::string applicationPath_;
  const std::function<bool()> applicationInstalled_;
  const bool requireRootOwner_;
  mutable std::mutex mutex_;
  mutable std::map<FileKey, std::string> digests_;
};

}  // namespace norvale
