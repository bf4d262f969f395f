/*
 * Turns the registry's blocking calls into awaitable tasks: a closure is posted to strand_, its
 * result or exception settles a Completion, and the string it returns goes through stateOf.
 * state() and registerService() share that path but treat errors differently: the first answers
 * notFound, the second lets the exception reach its caller.
 */
#include "features/local-backend/link/LocalBackendServiceAdapter.h"

#include <functional>
#include <string>

#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "platform/session/LaunchAgentRegistry.h"

namespace norvale {

namespace {
// Runs `work` on `strand`; the awaiting task resumes on its own executor.
CompletionAwaiter<std::string> onStrand(Executor& strand, std::function<std::string()> work) {
  return CompletionAwaiter<std::string>(
      [&strand, work = std::move(work)](Completion<std::string> completion, const TaskContext&) {
        strand.post([completion, work] {
          try {
            completion.resolve(work());
          } catch (...) {
            // Without this catch a throwing call would escape into the strand and leave the
            // awaiting task unsettled.
            completion.reject(std::current_exception());
          }
        });
        return std::function<void()>();
      });
}
}  // namespace

LocalBackendRegistrationState LocalBackendServiceAdapter::stateOf(std::string_view unitFileState) {
  if (unitFileState == "enabled" || unitFileState == "enabled-runtime" || unitFileState == "linked")
    return LocalBackendRegistrationState::enabled;
  if (unitFileState == "disabled") return LocalBackendRegistrationState::notRegistered;
  return LocalBackendRegistrationState::notFound;
}

Task<LocalBackendRegistrationState> LocalBackendServiceAdapter::state() {
  std::string read;
  try {
    read = co_await onStrand(strand_, [registry = registry_] { return registry->unitFileState(); });
  } catch (...) {
    // An unreadable manager is an agent that cannot be found.
  }
  // After a failed read the string is still empty, matches no known name and so maps to notFound.
  co_return stateOf(read);
}

Task<LocalBackendRegistrationState> LocalBackendServiceAdapter::registerService() {
  // Enabling and reading share one posted closure, so no other work on a serial strand can come
  // between them. The closure holds its own shared_ptr to the registry, not a pointer to the
  // adapter.
  const std::string read = co_await onStrand(strand_, [registry = registry_] {
    registry->enableAndStart();
    return registry->unitFileState();
  });
  co_return stateOf(read);
}

Task<void> LocalBackendServiceAdapter::openSettings() {
  co_return;
}

}  // namespace norvale
