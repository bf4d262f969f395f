#pragma once

#include <cstdint>
#include <memory>

#include "base/async/Clock.h"
#include "base/async/Task.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"

namespace norvale {

// Waits, within `limit`, until the page in `view` has taken `keys` key
// presses: `call` answers how many trusted key presses the page has seen
// since it loaded, and is made again until that reaches `keys`. The engine
// hands a view its keys one at a time, each after the page handled the one
// before, so a single call can overtake keys still queued for the page;
// once the count is reached, every post the page made for those keys has
// arrived. A page that does not answer, answers something else or takes
// longer ends the wait with what native code holds. Never throws.
//
// Main thread only; the view is held weakly.
Task<void> settlePageInput(std::weak_ptr<WebView> view, PageFunctionCall call, std::uint64_t keys,
                           Nanoseconds limit);

}  // namespace norvale
