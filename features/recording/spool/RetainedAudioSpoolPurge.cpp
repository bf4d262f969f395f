// The operations of RetainedAudioSpool on whole spools: listing those with
// pending chunks, the scope check and the expiry purge.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "features/recording/spool/AudioSpoolKeyStore.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedSpoolDiscovery.h"
#include "features/recording/spool/SpoolDirectoryCursor.h"
#include "features/recording/spool/SpoolFailures.h"
#include "features/recording/spool/SpoolFileRules.h"
#include "features/recording/spool/SpoolSessionLock.h"
#include "features/recording/spool/TrustedSpoolClock.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

constexpr std::size_t maximumDescriptorPages = 8;
constexpr std::size_t maximumDescriptors = 1000;
// A session directory with more entries is not listed: listing runs on the
// main thread and a real spool is capped far below this.
constexpr std::size_t maximumListedEntries = 32768;

using spool::fail;

bool pathExists(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) return true;
  if (errno != ENOENT) fail(Kind::spoolFailure);
  return false;
}

bool isPrivateDirectory(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         SpoolFileRules::isPrivate(status);
}

bool sameManifest(const RetainedSpoolManifest& a, const RetainedSpoolManifest& b) {
  return a.sessionID == b.sessionID && a.scopeHash == b.scopeHash && a.expiresAt == b.expiresAt &&
         a.finalized == b.finalized;
}

enum class Leftovers { everyTemporary, secondLinksOnly };

// Removes what crashed writes left in a session folder this process holds:
// private single-link temporaries (with `everyTemporary`), and always a
// temporary that is a sealed chunk's second link, as a crash between the
// link and the unlink of a rename without replacing leaves it: that chunk
// would otherwise be refused by every listing and purge for good. Only the
// temporary's name goes; the chunk stays whole.
void removeLeftovers(SpoolDirectoryCursor& session, Leftovers which) {
  std::vector<std::pair<std::string, struct stat>> temporaries;
  std::set<std::pair<dev_t, ino_t>> chunks;
  std::size_t entries = 0;
  session.rewind();
  while (const auto name = session.next()) {
    if (++entries > maximumListedEntries) break;
    struct stat status {};
    if (::fstatat(session.descriptor(), name->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || !SpoolFileRules::isPrivate(status)) {
      continue;
    }
    if (SpoolFileRules::isTemporaryName(*name)) {
      temporaries.emplace_back(*name, status);
    } else if (name->ends_with(".sealed")) {
      chunks.insert({status.st_dev, status.st_ino});
    }
  }
  for (const auto& [name, status] : temporaries) {
    const bool secondLink = status.st_nlink == 2 && chunks.contains({status.st_dev, status.st_ino});
    if (secondLink || (which == Leftovers::everyTemporary && status.st_nlink == 1)) {
      ::unlinkat(session.descriptor(), name.c_str(), 0);
    }
  }
  session.rewind();
}

// The number of sealed chunks of one candidate, or nothing when it must be
// left out (another process holding it among the reasons). Leftover
// temporaries are removed first: while the folder is held, nothing writes
// them.
std::optional<std::int64_t> pendingChunks(const std::filesystem::path& root,
                                          const crypto::UUID& sessionID,
                                          const RetainedSpoolScope& scope, bool legacyAccepted) {
  try {
    const std::filesystem::path directory = root / sessionID.lowercaseString();
    if (!isPrivateDirectory(directory)) return std::nullopt;
    SpoolDirectoryCursor session(directory);
    if (!RetainedSpoolDiscovery::binds(session.readManifest(), sessionID, scope, legacyAccepted)) {
      return std::nullopt;
    }
    const std::optional<SpoolSessionLock> held = SpoolSessionLock::acquire(session.descriptor());
    if (!held) return std::nullopt;
    session.validateIdentity();
    removeLeftovers(session, Leftovers::everyTemporary);
    std::int64_t sealed = 0;
    std::size_t entries = 0;
    while (const auto name = session.next()) {
      if (++entries > maximumListedEntries) return std::nullopt;
      session.validateChild(*name);
      if (name->ends_with(".sealed")) ++sealed;
    }
    session.validateIdentity();
    if (sealed < 1) return std::nullopt;
    return sealed;
  } catch (const AudioCaptureFailure&) {
    return std::nullopt;
  }
}

// Removes every entry of a session folder whose entries were all checked
// before, then the folder itself; either folder swapped meanwhile stops it.
void removeCheckedFolder(SpoolDirectoryCursor& rootCursor, SpoolDirectoryCursor& session,
                         const std::string& name) {
  session.rewind();
  while (const auto entry = session.next()) {
    session.validateChild(*entry);
    if (::unlinkat(session.descriptor(), entry->c_str(), 0) != 0) fail(Kind::spoolFailure);
  }
  rootCursor.validateIdentity();
  session.validateIdentity();
  if (::unlinkat(rootCursor.descriptor(), name.c_str(), AT_REMOVEDIR) != 0) {
    fail(Kind::spoolFailure);
  }
}

}  // namespace

