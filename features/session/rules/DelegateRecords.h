#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/NativeSessionLifetime.h"
#include "features/session/rules/SignedInScope.h"

namespace norvale {

// Small records that tie long-running work to the session, workspace and
// screen it started for: work captures one when it starts and drops its
// result when the application's current one differs. A client is named by
// its serial (never kept alive, never used to reach it). Plain values; main
// thread.

// The session the reachability coordinator is bound to.
using ConnectionBinding = SignedInScope;

// The session that owns a piece of meeting-related work.
struct ActivityOwner {
  std::uint64_t client = 0;
  NativeSessionLifetime lifetime;
  std::string actor;
  std::string workspace;
  bool operator==(const ActivityOwner&) const = default;
};

// A meeting notice the user accepted, whose recording start is pending. A
// shared object, not a value: withdrawing the start clears `allowStart` on
// the object itself, so every flow still holding it sees the withdrawal.
// Generic over the notice type and the preferences type of the meeting
// detection.
template <class Invitation, class Preferences>
class AcceptedActivityStart {
 public:
  AcceptedActivityStart(Invitation invitation, ActivityOwner owner, Preferences preferences,
                        std::int64_t generation)
      : generation(generation),
        invitation_(std::move(invitation)),
        owner_(std::move(owner)),
        preferences_(std::move(preferences)) {}

  const Invitation& invitation() const { return invitation_; }
  const ActivityOwner& owner() const { return owner_; }
  const Preferences& preferences() const { return preferences_; }

  // The note request generation at acceptance; the start is void once the
  // application's counter moves on.
  std::int64_t generation;
  bool allowStart = true;

  void withdraw() { allowStart = false; }

 private:
  Invitation invitation_;
  ActivityOwner owner_;
  Preferences preferences_;
};

// The result of loading a note into the editor.
struct NoteLoadOutcome {
  enum class Kind { failed, adopted, superseded, draftPreserved };
  Kind kind = Kind::adopted;
  std::optional<HTTPFailure> failure;  // only with failed: the service's refusal, if any

  static NoteLoadOutcome failedWith(std::optional<HTTPFailure> failure) {
    return NoteLoadOutcome{Kind::failed, std::move(failure)};
  }
};

}  // namespace norvale
