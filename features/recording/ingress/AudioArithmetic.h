#pragma once

#include <cstdint>
#include <limits>
#include <optional>

// The fixed arithmetic of captured audio: every frame is 24 kHz mono signed
// 16-bit little-endian PCM, durations come from sample counts, and every sum
// of times or sample counts is checked instead of allowed to wrap.
// All functions are constexpr, allocate nothing and are real-time safe.
namespace norvale::audio {

inline constexpr std::uint64_t sampleRate = 24'000;
inline constexpr std::uint64_t bytesPerSample = 2;
inline constexpr std::uint64_t maximumFrameBytes = 4'800;  // 2,400 samples, 100 ms
inline constexpr std::uint64_t minimumGapSamples = 240;    // 10 ms
inline constexpr std::uint64_t maximumGapSamples = 2'400;  // 100 ms
inline constexpr std::uint64_t nanosecondsPerSecond = 1'000'000'000;
inline constexpr std::uint64_t counterLimit = 10'000'000;  // diagnostic counters saturate here
inline constexpr std::uint64_t allOnes = std::numeric_limits<std::uint64_t>::max();

inline constexpr std::optional<std::uint64_t> checkedAdd(std::uint64_t a, std::uint64_t b) {
  if (a > allOnes - b) return std::nullopt;
  return a + b;
}

// floor(n × 10^9 / 24,000) without an intermediate overflow; nothing when the
// result does not fit in 64 bits. (Every frame-sized n fits.)
inline constexpr std::optional<std::uint64_t> durationNS(std::uint64_t samples) {
  const std::uint64_t seconds = samples / sampleRate;
  const std::uint64_t rest = samples % sampleRate;
  if (seconds > allOnes / nanosecondsPerSecond) return std::nullopt;
  return checkedAdd(seconds * nanosecondsPerSecond, rest * nanosecondsPerSecond / sampleRate);
}

// floor(ns × 24,000 / 10^9), computed as whole seconds × 24,000 plus the rest.
inline constexpr std::uint64_t samplesForNS(std::uint64_t ns) {
  return (ns / nanosecondsPerSecond) * sampleRate +
         (ns % nanosecondsPerSecond) * sampleRate / nanosecondsPerSecond;
}

inline constexpr void saturatingIncrement(std::uint64_t& counter) {
  if (counter < counterLimit) ++counter;
}

}  // namespace norvale::audio
