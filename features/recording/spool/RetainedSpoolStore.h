#pragma once

#include <vector>

#include "base/crypto/UUID.h"
#include "features/recording/spool/RetainedSpoolDiscovery.h"
#include "features/recording/spool/SpoolRetentionAuthorization.h"

namespace norvale {

// The retained spools of one scope as the sweeper sees them: the next
// candidates, whether a candidate is still what was offered, and the three
// removals the service's answer can allow (an expired spool, a session
// folder without a manifest, a key whose folder is gone). Main thread only;
// any member may throw, which drops the candidate at hand for this pass.
class RetainedSpoolStore {
 public:
  virtual ~RetainedSpoolStore() = default;

  virtual std::vector<RetainedSpoolCandidate> nextPage() = 0;
  virtual bool candidateIsCurrent(const crypto::UUID& sessionID) = 0;
  virtual void purge(const SpoolRetentionAuthorization& authorization) = 0;

  // A session folder without a manifest: still so, and its removal with its
  // key.
  virtual bool withoutManifestIsCurrent(const crypto::UUID& sessionID) = 0;
  virtual void removeWithoutManifest(const crypto::UUID& sessionID) = 0;

  // Keys whose session folder is gone, and the removal of one while its
  // folder is still missing.
  virtual std::vector<crypto::UUID> keysWithoutFolder() = 0;
  virtual void removeKeyWithoutFolder(const crypto::UUID& sessionID) = 0;
};

}  // namespace norvale
