#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace norvale {

class StartupEnvironment;

// Binds the production launch to its service: makes the local backend
// controller when the launch configuration asks for a durable local backend
// and a factory was given, then makes and starts the start-up coordinator
// (readiness check, login restore), and hands the restored session to the
// account flows or shows the login once it is ready. Every callback it
// gives holds the environment weakly and acts only while the coordinator or
// controller it belongs to is still the launch's and the launch
// configuration is the one it captured.
//
// Main thread only; never throws.
class StartupGlue {
 public:
  explicit StartupGlue(std::unique_ptr<StartupEnvironment> environment);
  ~StartupGlue();

  void prepareStartup();
  void prepareLocalBackendController();
  // The controller's projection, null without a controller.
  nlohmann::json localBackendProjection() const;

 private:
  std::unique_ptr<StartupEnvironment> environment_;
};

}  // namespace norvale
