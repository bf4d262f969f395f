#pragma once

#include <atomic>
#include <coroutine>
#include <memory>
#include <mutex>

namespace norvale {

class Executor;

namespace detail {

// One suspended coroutine waiting for one outside event (a timer, a reply, a
// shared result). Whoever completes the wait first claims it; the coroutine
// is then resumed by a job on its executor, never inline. When the awaiting
// frame is destroyed first, its awaiter abandons the resumption, and a
// completion that arrives later is dropped instead of resuming freed memory.
//
// claim() and resumeLater() may be called from any thread; abandon() and the
// resumption itself happen on the executor's thread. A completing thread may
// run late, after the awaiting frame and then its executor are gone (an
// operation that cannot be cancelled, finishing at the program's end): it
// posts while holding the lock abandon() takes, so once the frame abandoned
// its resumption nothing reaches the executor any more, and a post under way
// finishes before the frame, and so the executor it belongs to, can go.
class Resumption : public std::enable_shared_from_this<Resumption> {
 public:
  Resumption(std::coroutine_handle<> handle, Executor& executor) noexcept
      : handle_(handle), executor_(executor) {}

  bool claim() noexcept { return !claimed_.exchange(true, std::memory_order_acq_rel); }
  bool isClaimed() const noexcept { return claimed_.load(std::memory_order_acquire); }
  void resumeLater();
  void abandon() noexcept;
  Executor& executor() const noexcept { return executor_; }

 private:
  std::coroutine_handle<> handle_;
  Executor& executor_;
  std::atomic<bool> claimed_{false};
  std::mutex mutex_;
  bool abandoned_ = false;  // guarded by mutex_
};

}  // namespace detail
}  // namespace norvale
