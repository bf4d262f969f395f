#pragma once

#include <memory>
#include <optional>

#include "base/async/Clock.h"
#include "base/async/Task.h"
#include "platform/web/PageFunctionCall.h"

namespace norvale {

class WebView;

// Runs `call` in `web` and races the page's answer against a timer of
// `limit` on the uptime clock: the first of the two resumes the caller,
// exactly once. Gives the page's result (which may be a failure), or none
// when the timer won, the view was already gone or the awaiting task was
// cancelled; it never throws. Nothing here looks at what the answer means,
// or at whether the asker is still the same: the callers re-check their own
// state after the await.
//
// Main thread only; the view is held weakly.
Task<std::optional<PageCallResult>> racePageCall(std::weak_ptr<WebView> web, PageFunctionCall call,
                                                 Nanoseconds limit);

}  // namespace norvale
