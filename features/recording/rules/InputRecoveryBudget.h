#pragma once

#include <cstdint>
#include <vector>

namespace norvale {

// How many input losses one recording may take into input recovery: at most
// three started within any 30 s on the lease clock. A plain value; main
// thread.
class InputRecoveryBudget {
 public:
  static constexpr std::size_t limit = 3;
  static constexpr std::uint64_t windowNS = 30'000'000'000;

  // Drops readings older than the window (a reading exactly 30 s old no
  // longer counts); then, when fewer than `limit` remain, counts `nowNS` and
  // returns true. A refusal counts nothing.
  bool admit(std::uint64_t nowNS);
  // A new recording starts with the full budget.
  void clear() { readings_.clear(); }
  const std::vector<std::uint64_t>& readings() const { return readings_; }

 private:
  std::vector<std::uint64_t> readings_;
};

}  // namespace norvale
