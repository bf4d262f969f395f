#include "core/capture/MicrophoneHALTimestampAdmission.h"

#include <cmath>
#include <limits>

namespace norvale {

namespace {

constexpr double kTwoTo64 = 18446744073709551616.0;

[[noreturn]] void invalid() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidPCM);
}

// The end of a slice: start plus its duration, truncated; nothing on overflow.
std::optional<std::uint64_t> endOf(std::uint64_t hostNS, std::uint32_t frames, double rate) {
  double duration = static_cast<double>(frames) / rate * 1e9;
  if (!std::isfinite(duration) || duration < 0 || duration >= kTwoTo64) return std::nullopt;
  auto whole = static_cast<std::uint64_t>(duration);
  if (hostNS > std::numeric_limits<std::uint64_t>::max() - whole) return std::nullopt;
  return hostNS + whole;
}

}  // namespace

bool MicrophoneHALTimestampAdmission::accepts(std::uint64_t hostNS, bool fallback,
                                              std::optional<double> sample, std::uint32_t frames,
                                              double rate, bool allowForwardGapRepair) {
  if (frames == 0) invalid();
  if (!std::isfinite(rate) || rate < 8000 || rate > 192000) invalid();
  if (sample && !std::isfinite(*sample)) invalid();
  if (!endOf(hostNS, frames, rate)) invalid();

  sampleResidualNS.reset();
  std::optional<double> residual;
  if (sample && previous && previous->sample) {
    double v = ((*sample - *previous->sample) - previous->frames) / rate * 1e9;
    if (!std::isfinite(v)) invalid();
    residual = v;
    sampleResidualNS = v;
  }
  Previous current{hostNS, fallback, sample, frames};

  if (!admitted) {
    int count = 1;
    if (previous && previous->fallback == fallback) {
      auto expected = endOf(previous->hostNS, previous->frames, rate);
      if (!expected) invalid();
      double difference = static_cast<double>(hostNS) - static_cast<double>(*expected);
      bool hostContinues = std::fabs(difference) <= toleranceNS;
      bool samplesContinue = !residual || std::fabs(*residual) <= toleranceNS;
      if (hostContinues && samplesContinue) count = consecutive + 1;
    }
    consecutive = count;
    previous = current;
    if (count == 3) {
      admitted = true;
      return true;
    }
    return false;
  }

  if (!residual || std::fabs(*residual) <= toleranceNS) {
    previous = current;
    return true;
  }
  double v = *residual;
  if (v > 0 && v <= repairLimitNS && allowForwardGapRepair && !fallback && !previous->fallback) {
    auto expected = endOf(previous->hostNS, previous->frames, rate);
    if (expected && hostNS >= *expected) {
      double gap = static_cast<double>(hostNS - *expected);
      if (gap > toleranceNS && gap <= repairLimitNS && std::fabs(gap - v) <= 1e9 / rate + 2) {
        previous = current;
        return true;
      }
    }
  }
  if (v > toleranceNS) {
    forwardGapWitness =
        MicrophoneForwardGap{std::min(v / 1e6, witnessCapMilliseconds), v > 60'000'000'000.0};
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::timestampForwardGap);
  }
  forwardGapWitness.reset();
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::timestampOverlap);
}

}  // namespace norvale
