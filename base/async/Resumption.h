#pragma once

#include <atomic>
#include <coroutine>
#include <memory>

namespace norvale {

class Executor;

namespace detail {

// One suspended coroutine waiting for one outside event (a timer, a reply, a
// shared result). Whoever completes the wait first claims it; the coroutine
// is then resumed by a job on its executor, never inline. When the awaiting
// frame is destroyed first, its awaiter abandons the resumption, and a
// completion that arrives later is dropped instead of resuming freed memory.
//
// claim() may be called from any thread; abandon() and the resumption itself
// happen on the executor's thread.
class Resumption : public std::enable_shared_from_this<Resumption> {
 public:
  Resumption(std::coroutine_handle<> handle, Executor& executor) noexcept
      : handle_(handle), executor_(executor) {}

  bool claim() noexcept { return !claimed_.exchange(true, std::memory_order_acq_rel); }
  bool isClaimed() const noexcept { return claimed_.load(std::memory_order_acquire); }
  void resumeLater();
  void abandon() noexcept { abandoned_ = true; }
  Executor& executor() const noexcept { return executor_; }

 private:
  std::coroutine_handle<> handle_;
  Executor& executor_;
  std::atomic<bool> claimed_{false};
  bool abandoned_ = false;
};

}  // namespace detail
}  // namespace norvale
