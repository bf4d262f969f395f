#include "features/recording/rules/InputRecoveryBudget.h"

#include <algorithm>

namespace norvale {

bool InputRecoveryBudget::admit(std::uint64_t nowNS) {
  // A reading from the clock's future (it cannot go back, but a caller's may)
  // is kept: it cannot be judged old.
  std::erase_if(readings_,
                [nowNS](std::uint64_t t) { return nowNS >= t && nowNS - t >= windowNS; });
  if (readings_.size() >= limit) return false;
  readings_.push_back(nowNS);
  return true;
}

}  // namespace norvale
