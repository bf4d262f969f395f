#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "features/settings/rules/SettingsServiceCall.h"

namespace norvale {

class Executor;

// The settings screen's default summary model for one workspace: loads the
// model catalogue, then the user's preference, and saves a new choice over
// the version it showed.
//
// One load or save at a time; further calls are ignored, never queued. Each
// carries a ticket, and a result whose ticket is no longer current, or that
// arrives after `close`, is dropped. `canAct` turning false, or a workspace
// id that is not a lower-case UUID, closes the coordinator for good. Every
// failure empties the section (no models, "loaded" false) with one sentence;
// only a new load makes a choice possible again.
//
// Trust: replies count only with exactly the expected keys and every value
// within its rule; a save must come back with the model sent and a greater
// version.
//
// Owns its running task in its scope. Main thread only; `onChange` may call
// back into the coordinator (closing it included) but must not destroy it.
class SettingsSummaryCoordinator {
 public:
  // A reply was unusable or did not confirm the save.
  class Invalid : public std::exception {
   public:
    const char* what() const noexcept override { return "unusable summary preference reply"; }
  };

  struct Model {
    std::string id;
    std::string label;
    bool available = false;
  };

  SettingsSummaryCoordinator(Executor& executor, std::string workspace, SettingsServiceCall call,
                             std::function<bool()> canAct);
  ~SettingsSummaryCoordinator();
  SettingsSummaryCoordinator(const SettingsSummaryCoordinator&) = delete;
  SettingsSummaryCoordinator& operator=(const SettingsSummaryCoordinator&) = delete;

  // The section while nothing is loaded. A fresh object each time.
  static nlohmann::json empty();
  // A service text: 1 to 200 Unicode scalars without control or format
  // characters.
  static bool text(const nlohmann::json& value);

  void load();
  void set(const std::string& modelId);
  // Ends the coordinator for good; `onChange` hears it once.
  void close();

  const nlohmann::json& snapshot() const { return *snapshot_; }
  bool closed() const { return closed_; }

  std::function<void()> onChange;

 private:
  struct Preference {
    std::string modelId;
    std::int64_t version = 0;
  };

  std::optional<std::int64_t> begin();
  std::vector<Model> catalog(const nlohmann::json& reply) const;
  Preference preference(const nlohmann::json& reply, const std::vector<Model>& models) const;
  void publish(const std::string& modelId);
  Task<void> loading(std::int64_t ticket);
  Task<void> saving(std::int64_t ticket, std::string modelId, std::int64_t expected,
                    std::string key);
  bool stale(std::int64_t ticket) const;
  // True when the task may go on: not stale, not cancelled, `canAct` (else
  // closes).
  bool mayGoOn(std::int64_t ticket, const CancellationToken& cancellation);
  void failed(std::exception_ptr error, std::int64_t ticket);
  void finish(std::int64_t ticket);
  void notify();
  SettingsQuery query() const;

  std::string workspace_;
  SettingsServiceCall call_;
  std::function<bool()> canAct_;
  std::unique_ptr<nlohmann::json> snapshot_;
  bool closed_ = false;
  bool inFlight_ = false;
  std::int64_t generation_ = 0;
  std::int64_t version_ = 0;
  std::vector<Model> models_;
  TaskHandle task_;
  // Last: destroying it cancels the running task before anything above goes.
  TaskScope scope_;
};

}  // namespace norvale
