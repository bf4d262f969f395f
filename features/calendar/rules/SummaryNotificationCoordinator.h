#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/calendar/rules/NotificationAuthorization.h"
#include "features/calendar/rules/SummaryNotificationHost.h"

namespace norvale {

class Executor;
class SummaryNotificationDelivery;

// Summary-ready notifications of one signed-in session: watches each summary
// job the recording flow registers (at most 8 at a time, 1024 in the
// coordinator's life, each for 120 s), polls it every 2 s while it works and
// posts one notification once its candidate is available; owns the
// settings switch (the stored preference and the permission word).
//
// Main thread only. Polls are driven by tick() (the application's 1-second
// timer), never by timers of their own. Stale work is recognised by the
// generation (raised by every clearTargets()) and by the target's identity.
// Its tasks live in its own scope.
class SummaryNotificationCoordinator {
 public:
  SummaryNotificationCoordinator(Executor& executor, std::unique_ptr<SummaryNotificationHost> host,
                                 SummaryNotificationDelivery& delivery);
  ~SummaryNotificationCoordinator();
  SummaryNotificationCoordinator(const SummaryNotificationCoordinator&) = delete;
  SummaryNotificationCoordinator& operator=(const SummaryNotificationCoordinator&) = delete;

  // A fresh object each time.
  static nlohmann::json empty();

  std::function<void()> onChange;

  void registerJob(const std::string& meeting, const std::string& job);
  void cancel(const std::string& meeting);
  void tick();
  nlohmann::json snapshot() const;
  // `enabled`: switch on or off; none only re-reads the permission.
  void settingsOperation(std::optional<bool> enabled, std::function<bool()> settingsCurrent);
  void resetSettings();
  void close();
  bool presentationAllowed(const std::string& identifier);
  void clearTargets();

  std::size_t watchedCountForTesting() const { return targets_.size(); }

 private:
  struct Target {
    std::string meeting;
    std::string job;
    std::uint64_t created = 0;
    std::string identifier;
    int polls = 0;
    std::uint64_t next = 0;
    bool busy = false;
    bool delivered = false;
    TaskHandle task;
  };
  using TargetPtr = std::shared_ptr<Target>;

  std::optional<std::uint64_t> clock();
  bool young(const Target& target, std::uint64_t at) const;
  bool registered(const TargetPtr& target) const;
  bool live(const TargetPtr& target, std::uint64_t generation);
  void remove(TargetPtr target);
  void stopWatching(TargetPtr target);
  Task<void> poll(TargetPtr target, std::uint64_t generation);
  Task<void> pollSteps(const TargetPtr& target, std::uint64_t generation);
  Task<bool> candidateAvailable(std::string candidate, std::string job, std::string meeting);
  Task<void> runSettings(std::optional<bool> enabled, std::function<bool()> settingsCurrent,
                         std::string token);
  void signal();

  std::unique_ptr<SummaryNotificationHost> host_;
  SummaryNotificationDelivery& delivery_;
  std::uint64_t generation_ = 0;
  bool closed_ = false;
  std::optional<std::uint64_t> lastClock_;
  std::optional<std::string> settingsToken_;
  TaskHandle permissionTask_;
  NotificationAuthorization authorization_ = NotificationAuthorization::unchecked;
  bool saveFailed_ = false;
  bool capacityReached_ = false;
  std::map<std::string, TargetPtr, std::less<>> targets_;
  std::set<std::string, std::less<>> seen_;
  TaskScope scope_;
};

// The settings slot's summary notification block while the coordinator is
// not shown: the empty state with the stored choice (off when nothing is
// stored).
nlohmann::json summaryNotificationEmpty(std::optional<bool> stored);

}  // namespace norvale
