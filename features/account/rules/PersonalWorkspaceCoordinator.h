#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/account/rules/PersonalWorkspaceHost.h"
#include "features/account/rules/PersonalWorkspaceResolution.h"

namespace norvale {

class Executor;
class TaskScope;

// Fetches and interprets the signed-in user's personal workspace for one
// resolution stage. Owns its fetch task; the reply is trusted only after its
// strict parse. Main thread; it owns its host, whose calls may re-enter it
// (close() included), and calls it no more once closed.
class PersonalWorkspaceCoordinator {
 public:
  PersonalWorkspaceCoordinator(Executor& executor, std::string actor,
                               std::function<Task<nlohmann::json>()> call,
                               std::unique_ptr<PersonalWorkspaceHost> host);
  ~PersonalWorkspaceCoordinator();
  PersonalWorkspaceCoordinator(const PersonalWorkspaceCoordinator&) = delete;
  PersonalWorkspaceCoordinator& operator=(const PersonalWorkspaceCoordinator&) = delete;

  // Starts a fetch unless closed, busy, resolved or the stage cannot act.
  void retry();
  // Ends the coordinator for good; calls nothing.
  void close();

  bool busy() const { return busy_; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& resolvedWorkspace() const { return resolvedWorkspace_; }
  const std::optional<PersonalWorkspaceResolution>& outcome() const { return outcome_; }
  bool closed() const { return closed_; }

 private:
  Task<void> fetch(std::int64_t generation);
  // Not closed, this fetch still the newest, not cancelled, the stage able
  // to act.
  bool stillCurrent(std::int64_t generation, bool cancelled) const;
  // Tells the host, unless closed.
  void changed();

  std::string actor_;
  std::function<Task<nlohmann::json>()> call_;
  std::unique_ptr<PersonalWorkspaceHost> host_;
  bool busy_ = false;
  std::string message_ = "保存先を確認します。";
  std::optional<std::string> resolvedWorkspace_;
  std::optional<PersonalWorkspaceResolution> outcome_;
  bool closed_ = false;
  std::int64_t generation_ = 0;
  std::unique_ptr<TaskScope> tasks_;
};

}  // namespace norvale
