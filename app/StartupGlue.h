#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

class AppDelegate;

// Binds the production launch to its service: makes the local backend
// controller when the launch configuration asks for a durable local backend
// and a factory was given, then makes and starts the start-up coordinator
// (readiness check, login restore), and hands the restored session to the
// account flows or shows the login once it is ready. Every callback it
// gives holds the delegate weakly and acts only while the coordinator or
// controller it belongs to is still the delegate's and the launch
// configuration is the one it captured.
//
// Main thread only; never throws.
class StartupGlue {
 public:
  explicit StartupGlue(AppDelegate& delegate) : delegate_(delegate) {}

  void prepareStartup();
  void prepareLocalBackendController();
  // The controller's projection, null without a controller.
  nlohmann::json localBackendProjection() const;

 private:
  AppDelegate& delegate_;
};

}  // namespace norvale
