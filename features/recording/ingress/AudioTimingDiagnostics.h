#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "features/recording/ingress/AudioClockAccumulator.h"
#include "features/recording/ingress/AudioDiagnosticOutput.h"
#include "features/recording/ingress/AudioTimingRecord.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

// Opt-in record of how each source's buffer timestamps behave: up to 32
// observations and the first discontinuity (gap or overlap over 10 ms) per
// source, and a clock summary per source at the end; at most 68 records for a
// recording of any length. Off unless NORVALE_AUDIO_TIMING_DIAGNOSTICS is "1".
//
// A plain value owned by one ingress and used only on its conversion queue;
// no lock. Inputs are device timestamps and are not trusted: implausible
// values are left out of the record and flagged, never thrown. While off,
// observe() returns at once without allocating. Not real-time safe when on.
class AudioTimingDiagnostics {
 public:
  struct Input {
    std::uint64_t ptsNS = 0;
    std::uint64_t arrivalNS = 0;
    std::optional<std::uint64_t> expectedEndNS;
    std::optional<std::int64_t> sampleCount;
    std::optional<std::int64_t> sampleDurationNS;
    std::uint32_t frameLength = 0;
    double sampleRate = 0;
    std::uint32_t channels = 0;
    bool timestampFallback = false;
  };

  static constexpr int maximumObservations = 32;

  explicit AudioTimingDiagnostics(const audio::EnvironmentLookup& environment)
      : enabled_(audio::timingDiagnosticsEnabled(environment)) {}

  bool enabled() const { return enabled_; }
  bool finished() const { return finished_; }

  // Zero, one or two records for this buffer.
  std::vector<AudioTimingRecord> observe(AudioSource source, const Input& input);
  // The summaries, microphone first; once only.
  std::vector<AudioTimingRecord> finish();

  // One line per record on standard error (or `fd`), when it is a regular
  // file; a record over 1,024 bytes of JSON is skipped.
  static void write(const std::vector<AudioTimingRecord>& records);
  static void write(const std::vector<AudioTimingRecord>& records, int fd);

 private:
  struct SourceState {
    AudioClockAccumulator clock;
    std::optional<Input> previous;
    int observations = 0;
    bool emittedDiscontinuity = false;
  };

  bool enabled_;
  bool finished_ = false;
  std::array<std::optional<SourceState>, 2> sources_;
};

}  // namespace norvale
