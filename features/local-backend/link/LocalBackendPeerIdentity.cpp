/*
 * Holds a user and session pair that is checked for a positive session when made, and compares
 * peers against it.
 */
#include "features/local-backend/link/LocalBackendPeerIdentity.h"

#include "features/local-backend/link/LocalBackendIdentityExport.h"
#include "features/local-backend/link/LocalBackendServiceTrustFailure.h"

namespace norvale {

std::optional<LocalBackendPeerIdentity> LocalBackendPeerIdentity::make(std::uint32_t uid,
                                                                       std::int32_t auditSession) {
  if (auditSession <= 0) return std::nullopt;
  return LocalBackendPeerIdentity(uid, auditSession);
}

LocalBackendPeerIdentity LocalBackendPeerIdentity::current() {
  // Zeroed first, so a record whose session is never filled in fails the check below.
  QuorelLocalBackendIdentity record{};
  if (quorel_local_backend_identity(&record) != 0 || record.auditSession <= 0)
    throw LocalBackendServiceTrustFailure(
        LocalBackendServiceTrustFailure::Kind::identityUnavailable);
  return LocalBackendPeerIdentity(record.uid, record.auditSession);
}

bool LocalBackendPeerIdentity::admits(std::uint32_t uid,
                                      std::optional<std::uint32_t> auditSession) const {
  // The range test comes before the cast: 4294967295 is refused as too large instead of being
  // converted to -1. A missing session is refused before it is dereferenced.
  return uid == uid_ && auditSession && *auditSession <= 2147483647u &&
         static_cast<std::int32_t>(*auditSession) == auditSession_ && *auditSession > 0;
}

}  // namespace norvale
