#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioPCMBufferView.h"

struct soxr;

namespace norvale {

// Turns one device input format into the frames' format, 24 kHz mono signed
// 16-bit little-endian PCM, one device buffer at a time, and flushes the
// resampler's tail when the input ends. Over a whole stream it returns exactly
// floor(input frames × 24,000 / input rate) samples.
//
// Channels are mixed to mono by averaging (stereo, discrete multichannel and
// any other layout alike); the mono signal is resampled with libsoxr at its
// high-quality setting, which compensates its own filter delay, so output
// sample k lies at time k / 24,000 s of the input. Float input must be finite:
// one NaN or infinity would poison the filter for the rest of the stream, so
// such a buffer is refused whole. Output is rounded to the nearest 16-bit
// value after clipping to [-1, 1).
//
// One caller at a time (the ingress's conversion queue); no lock. Scratch
// buffers are allocated once at construction; convert() and finish()
// allocate only their returned bytes, convertInPlace() nothing. Not real-time
// safe. The mono mix scratch holds at most the latest buffer's mix, which the
// next buffer overwrites; it is overwritten with zeros when a buffer fails,
// when the stream finishes and before the scratch is freed.
class AudioPCMConverter {
 public:
  static constexpr std::size_t maximumDiscreteMixBytes = 384'000;  // 96,000 float samples

  // conversionFailed for a rate outside 8,000...192,000 Hz (or not finite),
  // 1...8 channels, a discrete multichannel layout that is not float32
  // non-interleaved, or a resampler that cannot be made.
  explicit AudioPCMConverter(const AudioFormat& inputFormat);
  ~AudioPCMConverter();

  AudioPCMConverter(const AudioPCMConverter&) = delete;
  AudioPCMConverter& operator=(const AudioPCMConverter&) = delete;

  // The output the resampler has ready after this buffer (possibly none).
  // inputFormatChanged for another format; invalidPCM after finish, for an
  // empty buffer, a length over its capacity, over 0.5 s, missing channel
  // data or a non-finite float sample; conversionFailed when the resampler fails.
  std::vector<std::uint8_t> convert(const AudioPCMBufferView& buffer);
  // The same, without allocating: the output lies in the converter's own
  // buffer and stays valid until its next call.
  std::span<const std::uint8_t> convertInPlace(const AudioPCMBufferView& buffer);
  // The same conversion short of its last step: the resampled samples before
  // quantisation, in the converter's own buffer until its next call, already
  // counted as emitted. AudioSampleKernels::best().quantise turns them into
  // exactly the bytes convertInPlace would have returned, so a caller can
  // write those straight to where they are kept instead of copying them.
  std::span<const float> resampleInPlace(const AudioPCMBufferView& buffer);
  // The tail that completes the stream's exact sample count. invalidState when
  // called twice; conversionFailed when the resampler fails or falls short.
  std::vector<std::uint8_t> finish();

  const AudioFormat& inputFormat() const { return inputFormat_; }
  bool usesDiscreteMix() const { return discreteMix_; }
  std::uint64_t inputSamples() const { return inputSamples_; }
  std::uint64_t emittedSamples() const { return emittedSamples_; }
  bool isFinished() const { return finished_; }

 private:
  // The number of resampled samples now in output_.
  std::size_t resampleChecked(const AudioPCMBufferView& buffer);
  std::size_t resample(const AudioPCMBufferView& buffer);
  void mixToMono(const AudioPCMBufferView& buffer);
  // Quantises the first `count` output samples into `bytes`, or onto the end
  // of the vector.
  void quantiseOutput(std::size_t count, std::uint8_t* bytes) const;
  void appendOutput(std::size_t count, std::vector<std::uint8_t>& bytes) const;
  void wipeMix() noexcept;

  struct ScratchFree {
    void operator()(float* samples) const;
  };
  using Scratch = std::unique_ptr<float[], ScratchFree>;
  static Scratch scratch(std::size_t count);

  // Writes the buffer's mono mix; false when a mixed sample is not finite.
  using MixFunction = bool (*)(const AudioPCMBufferView&, float*);

  AudioFormat inputFormat_;
  bool discreteMix_ = false;
  // Chosen once for the format: the exact mix, and the same mix computed in
  // float where that gives identical results (otherwise the exact one).
  MixFunction fastMix_ = nullptr;
  MixFunction exactMix_ = nullptr;
  ::soxr* resampler_ = nullptr;
  Scratch mix_;
  Scratch output_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  // The latest buffer length (0: none yet), whether it lasts over 0.5 s,
  // and the output room a buffer of that length gets.
  std::size_t lengthFrames_ = 0;
  bool lengthTooLong_ = false;
  std::size_t lengthOutputCapacity_ = 0;
  // How far the scratch may still hold mixed samples.
  std::size_t mixHeld_ = 0;
  std::uint64_t inputSamples_ = 0;
  std::uint64_t emittedSamples_ = 0;
  bool finished_ = false;
};

}  // namespace norvale
