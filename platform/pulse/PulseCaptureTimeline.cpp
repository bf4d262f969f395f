#include "platform/pulse/PulseCaptureTimeline.h"

#include <algorithm>
#include <cmath>

namespace norvale {

std::optional<std::uint64_t> PulseCaptureTimeline::place(std::optional<std::uint64_t> estimateNS,
                                                         std::uint64_t frames, double rate) {
  if (estimateNS) {
    const auto estimate = static_cast<double>(*estimateNS);
    const std::optional<double> difference =
        nextNS_ ? std::optional(std::fabs(estimate - *nextNS_)) : std::nullopt;
    // A backlog read in a burst closes on the projection by about a read's
    // length each time (its estimates stand still while its samples move
    // on): that is no gap, however far it started.
    const double readNS = rate > 0 ? static_cast<double>(frames) / rate * 1e9 : 0;
    const double closedBy =
        difference && previousDifference_ ? *previousDifference_ - *difference : 0;
    const bool closing = closedBy > readNS / 2 && closedBy < 2 * readNS;
    const bool far = difference && *difference > reanchorNS && !closing;
    previousDifference_ = difference;
    farReads_ = far ? farReads_ + 1 : 0;
    if (!nextNS_ || farReads_ >= reanchorReads) {
      nextNS_ = estimate;
      farReads_ = 0;
      previousDifference_ = 0;
    } else {
      *nextNS_ += std::clamp((estimate - *nextNS_) * followShare, -maximumStepNS, maximumStepNS);
    }
  }
  if (!nextNS_ || *nextNS_ < 0) return std::nullopt;
  const auto start = static_cast<std::uint64_t>(std::llround(*nextNS_));
  skip(frames, rate);
  return start;
}

void PulseCaptureTimeline::skip(std::uint64_t frames, double rate) {
  if (nextNS_ && rate > 0) *nextNS_ += static_cast<double>(frames) / rate * 1e9;
}

}  // namespace norvale
