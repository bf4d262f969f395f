#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/async/Task.h"

namespace norvale {

// Loads the service's authoritative copy of a meeting and of its note, one
// after the other, and decides what the result may be used for: the view may
// have moved on while a load was suspended (superseded), or a local draft
// must be kept rather than replaced (draft preserved).
//
// Knows neither endpoints nor note format: the caller passes both loads and
// both questions. Runs on the main executor; the closures are called there.
// Load errors pass through unchanged, uncaught and not retried.
class AuthoritativeNoteLoader {
 public:
  AuthoritativeNoteLoader() = delete;

  // Both loads succeeded and may be used.
  struct Loaded {
    nlohmann::json meeting;
    nlohmann::json note;
  };
  // The request that started the fetch is no longer the current one.
  struct Superseded {};
  // Both loads succeeded, but a local draft exists: keep the open document.
  struct DraftPreserved {};
  using Result = std::variant<Loaded, Superseded, DraftPreserved>;

  using Load = std::function<Task<nlohmann::json>()>;

  // `isCurrent` is asked before the first load and after each load;
  // `hasDraft` only once, after both, so a draft begun during the loads
  // counts. The meeting is always loaded before the note, never in parallel.
  static Task<Result> fetch(Load meeting, Load note, std::function<bool()> isCurrent,
                            std::function<bool()> hasDraft);
};

}  // namespace norvale
