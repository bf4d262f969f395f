#include "features/recording/ingress/AudioSampleKernels.h"

#include <cstring>

// The processor-specific copies are compiled with target attributes on
// single functions, so the rest of the binary keeps the baseline instruction
// set, and chosen with the processor's own report (__builtin_cpu_supports).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NORVALE_X86_DISPATCH 1
#define NORVALE_TARGET_AVX2 __attribute__((target("avx2")))
#define NORVALE_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#include <immintrin.h>
#endif

namespace norvale {

namespace {

using InstructionSet = AudioSampleKernels::InstructionSet;

// GCC and Clang vector extensions: lane-wise arithmetic, exactly as on
// scalars. One set of types per width.
struct Lanes8 {
  static constexpr std::size_t count = 8;
  using Floats = float __attribute__((vector_size(32)));
  using Words = std::uint32_t __attribute__((vector_size(32)));
  using Ints = std::int32_t __attribute__((vector_size(32)));
  using Halves = std::int16_t __attribute__((vector_size(16)));
};

struct Lanes16 {
  static constexpr std::size_t count = 16;
  using Floats = float __attribute__((vector_size(64)));
  using Words = std::uint32_t __attribute__((vector_size(64)));
  using Ints = std::int32_t __attribute__((vector_size(64)));
  using Halves = std::int16_t __attribute__((vector_size(32)));
};

// Interleaved stereo float, the commonest device format, a vector of frames
// at a time; returns the OR of nonFiniteBit over the means. The left and
// right samples are gathered with shuffles (eight lanes: two in-lane ones,
// and one more puts the means back in order; the compiler's own
// vectorisation of the generic loop below needs six). The same sums and the
// same division as that loop, so the same results. With `InRegisters` (where
// a vector fits one register) the two loads are pinned in registers: the
// compiler would otherwise fold a load into each of the two shuffles and so
// read every sample twice, and the loads are what bounds this loop.
template <typename Lanes, bool InRegisters>
[[gnu::always_inline]] inline std::uint32_t mixStereoLanes(const float* samples, std::size_t frames,
                                                           float* mix) {
  using Floats = typename Lanes::Floats;
  using Words = typename Lanes::Words;
  constexpr std::size_t lanes = Lanes::count;
  Words nonFinite{};
  std::size_t frame = 0;
  for (; frame + lanes <= frames; frame += lanes) {
    Floats low;
    Floats high;
    std::memcpy(&low, samples + frame * 2, sizeof low);
    std::memcpy(&high, samples + frame * 2 + lanes, sizeof high);
#if !defined(__clang__)
    // clang checks the operand sizes against this template's own target
    // (no AVX) before inlining, and refuses wide vectors in "v".
    if constexpr (InRegisters) __asm__("" : "+v"(low), "+v"(high));
#endif
    Floats means;
    Floats ordered;
    if constexpr (lanes == 8) {
      // Within each half: frames 0, 1, 4, 5 of these eight, then 2, 3, 6, 7.
      const Floats left = __builtin_shufflevector(low, high, 0, 2, 8, 10, 4, 6, 12, 14);
      const Floats right = __builtin_shufflevector(low, high, 1, 3, 9, 11, 5, 7, 13, 15);
      means = (left + right) / 2.0f;
      ordered = __builtin_shufflevector(means, means, 0, 1, 4, 5, 2, 3, 6, 7);
    } else {
      const Floats left = __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20,
                                                  22, 24, 26, 28, 30);
      const Floats right = __builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21,
                                                   23, 25, 27, 29, 31);
      means = (left + right) / 2.0f;
      ordered = means;
    }
    std::memcpy(mix + frame, &ordered, sizeof ordered);
    Words words;
    std::memcpy(&words, &means, sizeof words);
    nonFinite |= (words & 0x7f80'0000u) + 0x0080'0000u;
  }
  std::uint32_t bits = 0;
  for (std::size_t lane = 0; lane < lanes; ++lane) bits |= nonFinite[lane];
  for (; frame < frames; ++frame) {
    const float mean = (samples[frame * 2] + samples[frame * 2 + 1]) / 2.0f;
    mix[frame] = mean;
    bits |= AudioSampleKernels::nonFiniteBit(mean);
  }
  return bits;
}

// Clips to [-1, 1) of full scale and rounds to the nearest 16-bit value,
// halves away from zero (as std::lround), writing little-endian bytes.
// Scaling by 2^15 is exact; a NaN, which finite input never yields, becomes
// -32,768. Truncation toward zero then leaves an exact fraction in (-1, 1),
// and truncating twice that fraction gives the step away from zero.
//
// A vector of samples at a time (the compiler would branch on the clip in a
// plain loop), with one conversion instead of three: the doubled value (also
// exact) truncated counts half steps h, and (h + sign) / 2, truncated, is the
// same rounding: for x ≥ 0 with n = floor(x), h = 2n + [x - n ≥ ½]. That
// quotient is floor((h + 1) / 2) for h ≥ 0 and floor(h / 2) below, so two
// shifts and two additions make it without a division. The rest one by one
// as described above. `Clip` bounds the doubled values to [-65,536, 65,534],
// a NaN to the lower bound.
struct PortableClip {
  template <typename Floats>
  static void apply(Floats& doubled) {
    doubled = doubled > -65'536.0f ? doubled : -65'536.0f;
    doubled = doubled < 65'534.0f ? doubled : 65'534.0f;
  }
};

template <typename Lanes, typename Clip>
[[gnu::always_inline]] inline void quantiseLanes(const float* samples, std::size_t count,
                                                 std::uint8_t* bytes) {
  std::size_t index = 0;
  if constexpr (std::endian::native == std::endian::little) {
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    using Halves = typename Lanes::Halves;
    for (; index + Lanes::count <= count; index += Lanes::count) {
      Floats doubled;
      std::memcpy(&doubled, samples + index, sizeof doubled);
      doubled *= 65'536.0f;
      Clip::apply(doubled);
      const Ints halfSteps = __builtin_convertvector(doubled, Ints);
      const Ints rounded = (halfSteps + 1 + (halfSteps >> 31)) >> 1;
      const Halves words = __builtin_convertvector(rounded, Halves);
      std::memcpy(bytes + index * 2, &words, sizeof words);
    }
  }
  for (; index < count; ++index) {
    const float scaled = samples[index] * 32'768.0f;
    const float floored = scaled > -32'768.0f ? scaled : -32'768.0f;
    const float clipped = floored < 32'767.0f ? floored : 32'767.0f;
    const auto truncated = static_cast<std::int32_t>(clipped);
    const float fraction = clipped - static_cast<float>(truncated);
    auto word = static_cast<std::uint16_t>(truncated + static_cast<std::int32_t>(fraction * 2));
    if constexpr (std::endian::native == std::endian::big)
      word = static_cast<std::uint16_t>(word << 8 | word >> 8);
    std::memcpy(bytes + index * 2, &word, 2);
  }
}

// One pair of entry points per instruction set; the loops are inlined into
// each, so each is compiled for its own set.
bool mixStereoBaseline(const float* samples, std::size_t frames, float* mix) {
  return (mixStereoLanes<Lanes8, false>(samples, frames, mix) & 0x8000'0000u) == 0;
}

void quantiseBaseline(const float* samples, std::size_t count, std::uint8_t* bytes) {
  quantiseLanes<Lanes8, PortableClip>(samples, count, bytes);
}

#ifdef NORVALE_X86_DISPATCH
// The same clip in one instruction per bound, where the compiler makes a
// compare and a blend of each comparison: max and min return their second
// operand when either is a NaN, so with the bound second they give exactly
// what the comparisons give. Inlined into the entry points of their set.
struct AVX2Clip {
  NORVALE_TARGET_AVX2 static void apply(Lanes8::Floats& doubled) {
    const __m256 low = _mm256_max_ps(doubled, _mm256_set1_ps(-65'536.0f));
    doubled = _mm256_min_ps(low, _mm256_set1_ps(65'534.0f));
  }
};

struct AVX512Clip {
  // The zero-masking forms with every lane selected are the plain
  // instructions, without the unset source register of the unmasked forms.
  NORVALE_TARGET_AVX512 static void apply(Lanes16::Floats& doubled) {
    constexpr __mmask16 all = 0xffff;
    const __m512 low = _mm512_maskz_max_ps(all, doubled, _mm512_set1_ps(-65'536.0f));
    doubled = _mm512_maskz_min_ps(all, low, _mm512_set1_ps(65'534.0f));
  }
};

NORVALE_TARGET_AVX2 bool mixStereoAVX2(const float* samples, std::size_t frames, float* mix) {
  return (mixStereoLanes<Lanes8, true>(samples, frames, mix) & 0x8000'0000u) == 0;
}

NORVALE_TARGET_AVX2 void quantiseAVX2(const float* samples, std::size_t count,
                                      std::uint8_t* bytes) {
  quantiseLanes<Lanes8, AVX2Clip>(samples, count, bytes);
}

NORVALE_TARGET_AVX512 bool mixStereoAVX512(const float* samples, std::size_t frames, float* mix) {
  return (mixStereoLanes<Lanes16, true>(samples, frames, mix) & 0x8000'0000u) == 0;
}

NORVALE_TARGET_AVX512 void quantiseAVX512(const float* samples, std::size_t count,
                                          std::uint8_t* bytes) {
  quantiseLanes<Lanes16, AVX512Clip>(samples, count, bytes);
}

bool runs(InstructionSet set) {
  __builtin_cpu_init();
  switch (set) {
    case InstructionSet::baseline:
      return true;
    case InstructionSet::avx2:
      return __builtin_cpu_supports("avx2");
    case InstructionSet::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  }
  return false;
}
#endif

const AudioSampleKernels kAll[] = {
    {InstructionSet::baseline, &mixStereoBaseline, &quantiseBaseline},
#ifdef NORVALE_X86_DISPATCH
    {InstructionSet::avx2, &mixStereoAVX2, &quantiseAVX2},
    {InstructionSet::avx512, &mixStereoAVX512, &quantiseAVX512},
#endif
};

}  // namespace

std::vector<AudioSampleKernels> AudioSampleKernels::supported() {
  std::vector<AudioSampleKernels> kernels;
  for (const auto& candidate : kAll) {
#ifdef NORVALE_X86_DISPATCH
    if (!runs(candidate.instructionSet)) continue;
#endif
    kernels.push_back(candidate);
  }
  return kernels;
}

const AudioSampleKernels& AudioSampleKernels::best() {
  static const AudioSampleKernels widest = supported().back();
  return widest;
}

}  // namespace norvale
