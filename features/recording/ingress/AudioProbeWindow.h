#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "features/recording/ingress/AudioClockAccumulator.h"
#include "features/recording/ingress/AudioProbeSource.h"
#include "features/recording/ingress/AudioProbeSummary.h"

namespace norvale {

// Measures, over a window of 10 to 300 seconds, how the clocks of the capture
// sources behave: per selected source when buffers arrived relative to the
// window's start and how their presentation times drift, over the whole window
// and over the part that begins 10 s after arming (post-warm-up); with both
// sources measured cleanly it compares them. Diagnostics only; it drives
// nothing. A plain value owned by one caller; never fails: anything that
// breaks the measurement marks the window invalid, which the pair reports.
// observe() allocates nothing.
class AudioProbeWindow {
 public:
  static constexpr std::uint64_t warmupNS = 10'000'000'000;
  static constexpr std::uint64_t minimumObservationNS = 10'000'000'000;
  static constexpr std::uint64_t maximumEndpointSkewNS = 100'000'000;

  struct Endpoint {
    std::optional<std::uint64_t> first;  // relative to start
    std::optional<std::uint64_t> last;   // relative to start
    AudioClockAccumulator clock;
  };
  struct Source {
    Endpoint full;
    Endpoint warm;
  };

  // Invalid from the start for a length outside 10...300 s or no sources.
  AudioProbeWindow(std::int64_t requestedSeconds, std::initializer_list<AudioProbeSource> selected);

  void arm(std::uint64_t nowNS);
  // One device buffer of a source; true when it was measured.
  bool observe(AudioProbeSource source, std::uint64_t arrivalNS, std::uint64_t ptsNS,
               std::uint32_t frameLength, double sampleRate, bool timestampFallback);
  void freeze(std::uint64_t nowNS);

  AudioProbeWindowSummary summary() const;
  AudioProbeSourceSummary sourceSummary(AudioProbeSource source) const;

  bool isInvalid() const { return invalid_; }

 private:
  static std::size_t index(AudioProbeSource source) { return static_cast<std::size_t>(source); }
  bool isSelected(AudioProbeSource source) const { return selected_[index(source)]; }
  AudioProbePairSummary pair() const;

  std::int64_t seconds_;
  std::array<bool, 2> selected_{};
  std::optional<std::uint64_t> start_;
  std::optional<std::uint64_t> end_;
  bool frozen_ = false;
  bool invalid_ = false;
  std::array<std::optional<Source>, 2> sources_;
  std::array<std::optional<std::uint64_t>, 2> lastObservedArrival_;
  std::uint64_t beforeArm_ = 0;
  std::uint64_t outside_ = 0;
  std::uint64_t afterFreeze_ = 0;
};

}  // namespace norvale
