#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/recording/spool/RetainedSpoolScope.h"

namespace norvale {

class SpoolDirectoryCursor;
struct RetainedSpoolManifest;

// A spool found on disk.
struct RetainedSpoolCandidate {
  crypto::UUID sessionID;
  double expiresAt;  // seconds since 2001, from the manifest
  // A session folder whose manifest was never written (expiresAt 0): a kill
  // right after it was made. It holds no audio; only the sweeper's
  // discovery offers it.
  bool withoutManifest = false;
};

// A spool that still holds sealed chunks (at least one).
struct RetainedSpoolDescriptor {
  crypto::UUID sessionID;
  double expiresAt;
  std::int64_t pendingChunks;
};

struct RetainedSpoolDiscoveryPage {
  std::vector<RetainedSpoolCandidate> descriptors;  // in directory order
  bool completedCycle = false;                      // the end of the root was reached
};

// One pass over a spool root that continues page by page: the session
// directories whose manifest binds them to the scope (legacy, unbound spools
// only for the sessions named). The root stays open for the discovery's life
// and its identity is checked before and after every page; anything wrong with
// one session directory only leaves that session out. After a page that
// reached the end, the next page starts again from the first entry. One thread.
class RetainedSpoolDiscovery {
 public:
  static constexpr std::size_t maximumPageEntries = 32;
  static constexpr std::size_t entriesExaminedPerPage = 128;

  // Throws AudioCaptureFailure(spoolFailure) when the root is not admitted
  // (links in its path, not private, missing).
  RetainedSpoolDiscovery(const std::filesystem::path& root, RetainedSpoolScope scope,
                         std::set<std::string> recognizedLegacySessionIDs = {});
  // A discovery that takes every legacy spool of the root as its own, and
  // every session folder without a manifest, for a caller that lets the
  // service confirm each session before it acts (the sweeper): neither is
  // otherwise ever removed.
  struct EveryLegacySpool {};
  RetainedSpoolDiscovery(const std::filesystem::path& root, RetainedSpoolScope scope,
                         EveryLegacySpool);
  ~RetainedSpoolDiscovery();
  RetainedSpoolDiscovery(const RetainedSpoolDiscovery&) = delete;
  RetainedSpoolDiscovery& operator=(const RetainedSpoolDiscovery&) = delete;

  // `maxEntries` 1...32 (else invalidState). Root failures are thrown.
  RetainedSpoolDiscoveryPage nextPage(std::size_t maxEntries);
  // The session's spool is still bound to this scope (a legacy spool only
  // for a discovery of every legacy spool).
  bool matchesCurrentScope(const crypto::UUID& sessionID);
  // The session's folder is still there, private, and still has no
  // manifest. False for any doubt.
  bool isWithoutManifest(const crypto::UUID& sessionID);

  const std::filesystem::path& root() const { return root_; }

  // The lower-case canonical directory name of a session.
  static bool isSessionDirectoryName(const std::string& name);
  // The binding rule of a manifest found for `sessionID`.
  static bool binds(const RetainedSpoolManifest& manifest, const crypto::UUID& sessionID,
                    const RetainedSpoolScope& scope, bool legacyAccepted);

 private:
  std::filesystem::path root_;
  RetainedSpoolScope scope_;
  std::unique_ptr<SpoolDirectoryCursor> cursor_;
  std::set<std::string> legacy_;  // lower-case session ids
  bool everyLegacy_ = false;
  bool completed_ = false;
};

}  // namespace norvale
