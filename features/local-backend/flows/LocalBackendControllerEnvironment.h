#pragma once

#include <functional>
#include <memory>

namespace norvale {

class LocalBackendClient;
class LocalBackendInstallationLoading;
class LocalBackendServiceRegistering;
class LocalBackendVerifiedInstallation;

// What a working controller is given: the installation loader, the launch
// agent's registration, and a maker of clients for a verified installation
// (which may fail). The application passes none.
struct LocalBackendControllerEnvironment {
  std::shared_ptr<LocalBackendInstallationLoading> loader;
  std::shared_ptr<LocalBackendServiceRegistering> registration;
  std::function<std::shared_ptr<LocalBackendClient>(const LocalBackendVerifiedInstallation&)>
      makeClient;
};

}  // namespace norvale
