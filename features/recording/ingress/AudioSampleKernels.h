#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvale {

// The two loops every buffer of the commonest device format goes through on
// its way to the recording: the mean of interleaved stereo float frames, and
// the quantiser of resampled float to 16-bit PCM. One copy per instruction
// set (on x86-64 the baseline, AVX2 and AVX-512), chosen at run time from what
// the processor reports and never by build flags, so one binary runs on every
// processor; all copies give the same results, bit for bit. Stateless; any
// thread.
struct AudioSampleKernels {
  enum class InstructionSet { baseline, avx2, avx512 };

  InstructionSet instructionSet = InstructionSet::baseline;
  // Writes the mean of each of `frames` interleaved stereo frames to `mix`,
  // (left + right) / 2 in float; false when a mean is infinite or NaN.
  bool (*mixStereo)(const float* samples, std::size_t frames, float* mix) = nullptr;
  // Clips `count` samples to [-1, 1) of full scale and rounds each to the
  // nearest 16-bit value, halves away from zero, written as little-endian
  // bytes (two per sample). A NaN becomes -32,768.
  void (*quantise)(const float* samples, std::size_t count, std::uint8_t* bytes) = nullptr;

  // The widest copy this processor runs, decided once per process.
  static const AudioSampleKernels& best();
  // Every copy this processor runs, the baseline first.
  static std::vector<AudioSampleKernels> supported();

  // Sets the sign bit exactly when `value` is infinite or NaN: those have all
  // exponent bits set, and adding one to the exponent then carries into the
  // sign. OR-ed over a buffer, it checks every sample without a branch.
  static std::uint32_t nonFiniteBit(float value) {
    return (std::bit_cast<std::uint32_t>(value) & 0x7f80'0000u) + 0x0080'0000u;
  }
};

}  // namespace norvale
