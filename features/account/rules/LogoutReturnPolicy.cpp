/*
 * Tracks one sign-out at a time by a revision number that begin() and cancel() advance. After
 * begin() gives 1 and cancel() moves on to 2, a late complete(1) no longer matches and changes
 * nothing.
 */
#include "features/account/rules/LogoutReturnPolicy.h"

namespace norvale {

std::optional<std::int64_t> LogoutReturnPolicy::begin() {
  if (isInFlight_) return std::nullopt;
  ++revision_;
  welcomePending_ = true;
  isInFlight_ = true;
  return revision_;
}

void LogoutReturnPolicy::cancel() {
  ++revision_;
  welcomePending_ = false;
  isInFlight_ = false;
}

void LogoutReturnPolicy::complete(std::int64_t revision) {
  if (revision != revision_) return;
  welcomePending_ = false;
  isInFlight_ = false;
}

LogoutReturnPolicy::Reaction LogoutReturnPolicy::sessionStateChanged(SessionState state) {
  if (!welcomePending_) return Reaction::none;
  switch (state) {
    case SessionState::signedOut:
      // Cleared so that a repeated signedOut gives none; isInFlight_ stays set until complete() or
      // cancel().
      welcomePending_ = false;
      return Reaction::showWelcome;
    case SessionState::reloginRequired:
    case SessionState::storageFailure:
      welcomePending_ = false;
      return Reaction::showNothing;
    case SessionState::active:
    case SessionState::refreshing:
      return Reaction::none;
  }
  return Reaction::none;
}

}  // namespace norvale
