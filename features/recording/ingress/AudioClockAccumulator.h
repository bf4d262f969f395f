#pragma once

#include <cstdint>
#include <optional>

#include "features/recording/ingress/AudioClockSummary.h"

namespace norvale {

// Watches one stream of device buffers and measures how far the device's
// presentation timestamps drift from the count of samples delivered. Never
// fails: a measurement that breaks marks itself invalid (outOfRange) and the
// counters go on counting. A plain value used by one caller at a time; no
// lock, no allocation, so observe() is real-time safe.
class AudioClockAccumulator {
 public:
  void observe(std::uint64_t ptsNS, std::uint32_t frameLength, double sampleRate,
               bool timestampFallback) noexcept;
  AudioClockSummary summary() const;

 private:
  void becomeInvalid() noexcept;

  std::optional<std::uint64_t> origin_;
  std::optional<double> sampleRate_;
  std::uint64_t samples_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t fallbackCount_ = 0;
  bool invalid_ = false;
  std::optional<std::uint64_t> previousPTS_;
  std::uint32_t previousFrames_ = 0;
  std::uint64_t breaches_ = 0;
  std::uint64_t maximumAdjacent_ = 0;
  std::optional<std::int64_t> elapsed_;
  std::optional<std::int64_t> expected_;
  std::optional<std::int64_t> residual_;
  std::uint64_t maximum_ = 0;
};

}  // namespace norvale
