#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace norvale {

class CancellationRegistration;

// The cancellation flag of one task (shared by every coroutine it awaits)
// and the handlers to run when it is set.
//
// isCancelled() may be read from any thread; cancel() and handler
// registration belong to the main thread. Handlers run once, in the order
// they were registered, on the thread that cancels; a handler removed while
// others run is not run.
class CancellationState : public std::enable_shared_from_this<CancellationState> {
 public:
  CancellationState() = default;
  CancellationState(const CancellationState&) = delete;
  CancellationState& operator=(const CancellationState&) = delete;

  void cancel();
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Runs `handler` at once when already cancelled.
  [[nodiscard]] CancellationRegistration onCancel(std::function<void()> handler);

 private:
  friend class CancellationRegistration;
  void remove(std::uint64_t id);

  std::atomic<bool> cancelled_{false};
  std::map<std::uint64_t, std::function<void()>> handlers_;
  std::uint64_t nextID_ = 1;
};

// Keeps a cancellation handler registered for its own lifetime.
class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(std::weak_ptr<CancellationState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}
  CancellationRegistration(CancellationRegistration&& other) noexcept;
  CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
  ~CancellationRegistration() { reset(); }

  void reset();

 private:
  std::weak_ptr<CancellationState> state_;
  std::uint64_t id_ = 0;
};

// A task's view of its cancellation: obtained inside a coroutine with
// `co_await currentCancellation()`.
class CancellationToken {
 public:
  CancellationToken() = default;
  explicit CancellationToken(std::shared_ptr<CancellationState> state) : state_(std::move(state)) {}

  bool isCancelled() const { return state_ && state_->isCancelled(); }
  // Throws CancellationError when cancelled.
  void checkCancellation() const;
  [[nodiscard]] CancellationRegistration onCancel(std::function<void()> handler) const;

 private:
  std::shared_ptr<CancellationState> state_;
};

}  // namespace norvale
