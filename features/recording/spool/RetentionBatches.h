#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/recording/ingress/NativeAudioFrame.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

class RetainedAudioSpool;

// One frame inside a stored chunk, kept until the service has accepted it.
struct StoredAudioFrame {
  crypto::UUID id;
  crypto::UUID epoch;
  AudioSource source;
  crypto::UUID segmentID;
  std::uint64_t firstSample;
  std::uint64_t monoStartNS;
  std::int64_t sampleCount;
  bool isInputGap;
  std::uint64_t sequence;   // the chunk that holds it
  std::int64_t byteOffset;  // where its PCM starts in the chunk's PCM
};

// The open batch of each source of a retained recording, turned into sealed
// chunks of the spool: a chunk holds frames of one source and one segment,
// at most 80 frames and 240000 bytes of PCM, and is stored when full, when
// the segment changes, or once its first frame is a second old. Sequence
// numbers count up from 0 across the recording. A store that fails leaves
// its batch open and the sequence unchanged. Main thread; the spool must
// outlive this.
class RetentionBatches {
 public:
  static constexpr std::size_t maximumChunkBytes = 240000;
  static constexpr std::size_t maximumChunkFrames = 80;
  static constexpr std::uint64_t batchAgeNS = 1'000'000'000;
  static constexpr std::int64_t maximumPendingBytes = 1073741824;  // 1 GiB of sealed files

  // What one store did: the chunk's sequence, every frame it holds, and the
  // records of those frames that still await the service's acceptance.
  struct Stored {
    std::uint64_t sequence;
    std::vector<crypto::UUID> ids;
    std::vector<StoredAudioFrame> records;
  };

  // `withoutRecord` names frames stored without a record (already accepted,
  // or left uncertain by the relay), asked when their chunk is stored.
  RetentionBatches(RetainedAudioSpool& spool, const crypto::UUID& sessionID,
                   std::function<bool(const crypto::UUID&)> withoutRecord);

  // Adds one frame (already mapped onto the recording's timeline) under the
  // session's capture generation; gives the chunks this stored.
  std::vector<Stored> retain(const NativeAudioFrame& frame, std::int64_t generation);
  // Stores every open batch whose first frame is a second old at `nowNS`
  // (a first frame in the future counts as new), or every one with `force`.
  std::vector<Stored> flushDue(std::uint64_t nowNS, bool force);
  // When flushDue would next store a batch without new frames, seen at
  // `nowNS`: a second after the earliest open batch's first frame (a first
  // frame in the future counts from `nowNS`); none without open batches.
  std::optional<std::uint64_t> nextDueNS(std::uint64_t nowNS) const;
  // Stores the source's open batch; nothing when it has none.
  std::optional<Stored> flush(AudioSource source);
  // Forgets the open batches: their frames are never stored.
  void dropAll() { batches_.clear(); }

  bool hasOpenBatch(AudioSource source) const { return batches_.count(source) > 0; }
  std::uint64_t nextSequence() const { return sequence_; }

 private:
  struct Batch {
    NativeAudioFrame first;
    std::vector<std::uint8_t> pcm;
    std::vector<NativeAudioFrame> frames;
    std::int64_t generation;
  };

  RetainedAudioSpool& spool_;
  crypto::UUID sessionID_;
  std::function<bool(const crypto::UUID&)> withoutRecord_;
  std::map<AudioSource, Batch> batches_;
  std::uint64_t sequence_ = 0;
};

}  // namespace norvale
