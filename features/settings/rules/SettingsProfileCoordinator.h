#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/settings/rules/SettingsServiceCall.h"

namespace norvale {

class Executor;
class SettingsProfileFields;

// The settings screen's profile section: loads the signed-in user's profile
// details and saves the five editable fields over the version it showed.
//
// One load or save at a time; further calls are ignored, never queued. Each
// carries a ticket, and a result whose ticket is no longer current, or that
// arrives after `close`, is dropped. `canAct` turning false closes the
// coordinator for good. A failure clears "loaded" (the fields stay shown) and
// refuses every save until a load succeeds.
//
// Trust: a reply counts only with exactly its eight keys, about `actor`, with
// a safe integer version and texts that pass the profile fields' rules; a
// save must come back with a greater version and the values sent.
//
// Owns its running task in its scope. Main thread only; `onChange` and
// `onSaved` may call back into the coordinator but must not destroy it.
class SettingsProfileCoordinator {
 public:
  // The reply was unusable, or the service stored other values than sent.
  class Invalid : public std::exception {
   public:
    enum class Kind { response, changed };
    explicit Invalid(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override;

   private:
    Kind kind_;
  };

  SettingsProfileCoordinator(Executor& executor, crypto::UUID actor, SettingsServiceCall call,
                             std::function<bool()> canAct);
  ~SettingsProfileCoordinator();
  SettingsProfileCoordinator(const SettingsProfileCoordinator&) = delete;
  SettingsProfileCoordinator& operator=(const SettingsProfileCoordinator&) = delete;

  // The section while nothing is loaded. A fresh object each time.
  static nlohmann::json empty();

  void start() { load(); }
  void load();
  void save(const SettingsProfileFields& fields);
  // Ends the coordinator for good; `onChange` hears it once, `onSaved` never
  // again.
  void close();

  const nlohmann::json& snapshot() const { return *snapshot_; }
  bool closed() const { return closed_; }

  std::function<void()> onChange;
  // After each accepted save: the reply's "user_id", "display_name" and
  // "display_email" as they stand.
  std::function<void(const nlohmann::json&)> onSaved;

 private:
  struct Parsed;

  std::optional<std::int64_t> begin();
  Parsed parse(const nlohmann::json& reply) const;
  Task<void> exchange(std::int64_t ticket, std::string method, std::optional<nlohmann::json> body,
                      std::optional<std::string> key,
                      std::function<void(const nlohmann::json&)> accept);
  bool stale(std::int64_t ticket) const;
  void failed(std::exception_ptr error, std::int64_t ticket);
  void finish(std::int64_t ticket);
  void notify();

  crypto::UUID actor_;
  SettingsServiceCall call_;
  std::function<bool()> canAct_;
  std::unique_ptr<nlohmann::json> snapshot_;
  bool closed_ = false;
  bool busy_ = false;
  std::int64_t generation_ = 0;
  std::int64_t version_ = 0;
  TaskHandle task_;
  // Last: destroying it cancels the running task before anything above goes.
  TaskScope scope_;
};

}  // namespace norvale
