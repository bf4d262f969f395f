#pragma once

#include <chrono>
#include <optional>

namespace norvale {

// When each step of one page's start happened, on the steady clock of the
// process that drives the view. A step the page did not go through stays
// empty. Filled from the main loop as the engine reports each step, so every
// time is when the native side learnt of it.
struct PageTimeline {
  using Clock = std::chrono::steady_clock;

  Clock::time_point started;                       // load asked for
  std::optional<Clock::time_point> pageRequested;  // the scheme's first request
  std::optional<Clock::time_point> committed;
  std::optional<Clock::time_point> finished;
  std::optional<Clock::time_point> bootstrapSent;  // the host only
  std::optional<Clock::time_point> bootstrapAnswered;
  std::optional<Clock::time_point> settleSent;
  std::optional<Clock::time_point> settleAnswered;
  std::optional<Clock::time_point> revealed;  // the host's gate showed the view
  // The end of the first paint after which the screen shows the page's
  // content (ScreenPixelWatch).
  std::optional<Clock::time_point> onScreen;

  // Milliseconds from `started` to `at`, or nothing when the step is missing.
  std::optional<double> millisecondsTo(const std::optional<Clock::time_point>& at) const {
    if (!at) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*at - started).count();
  }
};

}  // namespace norvale
