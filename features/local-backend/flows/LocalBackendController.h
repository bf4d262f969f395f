#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

// The application-side controller of a durable local backend: it checks,
// starts and registers the backend and publishes its projection (the
// shell's "localBackend" slot). LocalBackendAgentController is the one
// implementation; the application gets one only from a
// LocalBackendServiceFactory, and the shipped build is given none, so
// there its slot stays null. Main thread only; callbacks run from the main
// loop.
class LocalBackendController {
 public:
  virtual ~LocalBackendController() = default;

  virtual nlohmann::json projection() const = 0;
  // One of the four local backend actions, with its epoch (0 when absent).
  virtual void handle(std::string_view action, std::int64_t epoch) = 0;
  // The shell context epoch, in decimal, that owns its page controls.
  virtual void updateOwner(const std::string& owner) = 0;
  virtual void prepare() = 0;
  virtual void close() = 0;

  std::function<void()> onChange;
  // The backend it started is ready.
  std::function<void()> onOwnedReady;
};

// Supplies local backend controllers; given to the application only when it
// may run a local backend.
class LocalBackendServiceFactory {
 public:
  virtual ~LocalBackendServiceFactory() = default;

  // `canAct` is the application's test whether the controller may act now.
  virtual std::unique_ptr<LocalBackendController> makeController(std::string workspace,
                                                                 std::function<bool()> canAct) = 0;
};

}  // namespace norvale
