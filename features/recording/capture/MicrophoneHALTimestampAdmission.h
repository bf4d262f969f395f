#pragma once

#include <cstdint>
#include <optional>

#include "platform/audio/AudioIngressPort.h"

namespace norvale {

// Decides whether a microphone slice's timestamps continue the previous
// slice: admits after three consistent slices (host time within 10 ms, sample
// positions within 10 ms), then accepts while sample positions stay within
// 10 ms, repairs a forward gap of up to 500 ms that host time confirms when
// allowed, and otherwise fails with a gap or an overlap. A value owned by one
// sink and used on its IO thread; allocation-free, and it never throws: a
// refusal is its verdict, for the sink to report.
struct MicrophoneHALTimestampAdmission {
  static constexpr double toleranceNS = 10'000'000;
  static constexpr double repairLimitNS = 500'000'000;
  static constexpr double witnessCapMilliseconds = 60'000;

  struct Previous {
    std::uint64_t hostNS = 0;
    bool fallback = false;
    std::optional<double> sample;
    std::uint32_t frames = 0;
  };

  // submit: the slice goes to the ingress; drop: not yet admitted, the slice
  // is left out; fail: the input ends with `failure`.
  enum class Outcome { submit, drop, fail };
  struct Verdict {
    Outcome outcome = Outcome::drop;
    AudioCaptureFailure::Kind failure = AudioCaptureFailure::Kind::invalidPCM;

    bool operator==(const Verdict&) const = default;
  };

  std::optional<Previous> previous;
  int consecutive = 0;
  bool admitted = false;
  std::optional<MicrophoneForwardGap> forwardGapWitness;
  std::optional<double> sampleResidualNS;

  // Fails with invalidPCM for unusable input, timestampForwardGap (with
  // forwardGapWitness set) or timestampOverlap.
  Verdict accepts(std::uint64_t hostNS, bool fallback, std::optional<double> sample,
                  std::uint32_t frames, double rate, bool allowForwardGapRepair) noexcept;
};

}  // namespace norvale
