/*
 * Stands in for the browser: start records the provider and suspends until the test settles it
 * through succeed or fail, or the task is cancelled.
 */
#include "NorvaleJP/accountowner/FakeBrowserLogin.h"

#include "core/async/CancellationError.h"

namespace norvale {

Task<OAuthTokens> FakeBrowserLogin::start(OAuthProvider provider) {
  starts.push_back(provider);
  OAuthTokens tokens = co_await CompletionAwaiter<OAuthTokens>(
      [this](Completion<OAuthTokens> completion, const TaskContext&) -> std::function<void()> {
        // Replaces any earlier completion, so succeed and fail reach the latest start.
        pending_.emplace(completion);
        return [completion] { completion.reject(std::make_exception_ptr(CancellationError())); };
      });
  co_return tokens;
}

void FakeBrowserLogin::succeed(OAuthTokens tokens) {
  if (pending_) pending_->resolve(std::move(tokens));
}

void FakeBrowserLogin::fail(std::exception_ptr error) {
  if (pending_) pending_->reject(std::move(error));
}

}  // namespace norvale
