#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace norvale {

// Whether the machine is in a state for background work: the four facts
// the desktop session tells, as changes. Reasons: "sleep" (the machine is
// going to sleep or sleeps), "screen" (the displays sleep), "session" (the
// login session is not the active one), "lock" (the screen is locked).
// Main thread only; changes arrive on the main loop.
class SessionAvailability {
 public:
  struct Reading {
    std::optional<bool> sessionInactive;
    std::optional<bool> locked;
    std::optional<bool> screenSleeping;
  };

  virtual ~SessionAvailability() = default;

  // What could be read at creation; unknown where nothing answered.
  virtual Reading initial() const = 0;
  // Called with (reason, suspended) for every change after creation.
  std::function<void(std::string_view reason, bool suspended)> onChange;
};

}  // namespace norvale
