#pragma once

#include <cstdint>
#include <optional>

#include "base/crypto/UUID.h"
#include "features/recording/ingress/PCMBytes.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

// One captured frame: up to 100 ms of 24 kHz mono signed 16-bit little-endian
// PCM with its identity and timing. An immutable value that never exists in an
// invalid state: construction validates and throws
// AudioCaptureFailure(invalidPCM) otherwise. Copies share the PCM bytes, so
// copying is cheap and allocation-free; safe to copy between threads.
// Frames have no equality of their own: compare them by id().
class NativeAudioFrame {
 public:
  // Refused (invalidPCM): empty, odd or more than 4,800 bytes; an end sample or
  // end time that overflows 64 bits; an input gap that is not 240...2,400
  // samples of zero bytes.
  NativeAudioFrame(crypto::UUID id, crypto::UUID epoch, AudioSource source, crypto::UUID segmentID,
                   std::uint64_t sourceFirstSample, std::uint64_t monoStartNS, PCMBytes pcm16LE,
                   bool isInputGap);

  const crypto::UUID& id() const { return id_; }
  const crypto::UUID& epoch() const { return epoch_; }
  AudioSource source() const { return source_; }
  const crypto::UUID& segmentID() const { return segmentID_; }
  std::uint64_t sourceFirstSample() const { return sourceFirstSample_; }
  std::uint64_t monoStartNS() const { return monoStartNS_; }
  const PCMBytes& pcm16LE() const { return pcm16LE_; }
  bool isInputGap() const { return isInputGap_; }
  std::uint64_t sampleCount() const { return pcm16LE_.size() / 2; }

  // The part of this frame from source sample `position` on: the frame itself
  // when it starts at or after the position; nothing when it ends at or before
  // it or is an input gap that starts before it; otherwise a frame with the
  // same id, epoch, source and segment, starting at `position` (and its time
  // advanced by the skipped samples' duration). Shares the PCM bytes.
  // Throws invalidPCM when the remainder is not a valid frame.
  std::optional<NativeAudioFrame> liveSuffix(std::uint64_t position) const;

  // This frame placed at another sample position (timeline mapping); validated.
  NativeAudioFrame withSourceFirstSample(std::uint64_t position) const;

 private:
  crypto::UUID id_;
  crypto::UUID epoch_;
  AudioSource source_;
  crypto::UUID segmentID_;
  std::uint64_t sourceFirstSample_;
  std::uint64_t monoStartNS_;
  PCMBytes pcm16LE_;
  bool isInputGap_;
};

}  // namespace norvale
