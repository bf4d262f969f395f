/*
 * Reads the descriptor at path_ with a size bound, hands the bytes to
 * LocalBackendVerifiedInstallation::admit together with the verifier, and tests one opening
 * deadline both before the read and after the verification.
 */
#include "features/local-backend/link/LocalBackendDescriptorFileLoader.h"

#include <cerrno>
#include <fstream>

#include "features/local-backend/link/LocalBackendServiceAdmissionFailure.h"
#include "features/local-backend/records/LocalBackendAdmissionContext.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendDescriptor.h"

namespace norvale {

Task<LocalBackendVerifiedInstallation> LocalBackendDescriptorFileLoader::installation(
    const LocalBackendAdmissionContext& admission) {
  const LocalBackendWorkDeadline opening = admission.openingDeadline();
  opening.check();
  std::ifstream file(path_, std::ios::binary);
  if (!file)
    throw LocalBackendServiceAdmissionFailure(
        LocalBackendServiceAdmissionFailure::Kind::descriptorRequired);
  // One byte past the limit is enough to know the file is too large.
  std::string data(LocalBackendDescriptor::rawLimit + 1, '\0');
  // A file shorter than the buffer sets the stream's fail bit here, which is the normal case;
  // gcount() below tells how much came, so 300 bytes read shrink the buffer to 300.
  file.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(file.gcount()));
  if (data.size() > LocalBackendDescriptor::rawLimit)
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidDescriptor);
  LocalBackendVerifiedInstallation installation =
      co_await LocalBackendVerifiedInstallation::admit(std::move(data), *verifier_);
  // The await may have used up the budget, so a result that comes too late is not returned.
  opening.check();
  co_return installation;
}

}  // namespace norvale
