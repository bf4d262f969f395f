/*
 * Judges slice timestamps by comparing where a slice starts with where the previous one ended.
 * accepts() rejects unusable numbers first, then works out the sample-position residual, and then
 * follows one of two paths depending on `admitted`. Before admission both clocks must continue;
 * afterwards the residual decides, and host time serves to confirm a repair. `previous` moves
 * forward on drop and submit, but stays put on failure.
 */
#include "features/recording/capture/MicrophoneHALTimestampAdmission.h"

#include <cmath>
#include <limits>

namespace norvale {

namespace {

// 2^64, exact as a double. A duration must be below it, since converting a larger value to
// uint64_t is undefined.
constexpr double kTwoTo64 = 18446744073709551616.0;

using Verdict = MicrophoneHALTimestampAdmission::Verdict;
using Outcome = MicrophoneHALTimestampAdmission::Outcome;

constexpr Verdict kSubmit{Outcome::submit};
constexpr Verdict kDrop{Outcome::drop};

constexpr Verdict failure(AudioCaptureFailure::Kind kind) {
  return Verdict{Outcome::fail, kind};
}

constexpr Verdict kInvalid = failure(AudioCaptureFailure::Kind::invalidPCM);

// The end of a slice: start plus its duration, truncated; nothing on overflow.
std::optional<std::uint64_t> endOf(std::uint64_t hostNS, std::uint32_t frames, double rate) {
  double duration = static_cast<double>(frames) / rate * 1e9;
  if (!std::isfinite(duration) || duration < 0 || duration >= kTwoTo64) return std::nullopt;
  auto whole = static_cast<std::uint64_t>(duration);
  // Comparing against the remaining headroom avoids the wrap that hostNS + whole could cause.
  if (hostNS > std::numeric_limits<std::uint64_t>::max() - whole) return std::nullopt;
  return hostNS + whole;
}

}  // namespace

MicrophoneHALTimestampAdmission::Verdict MicrophoneHALTimestampAdmission::accepts(
    std::uint64_t hostNS, bool fallback, std::optional<double> sample, std::uint32_t frames,
    double rate, bool allowForwardGapRepair) noexcept {
  if (frames == 0) return kInvalid;
  if (!std::isfinite(rate) || rate < 8000 || rate > 192000) return kInvalid;
  if (sample && !std::isfinite(*sample)) return kInvalid;
  if (!endOf(hostNS, frames, rate)) return kInvalid;

  sampleResidualNS.reset();
  std::optional<double> residual;
  if (sample && previous && previous->sample) {
    // Positive means skipped samples, negative means repeated ones. With 480 frames at position 0
    // and the next slice at 1440 at 48 kHz, 960 frames are missing, which gives 20,000,000 ns.
    double v = ((*sample - *previous->sample) - previous->frames) / rate * 1e9;
    if (!std::isfinite(v)) return kInvalid;
    residual = v;
    sampleResidualNS = v;
  }
  Previous current{hostNS, fallback, sample, frames};

  if (!admitted) {
    int count = 1;
    // A switch between device time and arrival time restarts the count at 1, because the two
    // clocks cannot be compared.
    if (previous && previous->fallback == fallback) {
      auto expected = endOf(previous->hostNS, previous->frames, rate);
      if (!expected) return kInvalid;
      double difference = static_cast<double>(hostNS) - static_cast<double>(*expected);
      bool hostContinues = std::fabs(difference) <= toleranceNS;
      bool samplesContinue = !residual || std::fabs(*residual) <= toleranceNS;
      if (hostContinues && samplesContinue) count = consecutive + 1;
    }
    consecutive = count;
    previous = current;
    if (count == 3) {
      admitted = true;
      return kSubmit;
    }
    return kDrop;
  }

  // A slice without a sample position, or following one without, has no residual and is submitted
  // here whatever its host time.
  if (!residual || std::fabs(*residual) <= toleranceNS) {
    previous = current;
    return kSubmit;
  }
  double v = *residual;
  if (v > 0 && v <= repairLimitNS && allowForwardGapRepair && !fallback && !previous->fallback) {
    auto expected = endOf(previous->hostNS, previous->frames, rate);
    if (expected && hostNS >= *expected) {
      double gap = static_cast<double>(hostNS - *expected);
      // Both clocks must report the same gap to within one sample period plus 2 ns, about 20,835
      // ns at 48 kHz.
      if (gap > toleranceNS && gap <= repairLimitNS && std::fabs(gap - v) <= 1e9 / rate + 2) {
        previous = current;
        return kSubmit;
      }
    }
  }
  if (v > toleranceNS) {
    // A 90 s gap is recorded as 60,000 ms and flagged as a lower bound.
    forwardGapWitness =
        MicrophoneForwardGap{std::min(v / 1e6, witnessCapMilliseconds), v > 60'000'000'000.0};
    return failure(AudioCaptureFailure::Kind::timestampForwardGap);
  }
  forwardGapWitness.reset();
  return failure(AudioCaptureFailure::Kind::timestampOverlap);
}

}  // namespace norvale
