/*
 * Turns each buffer's timestamps and format into at most two timing records, and at the end gives
 * one clock summary for each source that delivered a buffer. observe() keeps separate state per
 * source: it feeds the clock, compares the buffer with the previous one and with the expected end,
 * leaves out implausible values while setting a flag, and then stores the input for the next call.
 * finish() closes the object, after which both calls return nothing. write() uses no state and can
 * take the records at any time.
 */
#include "features/recording/ingress/AudioTimingDiagnostics.h"

#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace norvale {
namespace {

constexpr std::uint64_t kMaximumDeltaNS = 60'000'000'000;
constexpr std::uint64_t kDiscontinuityNS = 10'000'000;
constexpr std::int64_t kMaximumSampleCount = 96'000;
constexpr std::int64_t kMaximumSampleDurationNS = 500'000'000;
constexpr std::uint32_t kMaximumFrameLength = 96'000;

// Whatever is not the microphone gets slot 1, which matches the two slots of sources_.
std::size_t indexOf(AudioSource source) {
  return source == AudioSource::microphone ? 0 : 1;
}

// a − b when its magnitude is at most 60 s.
std::optional<std::int64_t> boundedDelta(std::uint64_t a, std::uint64_t b) {
  // Subtracting the smaller from the larger keeps the unsigned arithmetic from wrapping, and the
  // limit makes the cast lossless: 5 and 8 give 3, returned as -3.
  if (a >= b) {
    if (a - b > kMaximumDeltaNS) return std::nullopt;
    return static_cast<std::int64_t>(a - b);
  }
  if (b - a > kMaximumDeltaNS) return std::nullopt;
  return -static_cast<std::int64_t>(b - a);
}

// Keeps `value` when `plausible`, else flags the record.
template <class T>
std::optional<T> checked(const std::optional<T>& value, bool plausible, bool& outOfRange) {
  // An absent value is not a fault and sets no flag. The flag is only ever raised here, so one
  // variable can gather the result of many checks.
  if (!value) return std::nullopt;
  if (plausible) return value;
  outOfRange = true;
  return std::nullopt;
}

bool plausibleRate(double rate) {
  return std::isfinite(rate) && rate >= 8'000 && rate <= 192'000;
}

}  // namespace

std::vector<AudioTimingRecord> AudioTimingDiagnostics::observe(AudioSource source,
                                                               const Input& input) {
  if (!enabled_ || finished_) return {};
  auto& slot = sources_[indexOf(source)];
  // The slot is created by the first buffer, which lets finish() pass over a source that never
  // delivered one.
  if (!slot) slot = SourceState{};
  SourceState& state = *slot;
  // The clock gets every buffer as it came, also after the observation limit is reached, so the
  // summary covers them all.
  state.clock.observe(input.ptsNS, input.frameLength, input.sampleRate, input.timestampFallback);

  AudioTimingRecord record;
  record.source = source;
  bool outOfRange = false;
  if (state.previous) {
    record.ptsDeltaNS = boundedDelta(input.ptsNS, state.previous->ptsNS);
    if (!record.ptsDeltaNS) outOfRange = true;
    record.arrivalDeltaNS = boundedDelta(input.arrivalNS, state.previous->arrivalNS);
    if (!record.arrivalDeltaNS) outOfRange = true;
  }
  if (input.expectedEndNS) {
    record.gapDeltaNS = boundedDelta(input.ptsNS, *input.expectedEndNS);
    if (!record.gapDeltaNS) outOfRange = true;
  }
  // The condition tests for presence itself because it is evaluated before checked() runs, and
  // reading an empty optional would be undefined.
  record.sampleCount = checked(
      input.sampleCount,
      input.sampleCount && *input.sampleCount >= 0 && *input.sampleCount <= kMaximumSampleCount,
      outOfRange);
  record.sampleDurationNS = checked(input.sampleDurationNS,
                                    input.sampleDurationNS && *input.sampleDurationNS >= 0 &&
                                        *input.sampleDurationNS <= kMaximumSampleDurationNS,
                                    outOfRange);
  record.frameLength = checked(std::optional(input.frameLength),
                               input.frameLength <= kMaximumFrameLength, outOfRange);
  record.sampleRate =
      checked(std::optional(input.sampleRate), plausibleRate(input.sampleRate), outOfRange);
  record.channels = checked(std::optional(input.channels),
                            input.channels >= 1 && input.channels <= 8, outOfRange);
  // The previous input is stored unfiltered and checked again here, so a bad frame length, rate or
  // duration flags both its own buffer and the next.
  if (state.previous) {
    const Input& previous = *state.previous;
    record.previousFrameLength = checked(std::optional(previous.frameLength),
                                         previous.frameLength <= kMaximumFrameLength, outOfRange);
    record.previousSampleRate =
        checked(std::optional(previous.sampleRate), plausibleRate(previous.sampleRate), outOfRange);
    record.previousSampleDurationNS =
        checked(previous.sampleDurationNS,
                previous.sampleDurationNS && *previous.sampleDurationNS >= 0 &&
                    *previous.sampleDurationNS <= kMaximumSampleDurationNS,
                outOfRange);
  }
  // The reason comes from the full distance, not from gapDeltaNS: a jump of 61 s is too large for
  // the delta but is still a forwardGap. Exactly 10 ms gives no reason.
  if (input.expectedEndNS) {
    const std::uint64_t expected = *input.expectedEndNS;
    const std::uint64_t distance =
        input.ptsNS >= expected ? input.ptsNS - expected : expected - input.ptsNS;
    if (distance > kDiscontinuityNS)
      record.reason = expected >= input.ptsNS ? AudioTimingRecord::Reason::overlap
                                              : AudioTimingRecord::Reason::forwardGap;
  }
  record.outOfRange = outOfRange;

  std::vector<AudioTimingRecord> records;
  // The vector holds copies, so the same record can go in twice under different events. The
  // discontinuity has its own limit of one and still gets through after the 32nd observation.
  if (state.observations < maximumObservations) {
    record.event = AudioTimingRecord::Event::observation;
    records.push_back(record);
    ++state.observations;
  }
  if (record.reason && !state.emittedDiscontinuity) {
    record.event = AudioTimingRecord::Event::discontinuity;
    records.push_back(record);
    state.emittedDiscontinuity = true;
  }
  state.previous = input;
  return records;
}

std::vector<AudioTimingRecord> AudioTimingDiagnostics::finish() {
  if (!enabled_ || finished_) return {};
  finished_ = true;
  std::vector<AudioTimingRecord> records;
  for (AudioSource source : allAudioSources) {
    const auto& state = sources_[indexOf(source)];
    if (!state) continue;
    AudioTimingRecord record;
    record.event = AudioTimingRecord::Event::summary;
    record.source = source;
    record.cumulative = state->clock.summary();
    record.outOfRange = record.cumulative->outOfRange;
    records.push_back(record);
  }
  return records;
}

void AudioTimingDiagnostics::write(const std::vector<AudioTimingRecord>& records) {
  write(records, STDERR_FILENO);
}

void AudioTimingDiagnostics::write(const std::vector<AudioTimingRecord>& records, int fd) {
  for (const auto& record : records) {
    // The try block sits inside the loop so that one failing record does not stop those after it.
    try {
      audio::writeDiagnosticLine(fd, nlohmann::json(record));
    } catch (...) {
      // A record that cannot be encoded is skipped.
    }
  }
}

}  // namespace norvale
