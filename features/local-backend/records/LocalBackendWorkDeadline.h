#pragma once

#include <functional>

namespace norvale {

// One end of a budget bound to the clock that measures it. A value; `now`
// may be called from any thread.
class LocalBackendWorkDeadline {
 public:
  LocalBackendWorkDeadline(double end, std::function<double()> now)
      : end_(end), now_(std::move(now)) {}

  double end() const { return end_; }
  double now() const { return now_(); }
  // The end and the reading are finite and the reading is strictly below the end.
  bool isOpen() const;
  // Throws LocalBackendAdmissionBudgetFailure(expired) unless open.
  void check() const;
  // The same clock, ending at the smaller of end() and `limit`.
  LocalBackendWorkDeadline capped(double limit) const;

 private:
  double end_;
  std::function<double()> now_;
};

}  // namespace norvale
