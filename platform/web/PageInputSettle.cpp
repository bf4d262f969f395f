#include "platform/web/PageInputSettle.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Deadline.h"
#include "base/async/Sleep.h"
#include "platform/web/PageCall.h"

namespace norvale {

namespace {

// How long the page is given between two counts while keys are queued.
constexpr Nanoseconds kRecount = std::chrono::milliseconds(10);

Task<void> untilTaken(std::weak_ptr<WebView> view, PageFunctionCall call, std::uint64_t keys,
                      Nanoseconds limit) {
  for (;;) {
    const PageCallResult answer = co_await callPage(view, call, limit);
    if (!answer.succeeded || !answer.value.is_number_integer() ||
        answer.value.get<std::int64_t>() < 0)
      co_return;
    if (answer.value.get<std::uint64_t>() >= keys) co_return;
    co_await sleepFor(ClockKind::uptime, kRecount);
  }
}

}  // namespace

Task<void> settlePageInput(std::weak_ptr<WebView> view, PageFunctionCall call, std::uint64_t keys,
                           Nanoseconds limit) {
  try {
    co_await withDeadline(ClockKind::uptime, limit,
                          untilTaken(std::move(view), std::move(call), keys, limit));
  } catch (const DeadlineExceededError&) {
    // The page took longer than its share: what it posted so far stands.
  }
}

}  // namespace norvale
