#include "platform/pulse/PulseCaptureTimeline.h"

#include <algorithm>
#include <cmath>

namespace norvale {

std::optional<std::uint64_t> PulseCaptureTimeline::place(std::optional<std::uint64_t> estimateNS,
                                                         std::uint64_t frames, double rate) {
  if (estimateNS) {
    const auto estimate = static_cast<double>(*estimateNS);
    const bool far = nextNS_ && std::fabs(estimate - *nextNS_) > reanchorNS;
    farReads_ = far ? farReads_ + 1 : 0;
    if (!nextNS_ || farReads_ >= reanchorReads) {
      nextNS_ = estimate;
      farReads_ = 0;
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
