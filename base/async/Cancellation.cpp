/*
 * Cancelling sets a flag once, then drains the handlers in id order. A registration holds the
 * state weakly with its handler's id, and takes the handler out when reset or destroyed.
 * Registering after cancellation runs the handler at once and returns an empty registration.
 */
#include "base/async/Cancellation.h"

#include "base/async/CancellationError.h"
#include "base/async/Task.h"

namespace norvale {

void CancellationState::cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  // Take one handler at a time: a handler may destroy the owner of a later
  // registration, which must then not run.
  while (!handlers_.empty()) {
    auto first = handlers_.begin();
    std::function<void()> handler = std::move(first->second);
    // Erased before the call, so a handler that resets its own registration finds no entry and is
    // not destroyed while running.
    handlers_.erase(first);
    handler();
  }
}

CancellationRegistration CancellationState::onCancel(std::function<void()> handler) {
  if (isCancelled()) {
    handler();
    return {};
  }
  std::uint64_t id = nextID_++;
  handlers_.emplace(id, std::move(handler));
  return CancellationRegistration(weak_from_this(), id);
}

void CancellationState::remove(std::uint64_t id) {
  handlers_.erase(id);
}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  // Id 0 marks an empty registration (real ids start at 1), so the moved-from object's destructor
  // removes nothing.
  other.id_ = 0;
}

CancellationRegistration& CancellationRegistration::operator=(
    CancellationRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void CancellationRegistration::reset() {
  if (id_ == 0) return;
  if (auto state = state_.lock()) state->remove(id_);
  state_.reset();
  id_ = 0;
}

void CancellationToken::checkCancellation() const {
  if (isCancelled()) throw CancellationError();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> handler) const {
  // Without a state nothing can cancel, so the handler is dropped unrun.
  if (!state_) return {};
  return state_->onCancel(std::move(handler));
}

void CheckCancellation::await_resume() const {
  if (cancelled) throw CancellationError();
}

}  // namespace norvale
