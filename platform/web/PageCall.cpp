/*
 * Runs a page function in two ways, as a coroutine and with a callback, and logs failures through
 * one helper. In the coroutine the page's answer, a timer and cancellation compete for one
 * completion, and the first to resolve it sets the result. A result with `answered` false is not
 * logged there.
 */
#include "platform/web/PageCall.h"

#include <string>

#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/log/Log.h"

namespace norvale {

namespace {

void logFailure(const std::string& function, const PageCallResult& result) {
  if (result.succeeded) return;
  log::warning(log::Domain::web, "page call " +
                                     (function.empty() ? std::string("(script)") : function) +
                                     " failed: " + result.failure);
}

}  // namespace

Task<PageCallResult> callPage(std::weak_ptr<WebView> view, PageFunctionCall call,
                              Nanoseconds limit) {
  // Copied now because `call` is moved into the lambda below, while the log needs the name after
  // the await.
  const std::string function = call.function;
  CompletionAwaiter<PageCallResult> answer(
      [view = std::move(view), call = std::move(call), limit](
          Completion<PageCallResult> completion,
          const TaskContext& context) -> std::function<void()> {
        // This strong reference ends with the starting step, so waiting for the answer does not
        // itself keep the view alive.
        std::shared_ptr<WebView> held = view.lock();
        if (!held) {
          completion.resolve(PageCallResult::unanswered("the view is gone"));
          return {};
        }
        // Shared by the page's answer and the canceller; whichever comes
        // first ends it, and the completion ignores the later one.
        auto timer = std::make_shared<OneShotTimer>();
        // Started before the call is made, so an answer that arrives during callPageFunction
        // already finds a timer to cancel.
        timer->start(*context.executor, ClockKind::uptime, limit, [completion] {
          completion.resolve(PageCallResult::unanswered("the page did not answer in time"));
        });
        // The view drops this completion uncalled when it goes away first;
        // the timer then answers.
        held->callPageFunction(call, [completion, timer](PageCallResult result) {
          timer->cancel();
          completion.resolve(std::move(result));
        });
        return [completion, timer] {
          timer->cancel();
          completion.resolve(PageCallResult::unanswered("the call was cancelled"));
        };
      });
  PageCallResult result = co_await std::move(answer);
  if (result.answered) logFailure(function, result);
  co_return result;
}

void callPage(WebView& view, PageFunctionCall call,
              std::function<void(const PageCallResult&)> answer) {
  std::string function = call.function;
  view.callPageFunction(std::move(call), [function = std::move(function),
                                          answer = std::move(answer)](PageCallResult result) {
    logFailure(function, result);
    // An empty `answer` is allowed; the failure has been logged by this point.
    if (answer) answer(result);
  });
}

}  // namespace norvale
