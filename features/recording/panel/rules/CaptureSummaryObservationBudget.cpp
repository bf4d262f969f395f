/*
 * Limits reads by age and by number; a refused read is not counted, and a reading exactly
 * maximumAgeNS after the start is already too late.
 */
#include "features/recording/panel/rules/CaptureSummaryObservationBudget.h"

namespace norvale {

std::uint64_t CaptureSummaryObservationBudget::remainingNS(std::uint64_t nowNS) const {
  // An earlier reading would wrap the unsigned subtraction.
  if (nowNS < startedAt_) return 0;
  std::uint64_t elapsed = nowNS - startedAt_;
  return elapsed >= maximumAgeNS ? 0 : maximumAgeNS - elapsed;
}

bool CaptureSummaryObservationBudget::admit(std::uint64_t nowNS) {
  if (nowNS < startedAt_ || nowNS - startedAt_ >= maximumAgeNS || reads_ >= maximumReads)
    return false;
  ++reads_;
  return true;
}

}  // namespace norvale
