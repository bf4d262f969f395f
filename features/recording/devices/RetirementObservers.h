#pragma once

#include <functional>
#include <memory>

namespace norvale {

// The retirement callbacks of a system-audio session: each is called once,
// when the session retires, or at once when it already has. Thread-safe;
// callbacks run outside the lock, on the thread that retires the session
// (or registers late). A cancel action may outlive this object.
class RetirementObservers {
 public:
  RetirementObservers();
  ~RetirementObservers();
  RetirementObservers(const RetirementObservers&) = delete;
  RetirementObservers& operator=(const RetirementObservers&) = delete;

  // Registers `callback`; the returned action unregisters it.
  std::function<void()> observe(std::function<void()> callback);
  // Calls every registered callback, in registration order; the first call
  // only, later ones do nothing.
  void retire();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace norvale
