/*
 * Starts coroutines on an executor and owns their frames until they end. spawn() records a root
 * task in the shared core and posts its first resume; when the coroutine ends, its finish callback
 * removes the record, destroys the frame and reports an escaped error. Handles, posted jobs and
 * callbacks hold weak pointers, so none of them keeps a task or the core alive once the scope has
 * gone.
 */
#include "core/async/TaskScope.h"

#include <map>
#include <vector>

#include "core/async/CancellationError.h"
#include "core/async/Executor.h"
#include "core/log/Log.h"

namespace norvale {

namespace detail {

struct RootTask {
  Task<void>::Handle handle;
  std::shared_ptr<CancellationState> cancellation = std::make_shared<CancellationState>();
  TaskScope::ErrorHandler onError;
  bool finished = false;

  ~RootTask() {
    if (handle) handle.destroy();
  }
};

struct TaskScopeCore {
  explicit TaskScopeCore(Executor& executor) : executor(executor) {}
  Executor& executor;
  std::map<std::uint64_t, std::shared_ptr<RootTask>> roots;
  std::uint64_t nextID = 1;
  bool closing = false;

  // The record leaves the map before the handler runs, so a handler that spawns or counts tasks no
  // longer meets this one. The error is copied out first because the promise that holds it is
  // destroyed with the frame.
  void finish(std::uint64_t id) {
    auto it = roots.find(id);
    if (it == roots.end()) return;
    std::shared_ptr<RootTask> root = std::move(it->second);
    roots.erase(it);
    root->finished = true;
    std::exception_ptr error = root->handle.promise().exception();
    // The frame is suspended at its end; nothing of it runs again.
    std::exchange(root->handle, {}).destroy();
    if (error) report(*root, error);
  }

  static void report(const RootTask& root, std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const CancellationError&) {
      return;
    } catch (...) {
      if (root.onError) {
        root.onError(std::current_exception());
        return;
      }
    }
    log::caught("async", "task ended with an unhandled error", error);
  }
};

}  // namespace detail

void TaskHandle::cancel() const {
  if (auto root = root_.lock(); root && !root->finished) root->cancellation->cancel();
}

bool TaskHandle::isCancelled() const {
  auto root = root_.lock();
  return root && root->cancellation->isCancelled();
}

bool TaskHandle::isFinished() const {
  auto root = root_.lock();
  return !root || root->finished;
}

TaskScope::TaskScope(Executor& executor)
    : core_(std::make_shared<detail::TaskScopeCore>(executor)) {}

TaskScope::~TaskScope() {
  // Set before cancelAll(), so that a spawn made in response to a cancellation is refused instead
  // of joining a map about to be emptied.
  core_->closing = true;
  cancelAll();
  // Destroying a frame may run destructors that touch the scope (a spawn, a
  // cancel); take the roots out first so those see an empty, closing scope.
  auto roots = std::move(core_->roots);
  core_->roots.clear();
  roots.clear();
}

TaskHandle TaskScope::spawn(Task<void> task, ErrorHandler onError) {
  // A refused spawn returns an empty handle, for which isFinished() is true and isCancelled()
  // false.
  if (core_->closing || !task.isValid()) return {};
  auto root = std::make_shared<detail::RootTask>();
  root->handle = task.release();
  root->onError = std::move(onError);
  std::uint64_t id = core_->nextID++;
  std::weak_ptr<detail::TaskScopeCore> weakCore = core_;
  root->handle.promise().setContext(TaskContext{&core_->executor, root->cancellation});
  // A strong pointer here would close a cycle, core to record to frame to callback to core, that
  // keeps an unfinished task alive.
  root->handle.promise().setOnFinished([weakCore, id] {
    if (auto core = weakCore.lock()) core->finish(id);
  });
  core_->roots.emplace(id, root);
  std::weak_ptr<detail::RootTask> weakRoot = root;
  core_->executor.post([weakRoot] {
    // Keep the record alive while the task runs: it may finish, and be
    // removed from its scope, before resume() returns.
    if (auto started = weakRoot.lock(); started && started->handle) started->handle.resume();
  });
  return TaskHandle(weakRoot);
}

void TaskScope::cancelAll() {
  // Copied first because cancelling may run code that ends or spawns a task, which would change
  // the map during the loop.
  std::vector<std::shared_ptr<CancellationState>> flags;
  for (auto& [id, root] : core_->roots) flags.push_back(root->cancellation);
  for (auto& flag : flags) flag->cancel();
}

std::size_t TaskScope::activeCount() const {
  return core_->roots.size();
}

Executor& TaskScope::executor() const {
  return core_->executor;
}

}  // namespace norvale
