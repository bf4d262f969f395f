/*
 * Turns the amount of audio still queued in a stream into the time its first frame arrived, and
 * maps server sample specs to AudioFormat. The functions keep no state.
 */
#include "platform/pulse/PulseStreamClock.h"

#include <pulse/pulseaudio.h>
#include <time.h>

namespace norvale::PulseStreamClock {

std::uint64_t monotonicNowNS() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::optional<std::uint64_t> arrivalStartNS(std::size_t readable, std::size_t frameBytes,
                                            double rate) {
  if (frameBytes == 0 || rate <= 0) return std::nullopt;
  const std::uint64_t now = monotonicNowNS();
  // The inner division counts whole frames: 3840 bytes at 8 bytes a frame are 480 frames, so at
  // 48000 Hz the first came 10,000,000 ns ago.
  const auto ago =
      static_cast<std::uint64_t>(static_cast<double>(readable / frameBytes) / rate * 1e9);
  // The subtraction below is unsigned, so a queue longer than the clock's own reading would wrap
  // to a huge time.
  if (ago >= now) return std::nullopt;
  return now - ago;
}

std::optional<AudioFormat> formatOf(const pa_sample_spec& spec) {
  AudioFormat format;
  format.sampleRate = spec.rate;
  format.channelCount = spec.channels;
  format.interleaved = true;
  switch (spec.format) {
    case PA_SAMPLE_FLOAT32LE:
      format.sampleType = AudioFormat::SampleType::float32;
      break;
    case PA_SAMPLE_S16LE:
      format.sampleType = AudioFormat::SampleType::int16;
      break;
    case PA_SAMPLE_S32LE:
      format.sampleType = AudioFormat::SampleType::int32;
      break;
    default:
      // Other server formats still describe a usable input; the client
      // stream asks for float either way.
      format.sampleType = AudioFormat::SampleType::int32;
      break;
  }
  return format;
}

}  // namespace norvale::PulseStreamClock
