#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/recording/ingress/NativeAudioFrame.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

// Cuts runs of 24 kHz mono PCM of one source segment into frames of at most
// 4,800 bytes with consecutive sample numbers and fresh random ids. A value,
// mutated by one caller at a time; holds no lock; move-only, since a copy
// would hand out the same drawn ids a second time. Not real-time safe:
// every frame allocates its bytes, and the ids are drawn from the secure
// random source in batches of `idBatch` (a failed draw propagates as
// crypto::CryptoError before anything changes).
class PCMFrameSlicer {
 public:
  static constexpr std::size_t maximumSliceBytes = 96'000;  // 2 s
  static constexpr std::size_t idBatch = 256;               // 25.6 s of frames

  PCMFrameSlicer(crypto::UUID epoch, AudioSource source, crypto::UUID segmentID)
      : epoch_(epoch), source_(source), segmentID_(segmentID) {}
  PCMFrameSlicer(PCMFrameSlicer&&) = default;
  PCMFrameSlicer& operator=(PCMFrameSlicer&&) = default;
  PCMFrameSlicer(const PCMFrameSlicer&) = delete;
  PCMFrameSlicer& operator=(const PCMFrameSlicer&) = delete;

  // Frames of the run, in order; each stamped from the start of this call, so
  // rounding never accumulates. Throws invalidPCM (and changes nothing) for an
  // empty, odd or over-long run, a gap run over 4,800 bytes or one that is not
  // a valid gap, or an end sample or time that overflows.
  std::vector<NativeAudioFrame> slice(std::span<const std::uint8_t> pcm, std::uint64_t monoStartNS,
                                      bool isInputGap);
  // The same for a run of at most one frame (4,800 bytes; longer is
  // invalidPCM), returned without a list around it.
  NativeAudioFrame sliceFrame(std::span<const std::uint8_t> pcm, std::uint64_t monoStartNS,
                              bool isInputGap);
  // The same with bytes the frame then shares instead of copying.
  NativeAudioFrame sliceFrame(const PCMBytes& pcm, std::uint64_t monoStartNS, bool isInputGap);

  const crypto::UUID& epoch() const { return epoch_; }
  AudioSource source() const { return source_; }
  const crypto::UUID& segmentID() const { return segmentID_; }
  // Sample number of the next frame's first sample.
  std::uint64_t nextSample() const { return nextSample_; }

 private:
  // The checks every run passes before anything changes; then at least
  // `pieces` ids are drawn and ready.
  void prepare(std::span<const std::uint8_t> pcm, std::uint64_t monoStartNS, bool isInputGap,
               std::size_t pieces);
  // After prepare() for one piece: the frame of `pcm`, with the next id.
  NativeAudioFrame takeFrame(PCMBytes pcm, std::uint64_t monoStartNS, bool isInputGap);

  crypto::UUID epoch_;
  AudioSource source_;
  crypto::UUID segmentID_;
  std::uint64_t nextSample_ = 0;
  // Drawn but unused frame ids, taken from the back.
  std::vector<crypto::UUID> ids_;
};

}  // namespace norvale
