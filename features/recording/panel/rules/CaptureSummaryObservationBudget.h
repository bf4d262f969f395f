#pragma once

#include <cstdint>

namespace norvale {

// The bound on observing a pending summary dispatch: at most 60 automatic
// reads, all within 120 s of the start, on a monotonic nanosecond clock.
// A plain value; any thread.
class CaptureSummaryObservationBudget {
 public:
  static constexpr int maximumReads = 60;
  static constexpr std::uint64_t maximumAgeNS = 120'000'000'000;

  explicit CaptureSummaryObservationBudget(std::uint64_t nowNS) : startedAt_(nowNS) {}

  // Nanoseconds left of the window; 0 once it is over or for a reading
  // before the start.
  std::uint64_t remainingNS(std::uint64_t nowNS) const;
  // Counts one read and answers true when it may happen now.
  bool admit(std::uint64_t nowNS);

  std::uint64_t startedAt() const { return startedAt_; }
  int reads() const { return reads_; }

 private:
  std::uint64_t startedAt_;
  int reads_ = 0;
};

}  // namespace norvale
