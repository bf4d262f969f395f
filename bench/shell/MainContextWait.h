#pragma once

#include <chrono>
#include <functional>

namespace norvale {

// Runs the default main context (where GTK and WebKit live) until `done`
// holds or `limit` passes; blocks between events, so the wake-up is as
// prompt as the engine's own. Whether `done` holds at the end.
bool runDefaultContextUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Runs the default main context for `duration`, whatever happens.
void drainDefaultContextFor(std::chrono::milliseconds duration);

}  // namespace norvale
