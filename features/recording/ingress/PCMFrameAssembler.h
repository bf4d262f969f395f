#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/recording/ingress/NativeAudioFrame.h"
#include "features/recording/ingress/PCMFrameSlicer.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

// Collects one source segment's converted PCM runs into 100 ms frames. Every
// frame is stamped from the number of samples before it (originNS + the
// duration of those samples); arrival times only decide when a partial frame
// is flushed. Inserts silence frames for input gaps. A move-only value (see
// PCMFrameSlicer), mutated by one caller at a time (the ingress's conversion
// queue); holds no lock.
// Validation precedes every change, so a refused call leaves it as it was.
// Not real-time safe: each frame's bytes are allocated when the frame
// starts (and handed to the frame without a copy), and emitted frames
// allocate their ids (see PCMFrameSlicer).
class PCMFrameAssembler {
 public:
  static constexpr std::size_t frameBytes = 4'800;
  static constexpr std::uint64_t partialAgeNS = 100'000'000;
  static constexpr std::uint64_t maximumInputGapNS = 500'000'000;
  static constexpr std::int64_t minimumInputGapSamples = 240;
  static constexpr std::int64_t maximumInputGapSamples = 12'000;

  PCMFrameAssembler(crypto::UUID epoch, AudioSource source, std::uint64_t originNS,
                    crypto::UUID segmentID);

  // The full frames completed by these bytes. invalidState once finished or
  // when `arrivalNS` is earlier than the pending partial frame's arrival;
  // invalidPCM for an odd count, more than 96,000 bytes, or a sample count or
  // time that would overflow.
  std::vector<NativeAudioFrame> append(std::span<const std::uint8_t> pcm, std::uint64_t arrivalNS);
  // The same, adding the frames to the end of `frames` (a caller's list kept
  // for reuse). A refused call adds nothing; after any other throw the
  // caller drops what this call added.
  void append(std::span<const std::uint8_t> pcm, std::uint64_t arrivalNS,
              std::vector<NativeAudioFrame>& frames);
  // The same for resampled float samples, quantised to 16-bit PCM
  // (AudioSampleKernels::best().quantise) straight into the frames' bytes:
  // the frames equal those append() makes of the quantised bytes, without
  // the bytes being written anywhere else first.
  void appendQuantised(std::span<const float> samples, std::uint64_t arrivalNS,
                       std::vector<NativeAudioFrame>& frames);
  // The partial frame once it has waited 100 ms or more, else nothing.
  // invalidState once finished or when `nowNS` is earlier than its arrival.
  std::optional<NativeAudioFrame> flushIfDue(std::uint64_t nowNS);
  // The pending partial frame (if any), then input-gap frames of silence for
  // `sampleCount` samples (240...12,000; no frame shorter than 240 samples).
  // invalidPCM for a count out of range, overflow, or a finished assembler.
  std::vector<NativeAudioFrame> insertInputGap(std::int64_t sampleCount);
  // The last partial frame (if any); ends the segment. invalidState when finished.
  std::optional<NativeAudioFrame> finish();
  // Ends the segment and drops pending audio; never fails.
  void invalidate();
  // Time just past the last accepted sample; nothing before any sample was
  // accepted. Throws invalidPCM when that time overflows.
  std::optional<std::uint64_t> endTimestampNS() const;

  std::uint64_t acceptedSamples() const { return acceptedSamples_; }
  std::uint64_t emittedSamples() const { return slicer_.nextSample(); }
  std::size_t pendingBytes() const { return pendingSize_; }
  bool isFinished() const { return finished_; }
  std::uint64_t originNS() const { return originNS_; }

 private:
  std::optional<std::uint64_t> timestamp(std::uint64_t sample) const;
  // append() for `bytes` bytes that `fill(to, offset, count)` writes, `count`
  // bytes from byte `offset` of the run on, to `to`.
  template <class Fill>
  void appendFilled(std::size_t bytes, std::uint64_t arrivalNS,
                    std::vector<NativeAudioFrame>& frames, const Fill& fill);
  std::optional<NativeAudioFrame> emitPending();

  PCMFrameSlicer slicer_;
  std::uint64_t originNS_;
  // The pending frame's bytes, allocated when it starts; they become the
  // frame's own bytes when it is emitted.
  std::shared_ptr<std::uint8_t[]> pending_;
  std::size_t pendingSize_ = 0;
  std::optional<std::uint64_t> pendingSinceNS_;
  bool finished_ = false;
  std::uint64_t acceptedSamples_ = 0;
};

}  // namespace norvale
