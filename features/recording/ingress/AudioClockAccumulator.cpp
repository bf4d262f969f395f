#include "features/recording/ingress/AudioClockAccumulator.h"

#include <cmath>
#include <cstdlib>

#include "features/recording/ingress/AudioArithmetic.h"

namespace norvale {

namespace {

constexpr std::uint64_t kMaximumSpanNS = 86'400'000'000'000;  // 24 h
constexpr std::int64_t kMaximumResidualNS = 60'000'000'000;
constexpr std::uint64_t kBreachNS = 10'000'000;  // 10 ms
constexpr std::uint32_t kMaximumFrames = 96'000;

std::uint64_t magnitude(std::int64_t value) {
  return value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1
                   : static_cast<std::uint64_t>(value);
}

}  // namespace

void AudioClockAccumulator::becomeInvalid() noexcept {
  invalid_ = true;
  elapsed_.reset();
  expected_.reset();
  residual_.reset();
}

void AudioClockAccumulator::observe(std::uint64_t ptsNS, std::uint32_t frameLength,
                                    double sampleRate, bool timestampFallback) noexcept {
  audio::saturatingIncrement(count_);
  if (timestampFallback) audio::saturatingIncrement(fallbackCount_);
  if (count_ >= audio::counterLimit || invalid_ || frameLength == 0 ||
      frameLength > kMaximumFrames || !std::isfinite(sampleRate) || sampleRate < 8'000 ||
      sampleRate > 192'000)
    return becomeInvalid();

  if (!origin_) {
    origin_ = ptsNS;
    sampleRate_ = sampleRate;
  }
  if (sampleRate != *sampleRate_ || ptsNS < *origin_ || ptsNS - *origin_ > kMaximumSpanNS)
    return becomeInvalid();

  if (previousPTS_) {
    const std::uint64_t distance =
        ptsNS >= *previousPTS_ ? ptsNS - *previousPTS_ : *previousPTS_ - ptsNS;
    if (distance > kMaximumSpanNS) return becomeInvalid();
    const auto delta = ptsNS >= *previousPTS_ ? static_cast<std::int64_t>(distance)
                                              : -static_cast<std::int64_t>(distance);
    const auto previousDuration =
        static_cast<std::int64_t>(std::trunc(previousFrames_ / sampleRate * 1e9));
    const std::int64_t adjacent = delta - previousDuration;
    if (adjacent > kMaximumResidualNS || adjacent < -kMaximumResidualNS) return becomeInvalid();
    const std::uint64_t absolute = magnitude(adjacent);
    if (absolute > maximumAdjacent_) maximumAdjacent_ = absolute;
    if (absolute > kBreachNS) audio::saturatingIncrement(breaches_);
  }
  previousPTS_ = ptsNS;
  previousFrames_ = frameLength;

  const double expected = std::round(static_cast<double>(samples_) / sampleRate * 1e9);
  if (!std::isfinite(expected) || expected > static_cast<double>(kMaximumSpanNS))
    return becomeInvalid();
  const auto expectedNS = static_cast<std::int64_t>(expected);
  const auto elapsedNS = static_cast<std::int64_t>(ptsNS - *origin_);
  const std::int64_t residual = elapsedNS - expectedNS;
  if (residual > kMaximumResidualNS || residual < -kMaximumResidualNS) return becomeInvalid();
  elapsed_ = elapsedNS;
  expected_ = expectedNS;
  residual_ = residual;
  if (magnitude(residual) > maximum_) maximum_ = magnitude(residual);

  const auto total = audio::checkedAdd(samples_, frameLength);
  if (!total) return becomeInvalid();
  samples_ = *total;
}

AudioClockSummary AudioClockAccumulator::summary() const {
  AudioClockSummary result;
  result.observations = count_;
  result.elapsedPTSNS = elapsed_;
  result.expectedElapsedNS = expected_;
  result.residualNS = residual_;
  result.maximumAbsoluteResidualNS = maximum_;
  result.fallbackCount = fallbackCount_;
  result.continuityBreaches = breaches_;
  result.maximumAdjacentResidualNS = maximumAdjacent_;
  result.outOfRange = invalid_;
  result.comparable = count_ >= 2 && !invalid_ && fallbackCount_ == 0 && breaches_ == 0;
  if (result.comparable && expected_ && *expected_ > 9'999'999'999)
    result.rateErrorPPM =
        static_cast<double>(residual_.value_or(0)) / static_cast<double>(*expected_) * 1'000'000.0;
  return result;
}

}  // namespace norvale
