/*
 * Turns a page call, a timer and task cancellation into one awaited answer: whichever comes first
 * resolves a shared completion, and the other paths stop the timer where it still runs.
 */
#include "features/notes/editor/host/RacedPageCall.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "platform/web/WebView.h"

namespace norvale {

Task<std::optional<PageCallResult>> racePageCall(std::weak_ptr<WebView> web, PageFunctionCall call,
                                                 Nanoseconds limit) {
  using Answer = std::optional<PageCallResult>;
  CompletionAwaiter<Answer> answer(
      [web = std::move(web), call = std::move(call), limit](
          Completion<Answer> completion, const TaskContext& context) -> std::function<void()> {
        // The strong reference ends with this function and no callback captures it, so waiting
        // does not keep the view alive.
        std::shared_ptr<WebView> view = web.lock();
        if (!view) {
          completion.resolve(std::nullopt);
          return {};
        }
        Executor* executor = context.executor;
        auto timer = std::make_shared<Executor::TimerID>(0);
        *timer = executor->postAfter(ClockKind::uptime, limit,
                                     [completion] { completion.resolve(std::nullopt); });
        // The view drops this completion uncalled when it goes away first;
        // the timer then answers.
        view->callPageFunction(call, [completion, timer, executor](PageCallResult result) {
          executor->cancel(*timer);
          completion.resolve(std::move(result));
        });
        // Runs when the awaiting task is cancelled. Without the cancel here the timer would stay
        // posted until its limit.
        return [completion, timer, executor] {
          executor->cancel(*timer);
          completion.resolve(std::nullopt);
        };
      });
  co_return co_await std::move(answer);
}

}  // namespace norvale
