#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Clock.h"
#include "base/async/OneShotTimer.h"
#include "base/check/WeakPtr.h"

namespace norvale {

class Executor;

// Decides, once per attempt to quit while the settings screen shows, whether
// leaving is allowed: asks the page for its draft state ({"sessionId",
// "dirty", "busy"}), lets the caller confirm discarding unsaved changes, and
// gives exactly one answer per request within a time limit.
//
// A page that cannot answer (not bootstrapped, crashed, without the draft
// function, too slow) or answers off shape must not block every quit: the
// guard then asks the user as if the page held unsaved changes. Only a page
// that says it is busy refuses outright, and so does a settings session that
// went stale meanwhile.
//
// The page's reply is untrusted: it counts only with exactly the three keys,
// the session identifier of this request and genuine booleans.
//
// Main thread only. `read`, `confirm` and `finish` may call back into the
// guard; a request made while one is pending is refused at once and leaves
// the pending one alone. Destroying the guard drops a pending request without
// an answer (the owner cancels first when it needs one) and makes a reply
// still on its way inert.
class SettingsExitGuard {
 public:
  // Hands the page's draft state, or nothing when the page cannot give one,
  // to its argument, now or later.
  using Read = std::function<void(std::function<void(std::optional<nlohmann::json>)>)>;

  explicit SettingsExitGuard(Executor& executor);
  SettingsExitGuard(const SettingsExitGuard&) = delete;
  SettingsExitGuard& operator=(const SettingsExitGuard&) = delete;

  // `current` tells whether the same settings session is still open;
  // `confirm(dirty)` is true when leaving may go ahead; `finish` gets the
  // verdict exactly once, possibly before this returns.
  void request(std::string sessionID, Read read, std::function<bool()> current,
               std::function<bool(bool dirty)> confirm, Nanoseconds timeout,
               std::function<void(bool)> finish);
  // Ends a pending request with false; a later reply is ignored.
  void cancel();

  bool pending() const { return pending_; }

 private:
  struct Request {
    std::string sessionID;
    std::function<bool()> current;
    std::function<bool(bool)> confirm;
    std::function<void(bool)> finish;
  };

  void complete(std::uint64_t ticket, std::optional<nlohmann::json> value);

  Executor& executor_;
  bool pending_ = false;
  std::uint64_t generation_ = 0;
  std::optional<Request> request_;
  OneShotTimer timeout_;
  // Last: the weak pointers turn null before any other member goes.
  WeakPtrFactory<SettingsExitGuard> weakFactory_{this};
};

}  // namespace norvale
