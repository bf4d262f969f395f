#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/Task.h"
#include "core/notedocument/NoteSaveEnvelope.h"

namespace norvale {

class Executor;
class TaskScope;

// Carries one note save: sends it, classifies the reply, commits it through
// the editor, and offers a retry with identical bytes and key or the latest
// body when the outcome is unknown. Nothing is resent automatically. Owns
// its task; main thread; callbacks may re-enter it.
class NoteSaveRecoveryCoordinator {
 public:
  struct Closures {
    std::function<bool(const NoteSaveRecoveryOwner&)> current;
    std::function<bool(const NoteSaveEnvelope&)> ready;
    std::function<Task<nlohmann::json>(const NoteSaveEnvelope&)> call;
    std::function<Task<nlohmann::json>(const NoteSaveEnvelope&)> latest;
    std::function<Task<bool>(const nlohmann::json&, const NoteSaveEnvelope&)> preflight;
    std::function<Task<bool>(const nlohmann::json&, const NoteSaveEnvelope&)> prepareCommit;
    std::function<bool(const NoteSaveEnvelope&)> latestReady;  // empty: `ready`
    std::function<Task<bool>(const NoteSaveEnvelope&)> prepareLatest;
  };

  NoteSaveRecoveryCoordinator(Executor& executor, Closures closures);
  ~NoteSaveRecoveryCoordinator();

  std::function<bool(const nlohmann::json&, const NoteSaveEnvelope&)> onCommit;
  std::function<void(const nlohmann::json&, const NoteSaveEnvelope&)> onComparison;
  std::function<bool(const nlohmann::json&, const NoteSaveEnvelope&)> onLatest;
  std::function<void(std::exception_ptr)> onDenied;
  std::function<void(std::exception_ptr)> onTransportFailure;
  std::function<void()> onChange;

  void begin(NoteSaveEnvelope envelope);
  void retry(std::string_view operation, std::int64_t epoch);
  void loadLatest(std::string_view operation, std::int64_t epoch, bool confirmed);
  void applied(std::string_view editID, std::int64_t localRevision, std::string_view session);
  void rejected(std::string_view editID, std::int64_t localRevision, std::string_view session);
  void deliveryFailed(std::string_view editID, std::int64_t localRevision,
                      std::string_view session);
  void abandon();
  void retire();

  // The ten-key recovery notice (its metadata always wire-safe), or the
  // hidden notice.
  nlohmann::json snapshot() const;
  bool hasPending() const;
  bool canAbandon() const;
  const std::optional<NoteSaveEnvelope>& pending() const;
  std::string_view phase() const;
  std::int64_t epoch() const;
  bool deliveryUncertain() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvale
