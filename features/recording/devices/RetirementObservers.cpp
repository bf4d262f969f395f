/*
 * Keeps one-shot callbacks under increasing keys in a lock-guarded state block. Setting the flag
 * and taking the map in one locked step means a callback is run either by the retiring call or by
 * its own late registration, not by both.
 */
#include "features/recording/devices/RetirementObservers.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace norvale {

struct RetirementObservers::State {
  std::mutex lock;
  bool retired = false;
  std::uint64_t nextKey = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};

RetirementObservers::RetirementObservers() : state_(std::make_shared<State>()) {}

RetirementObservers::~RetirementObservers() = default;

std::function<void()> RetirementObservers::observe(std::function<void()> callback) {
  std::uint64_t key;
  {
    // Unlocked by hand before a late callback runs, since the mutex is not recursive and the
    // callback may register again.
    std::unique_lock guard(state_->lock);
    if (state_->retired) {
      guard.unlock();
      callback();
      return [] {};
    }
    key = state_->nextKey++;
    state_->callbacks.emplace(key, std::move(callback));
  }
  // Weak, so a cancel action kept for long does not keep the callbacks alive.
  std::weak_ptr<State> weakState = state_;
  return [weakState, key] {
    auto state = weakState.lock();
    if (!state) return;
    std::function<void()> removed;  // destroyed after the lock is released
    std::lock_guard guard(state->lock);
    if (auto found = state->callbacks.find(key); found != state->callbacks.end()) {
      removed = std::move(found->second);
      state->callbacks.erase(found);
    }
  };
}

void RetirementObservers::retire() {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard guard(state_->lock);
    if (state_->retired) return;
    state_->retired = true;
    // Once swapped out, a callback still runs even if its cancel action is called meanwhile.
    callbacks.swap(state_->callbacks);
  }
  for (auto& [key, callback] : callbacks) callback();
}

}  // namespace norvale
