#pragma once

#include <functional>

#include "features/session/rules/SessionFailure.h"

// Helpers the access flows (the access request and the invitation) share.
namespace norvale::access {

// A reply without the shape the service promises ends the flow as a
// configuration fault.
[[noreturn]] inline void invalidReply() {
  throw SessionFailure(SessionFailure::Kind::invalidConfiguration);
}

inline void notify(const std::function<void()>& callback) {
  // A copy: the callback may clear or replace itself, or close the flow.
  if (std::function<void()> copy = callback) copy();
}

}  // namespace norvale::access
