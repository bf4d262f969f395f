/*
 * Delegates the loading to the agent factory and checks one opening deadline, taken at the start,
 * on both sides of the call, so the time the factory spends counts against it.
 */
#include "features/local-backend/link/LocalBackendFactoryInstallationLoader.h"

#include "features/local-backend/link/LocalBackendAgentFactory.h"
#include "features/local-backend/records/LocalBackendAdmissionContext.h"

namespace norvale {

Task<LocalBackendVerifiedInstallation> LocalBackendFactoryInstallationLoader::installation(
    const LocalBackendAdmissionContext& admission) {
  const LocalBackendWorkDeadline opening = admission.openingDeadline();
  opening.check();
  LocalBackendVerifiedInstallation loaded = co_await factory_->loadInstallation(admission);
  opening.check();
  co_return loaded;
}

}  // namespace norvale