std::vector<RetainedSpoolDescriptor> RetainedAudioSpool::pendingDescriptors(
    const std::filesystem::path& root, const RetainedSpoolScope& scope,
    const std::set<std::string>& recognizedLegacySessionIDs) {
  const std::filesystem::path admitted = SpoolFileRules::admitRoot(root);
  if (!pathExists(admitted)) return {};
  RetainedSpoolDiscovery discovery(admitted, scope, recognizedLegacySessionIDs);
  std::vector<RetainedSpoolDescriptor> descriptors;
  for (std::size_t page = 0; page < maximumDescriptorPages; ++page) {
    const std::size_t wanted = std::min(RetainedSpoolDiscovery::maximumPageEntries,
                                        maximumDescriptors - descriptors.size());
    const RetainedSpoolDiscoveryPage found = discovery.nextPage(wanted);
    for (const RetainedSpoolCandidate& candidate : found.descriptors) {
      const bool legacy =
          recognizedLegacySessionIDs.contains(candidate.sessionID.lowercaseString());
      if (const auto count = pendingChunks(admitted, candidate.sessionID, scope, legacy)) {
        descriptors.push_back({candidate.sessionID, candidate.expiresAt, *count});
      }
    }
    if (found.completedCycle) break;
  }
  return descriptors;
}

bool RetainedAudioSpool::matchesScope(const std::filesystem::path& root,
                                      const RetainedSpoolScope& scope,
                                      const crypto::UUID& sessionID,
                                      const std::set<std::string>& recognizedLegacySessionIDs) {
  const std::filesystem::path admitted = SpoolFileRules::admitRoot(root);
  SpoolDirectoryCursor rootCursor(admitted);
  bool answer = false;
  try {
    const std::string name = sessionID.lowercaseString();
    SpoolDirectoryCursor session(admitted / name);
    answer = RetainedSpoolDiscovery::binds(session.readManifest(), sessionID, scope,
                                           recognizedLegacySessionIDs.contains(name));
    session.validateIdentity();
  } catch (const AudioCaptureFailure&) {
    answer = false;
  }
  rootCursor.validateIdentity();
  return answer;
}

