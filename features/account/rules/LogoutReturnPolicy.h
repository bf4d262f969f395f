#pragma once

#include <cstdint>
#include <optional>

#include "features/session/rules/SessionState.h"

namespace norvale {

// Decides, after a sign-out, whether the login welcome view comes back.
// One per run of the application, owned by the delegate; main thread only.
// A sign-out keeps the revision it started under, so a completion that
// arrives after a new login began (or after the application started
// terminating) changes nothing.
class LogoutReturnPolicy {
 public:
  enum class Reaction { none, showWelcome, showNothing };

  // Starts a sign-out return: nothing (and no change) while one runs;
  // otherwise the revision the sign-out must hand back on completion.
  std::optional<std::int64_t> begin();
  // A signed-in client was adopted, a new login began or the application is
  // terminating: no return to the welcome view any more.
  void cancel();
  // The asynchronous sign-out that began under `revision` has completed.
  void complete(std::int64_t revision);
  // The session client's new state while the owner observes it. When the
  // answer is showWelcome the owner also forgets the stored account marker
  // (outside the fixture mode) before it shows the login sheet.
  Reaction sessionStateChanged(SessionState state);

  std::int64_t revision() const { return revision_; }
  bool welcomePending() const { return welcomePending_; }
  bool isInFlight() const { return isInFlight_; }

 private:
  std::int64_t revision_ = 0;
  bool welcomePending_ = false;
  bool isInFlight_ = false;
};

}  // namespace norvale
