/*
 * Walks a spool root and reports the session folders that belong to a scope, a limited number at a
 * time. One cursor on the root is kept between pages, while a short-lived cursor opens each
 * session folder to read its manifest, which binds() then judges. Failures inside a session folder
 * are swallowed and leave that session out; failures of the root reach the caller of nextPage. The
 * two single-session questions repeat the same checks later, because a folder can change after it
 * was listed.
 */
#include "features/recording/spool/RetainedSpoolDiscovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "features/recording/spool/RetainedSpoolManifest.h"
#include "features/recording/spool/SpoolDirectoryCursor.h"
#include "features/recording/spool/SpoolFileRules.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

bool lacksManifest(const SpoolDirectoryCursor& session) {
  struct stat status {};
  // Only ENOENT counts as lacking. A link named manifest.json, even a dangling one, is present
  // because it is not followed, and any other error also gives false.
  return ::fstatat(session.descriptor(), "manifest.json", &status, AT_SYMLINK_NOFOLLOW) != 0 &&
         errno == ENOENT;
}

}  // namespace

// The cursor opens the admitted `root_`, so `root_` has to stay declared before `cursor_`.
RetainedSpoolDiscovery::RetainedSpoolDiscovery(const std::filesystem::path& root,
                                               RetainedSpoolScope scope,
                                               std::set<std::string> recognizedLegacySessionIDs)
    : root_(SpoolFileRules::admitRoot(root)),
      scope_(std::move(scope)),
      cursor_(std::make_unique<SpoolDirectoryCursor>(root_)),
      legacy_(std::move(recognizedLegacySessionIDs)) {}

RetainedSpoolDiscovery::RetainedSpoolDiscovery(const std::filesystem::path& root,
                                               RetainedSpoolScope scope, EveryLegacySpool)
    : RetainedSpoolDiscovery(root, std::move(scope)) {
  everyLegacy_ = true;
}

RetainedSpoolDiscovery::~RetainedSpoolDiscovery() = default;

bool RetainedSpoolDiscovery::isSessionDirectoryName(const std::string& name) {
  return crypto::UUID::isCanonical(name);
}

bool RetainedSpoolDiscovery::binds(const RetainedSpoolManifest& manifest,
                                   const crypto::UUID& sessionID, const RetainedSpoolScope& scope,
                                   bool legacyAccepted) {
  // An infinite or NaN expiry is refused, as no comparison with a time would mean anything.
  if (!(manifest.sessionID == sessionID) || !std::isfinite(manifest.expiresAt)) return false;
  // A hash that is present decides alone: legacyAccepted cannot rescue a manifest of another
  // scope.
  return manifest.scopeHash ? *manifest.scopeHash == scope.hash() : legacyAccepted;
}

RetainedSpoolDiscoveryPage RetainedSpoolDiscovery::nextPage(std::size_t maxEntries) {
  if (maxEntries < 1 || maxEntries > maximumPageEntries) {
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  }
  cursor_->validateIdentity();
  if (completed_) {
    cursor_->rewind();
    completed_ = false;
  }
  RetainedSpoolDiscoveryPage page;
  // Skipped names count as examined, so a page may be empty before the end is reached. With
  // exactly 32 matching folders and a limit of 32, the first page is full but not complete, and
  // the second is empty and complete. Callers must go by completedCycle.
  for (std::size_t examined = 0;
       examined < entriesExaminedPerPage && page.descriptors.size() < maxEntries; ++examined) {
    const auto name = cursor_->next();
    if (!name) {
      completed_ = true;
      break;
    }
    if (!isSessionDirectoryName(*name)) continue;
    // The dereference rests on the name check just above.
    const crypto::UUID sessionID = *crypto::UUID::parse(*name);
    try {
      SpoolDirectoryCursor session(root_ / *name);
      if (everyLegacy_ && lacksManifest(session)) {
        session.validateIdentity();
        page.descriptors.push_back({sessionID, 0, true});
        continue;
      }
      const RetainedSpoolManifest manifest = session.readManifest();
      if (!binds(manifest, sessionID, scope_, everyLegacy_ || legacy_.contains(*name))) continue;
      // Checked after the manifest was read and before the session is listed, so what was read
      // belongs to the folder that is reported.
      session.validateIdentity();
      page.descriptors.push_back({sessionID, manifest.expiresAt});
    } catch (const AudioCaptureFailure&) {
      // This session is left out; the others go on.
    }
  }
  // Outside the try on purpose: a root that fails here throws, and the whole page is dropped.
  cursor_->validateIdentity();
  page.completedCycle = completed_;
  return page;
}

bool RetainedSpoolDiscovery::matchesCurrentScope(const crypto::UUID& sessionID) {
  cursor_->validateIdentity();
  try {
    SpoolDirectoryCursor session(root_ / sessionID.lowercaseString());
    const RetainedSpoolManifest manifest = session.readManifest();
    session.validateIdentity();
    // Inside the try, so a root that changes during the read gives false, while one that fails the
    // first check throws.
    cursor_->validateIdentity();
    return binds(manifest, sessionID, scope_, everyLegacy_);
  } catch (const AudioCaptureFailure&) {
    return false;
  }
}

bool RetainedSpoolDiscovery::isWithoutManifest(const crypto::UUID& sessionID) {
  cursor_->validateIdentity();
  try {
    SpoolDirectoryCursor session(root_ / sessionID.lowercaseString());
    const bool lacking = lacksManifest(session);
    session.validateIdentity();
    cursor_->validateIdentity();
    return everyLegacy_ && lacking;
  } catch (const AudioCaptureFailure&) {
    return false;
  }
}

}  // namespace norvale
