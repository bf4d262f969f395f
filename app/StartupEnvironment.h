#pragma once

#include <functional>
#include <memory>

#include "base/check/WeakPtr.h"

namespace norvale {

class AccountFlows;
class Executor;
class HTTPTransport;
class LocalBackendServiceFactory;
class ServiceReachability;
struct LaunchState;

// What the start-up binding needs of the rest of the application: the three
// services it starts with (the main executor, the transport maker and the
// local backend's factory), the launch state it makes the start-up
// coordinator and the local backend controller in, the account flows the
// restored session arrives in and that take it, the service reachability it
// asks to check again, whether the
// main window is free for the local backend's own prompts, and the shell's
// publication.
//
// Main thread only. The composition root implements it over the delegate;
// the weak pointer it gives turns null when it goes.
class StartupEnvironment {
 public:
  virtual ~StartupEnvironment() = default;

  virtual WeakPtr<StartupEnvironment> weakPtr() = 0;
  // The main thread's executor the start-up coordinator runs on.
  virtual Executor& mainExecutor() = 0;
  // Makes the HTTP transport the readiness check asks through.
  virtual const std::function<std::unique_ptr<HTTPTransport>()>& makeTransport() const = 0;
  // The local backend's service factory; none in builds without one.
  virtual LocalBackendServiceFactory* localBackendFactory() const = 0;
  virtual LaunchState& launch() = 0;
  virtual bool sessionUsable() const = 0;
  virtual AccountFlows& accountFlows() = 0;
  // The session's service reachability, which the owned backend's readiness
  // asks to check again.
  virtual ServiceReachability& serviceReachability() = 0;
  // The shell runs without its failure view, and no panel, metadata sheet
  // or modal surface is up.
  virtual bool mainWindowFree() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;
};

}  // namespace norvale