int RetainedAudioSpool::purgeExpired(const std::filesystem::path& root,
                                     AudioSpoolKeyStore& keyStore, const RetainedSpoolScope& scope,
                                     const SpoolRetentionAuthorization& authorization,
                                     const MonotonicNow& monotonicNow, bool allowLegacyBinding) {
  const double now = monotonicNow ? monotonicNow() : TrustedSpoolClock::now();
  if (!authorization.finalized() || authorization.serverNow() < authorization.expiresAt() ||
      !std::isfinite(now) || now < authorization.requestSent()) {
    fail(Kind::invalidState);
  }
  const crypto::UUID& sessionID = authorization.sessionID();
  const std::filesystem::path admitted = SpoolFileRules::admitRoot(root);
  if (!pathExists(admitted)) return 0;
  SpoolFileRules::privateDirectory(admitted);
  const std::string name = sessionID.lowercaseString();
  const std::filesystem::path directory = admitted / name;
  if (!pathExists(directory)) {
    // The service says this audio is no longer kept; a key whose spool is
    // already gone would otherwise stay in the secret store for ever.
    keyStore.remove(sessionID);
    return 0;
  }
  SpoolFileRules::privateDirectory(directory);
  SpoolDirectoryCursor rootCursor(admitted);
  SpoolDirectoryCursor session(directory);
  // A session another instance of the program is writing is not ours to remove.
  const std::optional<SpoolSessionLock> held = SpoolSessionLock::acquire(session.descriptor());
  if (!held) fail(Kind::spoolFailure);
  session.validateIdentity();
  removeLeftovers(session, Leftovers::secondLinksOnly);

  // A directory whose manifest was never written (a crash right after it
  // was made) holds nothing but leftovers; it goes with the session's key.
  struct stat manifestStatus {};
  const bool orphan =
      ::fstatat(session.descriptor(), "manifest.json", &manifestStatus, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENOENT;
  std::optional<RetainedSpoolManifest> first;
  if (!orphan) {
    first = session.readManifest();
    const bool bound = first->scopeHash ? *first->scopeHash == scope.hash() : allowLegacyBinding;
    if (!(first->sessionID == sessionID) || !std::isfinite(first->expiresAt) || !bound ||
        (first->finalized && first->expiresAt != authorization.expiresAt())) {
      fail(Kind::invalidState);
    }
  }
  // Every entry is checked before anything is deleted.
  while (const auto entry = session.next()) {
    session.validateChild(*entry);
    if (orphan && !SpoolFileRules::isTemporaryName(*entry)) fail(Kind::spoolFailure);
  }
  if (!orphan) {
    const RetainedSpoolManifest second = session.readManifest();
    if (!sameManifest(*first, second)) fail(Kind::invalidState);
  }
  rootCursor.validateIdentity();
  session.validateIdentity();

  // Without the key the sealed chunks can no longer be opened, whatever
  // happens to the files from here on.
  keyStore.remove(sessionID);

  removeCheckedFolder(rootCursor, session, name);
  return 1;
}

std::vector<crypto::UUID> RetainedAudioSpool::keysWithoutFolder(const std::filesystem::path& root,
                                                                AudioSpoolKeyStore& keyStore) {
  const std::filesystem::path admitted = SpoolFileRules::admitRoot(root);
  if (!pathExists(admitted)) return {};
  std::vector<crypto::UUID> orphans;
  for (const crypto::UUID& sessionID : keyStore.sessionsWithKeys()) {
    if (!pathExists(admitted / sessionID.lowercaseString())) orphans.push_back(sessionID);
  }
  return orphans;
}

int RetainedAudioSpool::removeKeyWithoutFolder(const std::filesystem::path& root,
                                               AudioSpoolKeyStore& keyStore,
                                               const crypto::UUID& sessionID) {
  const std::filesystem::path admitted = SpoolFileRules::admitRoot(root);
  if (!pathExists(admitted) || pathExists(admitted / sessionID.lowercaseString())) return 0;
  if (!keyStore.read(sessionID)) return 0;
  keyStore.remove(sessionID);
  return 1;
}

int RetainedAudioSpool::removeWithoutManifest(const std::filesystem::path& root,
                                              AudioSpoolKeyStore& keyStore,
                                              const crypto::UUID& sessionID) {
  const std::filesystem::path admitted = SpoolFileRules::admitRoot(root);
  if (!pathExists(admitted)) return 0;
  const std::string name = sessionID.lowercaseString();
  const std::filesystem::path directory = admitted / name;
  if (!pathExists(directory)) return 0;
  SpoolFileRules::privateDirectory(directory);
  SpoolDirectoryCursor rootCursor(admitted);
  SpoolDirectoryCursor session(directory);
  const std::optional<SpoolSessionLock> held = SpoolSessionLock::acquire(session.descriptor());
  if (!held) spool::fail(spool::FailureCause::heldElsewhere);
  struct stat manifestStatus {};
  if (::fstatat(session.descriptor(), "manifest.json", &manifestStatus, AT_SYMLINK_NOFOLLOW) == 0 ||
      errno != ENOENT) {
    fail(Kind::invalidState);
  }
  std::size_t entries = 0;
  while (const auto entry = session.next()) {
    if (++entries > maximumListedEntries) fail(Kind::spoolFailure);
    session.validateChild(*entry);
    if (!SpoolFileRules::isTemporaryName(*entry)) fail(Kind::spoolFailure);
  }
  rootCursor.validateIdentity();
  session.validateIdentity();
  keyStore.remove(sessionID);
  removeCheckedFolder(rootCursor, session, name);
  return 1;
}

}  // namespace norvale
