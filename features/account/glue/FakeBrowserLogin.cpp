/*
 * Parks each start on a completion that succeed() or fail() settles later; before the first start
 * both do nothing.
 */
#include "features/account/glue/FakeBrowserLogin.h"

#include "base/async/CancellationError.h"

namespace norvale {

Task<OAuthTokens> FakeBrowserLogin::start(OAuthProvider provider) {
  starts.push_back(provider);
  // Named, not a temporary inside the co_await expression: GCC 12 may
  // destroy such temporaries twice.
  CompletionAwaiter<OAuthTokens> awaiter(
      [this](Completion<OAuthTokens> completion, const TaskContext&) -> std::function<void()> {
        // Replaces the completion of an earlier start, which succeed() and fail() then no longer
        // reach.
        pending_.emplace(completion);
        // Rejects this start's own completion, even when a later start has taken its place in
        // pending_.
        return [completion] { completion.reject(std::make_exception_ptr(CancellationError())); };
      });
  OAuthTokens tokens = co_await awaiter;
  co_return tokens;
}

void FakeBrowserLogin::succeed(OAuthTokens tokens) {
  if (pending_) pending_->resolve(std::move(tokens));
}

void FakeBrowserLogin::fail(std::exception_ptr error) {
  if (pending_) pending_->reject(std::move(error));
}

}  // namespace norvale
