/*
 * Posts notices to the desktop service and withdraws them by identifier. add() puts a shared Post
 * on the in-flight list, starts deliver() in this object's scope and waits for the outcome;
 * deliver() records the returned id or closes it at once. remove() looks in both places, so a
 * notice can be withdrawn before or after its id is known.
 */
#include "features/calendar/rules/SystemSummaryNotificationDelivery.h"

#include <algorithm>

#include "base/async/CancellationError.h"
#include "platform/notify/DesktopNotifications.h"

namespace norvale {

namespace {

constexpr std::string_view kOurs = "quorel.summary.";

}  // namespace

SystemSummaryNotificationDelivery::SystemSummaryNotificationDelivery(
    Executor& executor, DesktopNotifications& notifications)
    : notifications_(notifications), posts_(executor) {}

Task<std::string> SystemSummaryNotificationDelivery::permission() {
  // co_await binds tighter than the conditional, so the awaited answer picks the word.
  co_return co_await notifications_.available() ? "AUTHORIZED" : "UNAVAILABLE";
}

Task<bool> SystemSummaryNotificationDelivery::requestPermission() {
  co_return true;
}

Task<void> SystemSummaryNotificationDelivery::add(std::string identifier) {
  // With no predicate set the post goes ahead. A refusal completes normally, so the caller sees no
  // difference from a posted notice.
  if (shouldPresent && !shouldPresent(identifier)) co_return;
  auto post = std::make_shared<Post>();
  post->identifier = std::move(identifier);
  inFlight_.push_back(post);
  posts_.spawn(deliver(post));
  co_await CompletionAwaiter<void>([post](Completion<void> completion, const TaskContext&) {
    // If deliver() has already finished, it found no waiter to tell, so the outcome must be taken
    // from the post here.
    if (post->done) {
      if (post->failure)
        completion.reject(post->failure);
      else
        completion.resolve();
      return std::function<void()>();
    }
    post->waiting = completion;
    // The caller stops waiting; the post goes on and its reply is handled
    // here.
    return std::function<void()>(
        [completion] { completion.reject(std::make_exception_ptr(CancellationError())); });
  });
}

Task<void> SystemSummaryNotificationDelivery::deliver(std::shared_ptr<Post> post) {
  try {
    const std::uint32_t id = co_await notifications_.post(
        {.appName = title, .summary = title, .body = body, .desktopEntry = desktopEntry});
    // remove() may have run during the await, when there was no id to close yet.
    if (post->wanted)
      posted_[post->identifier] = id;
    else
      notifications_.close(id);
  } catch (const CancellationError&) {
    throw;  // this object is going: nothing of it may be touched
  } catch (...) {
    post->failure = std::current_exception();
  }
  std::erase(inFlight_, post);
  post->done = true;
  if (post->waiting) {
    if (post->failure)
      post->waiting->reject(post->failure);
    else
      post->waiting->resolve();
  }
}

void SystemSummaryNotificationDelivery::remove(std::vector<std::string> identifiers) {
  for (const std::string& identifier : identifiers) {
    if (!identifier.starts_with(kOurs)) continue;
    // No early exit: the same identifier may be in flight more than once.
    for (const std::shared_ptr<Post>& post : inFlight_)
      if (post->identifier == identifier) post->wanted = false;
    const auto found = posted_.find(identifier);
    if (found == posted_.end()) continue;
    notifications_.close(found->second);
    posted_.erase(found);
  }
}

}  // namespace norvale
