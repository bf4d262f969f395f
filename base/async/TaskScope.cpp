#include "base/async/TaskScope.h"

#include <map>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Executor.h"
#include "base/check/ExceptionAs.h"
#include "base/log/Log.h"

namespace norvale {

namespace detail {

struct RootTask {
  Task<void>::Handle handle;
  std::shared_ptr<CancellationState> cancellation;
  TaskScope::ErrorHandler onError;
  std::weak_ptr<TaskScopeCore> core;
  std::uint64_t id = 0;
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
    if (exceptionIs<CancellationError>(error)) return;
    if (root.onError) {
      root.onError(error);
      return;
    }
    log::caught(log::Domain::async, "task ended with an unhandled error", error);
  }
};

void postResumption(Executor& executor, std::function<void()> resume) {
  executor.post(std::move(resume));
}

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

void TaskHandle::destroy() const {
  // Held here until the end, so the frame goes after the scope forgot it.
  std::shared_ptr<detail::RootTask> root = root_.lock();
  if (!root || root->finished) return;
  root->finished = true;
  if (auto core = root->core.lock()) core->roots.erase(root->id);
}

TaskScope::TaskScope(Executor& executor)
    : core_(std::make_shared<detail::TaskScopeCore>(executor)) {}

TaskScope::~TaskScope() {
  core_->closing = true;
  cancelAll();
  // Destroying a frame may run destructors that touch the scope (a spawn, a
  // cancel); take the roots out first so those see an empty, closing scope.
  auto roots = std::move(core_->roots);
  core_->roots.clear();
  roots.clear();
}

TaskHandle TaskScope::spawn(Task<void> task, ErrorHandler onError) {
  TaskHandle handle =
      add(std::move(task), std::make_shared<CancellationState>(), std::move(onError));
  if (handle.isFinished()) return handle;
  core_->executor.post([weakRoot = handle.root_] {
    // Keep the record alive while the task runs: it may finish, and be
    // removed from its scope, before resume() returns.
    if (auto started = weakRoot.lock(); started && started->handle) started->handle.resume();
  });
  return handle;
}

TaskHandle TaskScope::startNow(Task<void> task, std::shared_ptr<CancellationState> cancellation,
                               std::coroutine_handle<> continuation) {
  TaskHandle handle = add(std::move(task), std::move(cancellation), {});
  if (auto started = handle.root_.lock(); started && started->handle) {
    started->handle.resume();
    // Still running (an end reached already went through the scope).
    if (started->handle) started->handle.promise().setContinuation(continuation);
  }
  return handle;
}

TaskHandle TaskScope::add(Task<void> task, std::shared_ptr<CancellationState> cancellation,
                          ErrorHandler onError) {
  if (core_->closing || !task.isValid()) return {};
  auto root = std::make_shared<detail::RootTask>();
  root->handle = task.release();
  root->cancellation = std::move(cancellation);
  root->onError = std::move(onError);
  root->core = core_;
  root->id = core_->nextID++;
  root->handle.promise().setContext(TaskContext{&core_->executor, root->cancellation});
  // The record owns the frame, so it is alive whenever the frame finishes.
  root->handle.promise().setOnFinished([record = root.get()] {
    if (auto core = record->core.lock()) core->finish(record->id);
  });
  core_->roots.emplace(root->id, root);
  return TaskHandle(root);
}

void TaskScope::cancelAll() {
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
