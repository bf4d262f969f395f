/*
 * Builds the record that refuses a request on account of the journal, along two paths that end in
 * the same checks. make() first matches the request against the installation's descriptor, then
 * hands the descriptor's own values to fromFields(), which validates them and fills the private
 * fields.
 */
#include "features/local-backend/records/LocalBackendJournalAdmissionRejection.h"

#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendRequest.h"
#include "features/local-backend/records/LocalBackendValidation.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {

LocalBackendJournalAdmissionRejection LocalBackendJournalAdmissionRejection::make(
    const LocalBackendRequest& request, const LocalBackendVerifiedInstallation& installation,
    LocalBackendErrorCode code) {
  const LocalBackendDescriptor& descriptor = installation.descriptor();
  // A request without a digest is matched by installation ID alone; the optional is tested before
  // it is dereferenced.
  if (request.installationID() != descriptor.installationID() ||
      (request.descriptorSHA256() && *request.descriptorSHA256() != descriptor.sha256()))
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::contextMismatch);
  return fromFields(request.requestID(), descriptor.installationID(), descriptor.sha256(), code);
}

LocalBackendJournalAdmissionRejection LocalBackendJournalAdmissionRejection::fromFields(
    std::string requestID, std::string installationID, std::string descriptorSHA256,
    LocalBackendErrorCode code) {
  using V = LocalBackendValidation;
  // Just two codes are admitted here, so dockerUnavailable with three well-formed identifiers
  // still throws invalidPayload. The reply decoder relies on this check for its journal branch.
  if (!V::uuid(requestID) || !V::uuid(installationID) || !V::hex(descriptorSHA256, 64) ||
      (code != LocalBackendErrorCode::existingDataRequired &&
       code != LocalBackendErrorCode::recoveryRequired))
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidPayload);
  LocalBackendJournalAdmissionRejection rejection;
  rejection.requestID_ = std::move(requestID);
  rejection.installationID_ = std::move(installationID);
  rejection.descriptorSHA256_ = std::move(descriptorSHA256);
  rejection.code_ = code;
  return rejection;
}

}  // namespace norvale
