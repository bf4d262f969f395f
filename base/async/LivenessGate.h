#pragma once

#include <mutex>

namespace norvale {

// Tells a callback on another thread whether the object it reports to still
// lives, for as long as the callback acts on it. A flag read, then acted on,
// leaves a gap in which the owner (and the executor the callback posts to,
// which only outlives the owner) may go; here the callback acts while holding
// the gate, and the owner's close() waits for it.
//
// Contract: the owner holds the gate in a shared_ptr and calls close() in its
// destructor, before any member a late callback could reach goes. Callbacks
// hold a weak_ptr and post from inside enter(); they never run the owner's
// code there. isOpen() is for the owner's own thread (the posted job checks
// it before it enters the owner).
class LivenessGate {
 public:
  // Runs `act` if the owner still lives, holding the gate meanwhile.
  template <class Act>
  bool enter(Act&& act) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    act();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  bool isOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

}  // namespace norvale
