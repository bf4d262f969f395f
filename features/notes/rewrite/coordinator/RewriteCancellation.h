#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/notes/rewrite/coordinator/RewriteGeneration.h"

namespace norvale {

// Stopping an intent with the service: one request whose body and key are
// made once, so a replay after an unknown outcome asks the same question.
// The stop names the intent version it expects; the service answers with
// the intent one version later, stopped.
// Main thread only.
class RewriteCancellation {
 public:
  // The version a stop expects: the candidate's "intent_version" once a
  // candidate exists (the service moved the intent on when it made it),
  // else the version the coordinator last confirmed. Intent records carry
  // "version", never "intent_version", so the candidate is the only place
  // a newer one can come from.
  static std::int64_t expectedVersion(const std::optional<nlohmann::json>& candidate,
                                      std::int64_t intentVersion);

  RewriteCancellation(std::int64_t expectedVersion, std::string key)
      : body_{{"expected_version", expectedVersion}}, key_(std::move(key)) {}

  // Sends (or resends) the stop for `storedIntent`; `jobID` is the
  // candidate job once one exists. Gives the stopped intent, or none when
  // the step went stale meanwhile. Throws HTTPFailure(0) for a reply that
  // fails its checks and whatever the call threw.
  Task<std::optional<nlohmann::json>> run(RewriteGeneration::Hooks hooks,
                                          nlohmann::json storedIntent,
                                          std::optional<std::string> jobID, std::string meeting,
                                          std::string kind);

  // A definite refusal of the stop (4xx, but not 408 or 429): asking again
  // would be refused again.
  static bool definiteRefusal(const std::exception_ptr& error);

  const nlohmann::json& body() const { return body_; }
  const std::string& key() const { return key_; }

 private:
  nlohmann::json body_;
  std::string key_;
};

}  // namespace norvale
