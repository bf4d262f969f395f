/*
 * Gathers frames into one open batch per source and hands finished batches to the spool as chunks.
 * Every store goes through flush: retain calls it when a batch is full or the segment changes,
 * flushDue when a batch is old enough or forced. The sources share one sequence counter, and flush
 * advances it and drops the batch only after the store has returned.
 */
#include "features/recording/spool/RetentionBatches.h"

#include <algorithm>

#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedChunkMetadata.h"

namespace norvale {

RetentionBatches::RetentionBatches(RetainedAudioSpool& spool, const crypto::UUID& sessionID,
                                   std::function<bool(const crypto::UUID&)> withoutRecord)
    : spool_(spool), sessionID_(sessionID), withoutRecord_(std::move(withoutRecord)) {}

std::vector<RetentionBatches::Stored> RetentionBatches::retain(const NativeAudioFrame& frame,
                                                               std::int64_t generation) {
  std::vector<Stored> stored;
  const auto keep = [&](std::optional<Stored> chunk) {
    if (chunk) stored.push_back(std::move(*chunk));
  };
  const AudioSource source = frame.source();
  if (const auto open = batches_.find(source); open != batches_.end()) {
    // Exactly 240000 bytes still fit: 235200 + 4800 is appended below and then stored as full,
    // while 235202 + 4800 stores the open batch first. If that store throws, the new frame has not
    // been added.
    if (!(open->second.first.segmentID() == frame.segmentID()) ||
        open->second.pcm.size() + frame.pcm16LE().size() > maximumChunkBytes) {
      keep(flush(source));
    }
  }
  // A batch already open keeps its first frame and generation; these values count only for a new
  // one.
  auto [batch, opened] = batches_.try_emplace(source, Batch{frame, {}, {}, generation});
  if (opened) batch->second.pcm.reserve(maximumChunkBytes);
  const auto pcm = frame.pcm16LE().span();
  batch->second.pcm.insert(batch->second.pcm.end(), pcm.begin(), pcm.end());
  batch->second.frames.push_back(frame);
  if (batch->second.pcm.size() >= maximumChunkBytes ||
      batch->second.frames.size() >= maximumChunkFrames) {
    keep(flush(source));
  }
  return stored;
}

std::vector<RetentionBatches::Stored> RetentionBatches::flushDue(std::uint64_t nowNS, bool force) {
  // Collected first because flush erases from batches_, which would invalidate the iterator of the
  // loop over it.
  std::vector<AudioSource> due;
  for (const auto& [source, batch] : batches_) {
    // Without the clamp, a start of 5.5 s seen at 1 s would wrap the unsigned subtraction and look
    // long overdue.
    const std::uint64_t start = std::min(batch.first.monoStartNS(), nowNS);
    if (force || nowNS - start >= batchAgeNS) due.push_back(source);
  }
  std::vector<Stored> stored;
  for (const AudioSource source : due) {
    if (auto chunk = flush(source)) stored.push_back(std::move(*chunk));
  }
  return stored;
}

std::optional<std::uint64_t> RetentionBatches::nextDueNS(std::uint64_t nowNS) const {
  std::optional<std::uint64_t> due;
  for (const auto& [source, batch] : batches_) {
    // The same clamp as in flushDue keeps the two in step: a start of 5 s gives 6 s when seen at
    // 5.6 s, but 2 s when seen at 1 s.
    const std::uint64_t at = std::min(batch.first.monoStartNS(), nowNS) + batchAgeNS;
    if (!due || at < *due) due = at;
  }
  return due;
}

std::optional<RetentionBatches::Stored> RetentionBatches::flush(AudioSource source) {
  const auto open = batches_.find(source);
  if (open == batches_.end()) return std::nullopt;
  const Batch& batch = open->second;
  const RetainedChunkMetadata metadata = RetainedChunkMetadata::make(
      sessionID_, sequence_, source, batch.first.segmentID(), batch.first.sourceFirstSample(),
      batch.first.monoStartNS(), batch.pcm, batch.generation);

  Stored stored{sequence_, {}, {}};
  // Frames of 480, 960 and 200 bytes start at 0, 480 and 1440, whether or not the middle one gets
  // a record.
  std::int64_t offset = 0;
  for (const NativeAudioFrame& frame : batch.frames) {
    stored.ids.push_back(frame.id());
    if (!withoutRecord_(frame.id())) {
      stored.records.push_back(StoredAudioFrame{
          frame.id(), frame.epoch(), frame.source(), frame.segmentID(), frame.sourceFirstSample(),
          frame.monoStartNS(), static_cast<std::int64_t>(frame.sampleCount()), frame.isInputGap(),
          sequence_, offset});
    }
    // Frames without a record still take their place in the chunk's PCM.
    offset += static_cast<std::int64_t>(frame.pcm16LE().size());
  }
  // A throw here skips the two steps below, so the same batch can be stored again under the same
  // number. `batch` refers into the map, so the erase has to come last.
  spool_.store(batch.pcm, metadata, maximumPendingBytes);
  ++sequence_;
  batches_.erase(open);
  return stored;
}

}  // namespace norvale
