/*
 * Assigns each outgoing frame a generation and a sequence number. The two sources draw generations
 * from one counter but keep their own entries, which are created by a source's first frame after
 * openConnection. The generation limit is tested before any stored state is modified, so a throw
 * leaves the sequencer as it was.
 */
#include "features/recording/stream/FrameSequencer.h"

#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

[[noreturn]] void ceiling() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt);
}

}  // namespace

void FrameSequencer::raiseGeneration(std::int64_t value) {
  // Existing entries keep their generation; the raised counter shows only when the next generation
  // is opened or a new entry is made.
  if (value > connectionGeneration_) connectionGeneration_ = value;
}

void FrameSequencer::openConnection() {
  if (connectionGeneration_ >= maximumGeneration) ceiling();
  ++connectionGeneration_;
  sourceConnections_.clear();
}

void FrameSequencer::restartGeneration() {
  if (connectionGeneration_ >= maximumGeneration) ceiling();
  ++connectionGeneration_;
  // Both sources move to the same new generation. Since segments are kept, the next frame of an
  // unchanged segment is not a handoff.
  for (auto& [source, connection] : sourceConnections_) {
    connection.generation = connectionGeneration_;
    connection.nextSequence = 0;
  }
}

// Works on a copy of the source's entry and stores it last. If the microphone has sent 0 to 2 in
// generation 1 and its segment changes, the counter goes to 2 and the frame gets sequence 0 in
// generation 2 with the handoff flag set. The system source carries on in generation 1.
FrameSequencer::Assignment FrameSequencer::assignFrame(const NativeAudioFrame& frame) {
  const auto found = sourceConnections_.find(frame.source());
  StreamSourceConnection entry =
      found != sourceConnections_.end()
          ? found->second
          : StreamSourceConnection{frame.segmentID(), connectionGeneration_, 0};
  const bool continues = entry.segment == frame.segmentID();
  if (!continues) {
    // A stored entry is at sequence 0 only after restartGeneration. Its generation is still
    // unused, so a segment change takes it over without opening another, though a microphone frame
    // still counts as a handoff.
    if (entry.nextSequence != 0) {
      if (connectionGeneration_ > maximumGeneration - 1) ceiling();
      ++connectionGeneration_;
      entry.generation = connectionGeneration_;
      entry.nextSequence = 0;
    }
    entry.segment = frame.segmentID();
  }
  Assignment assignment{{entry.nextSequence, entry.generation, frame.source()},
                        frame.source() == AudioSource::microphone && !continues};
  ++entry.nextSequence;
  sourceConnections_.insert_or_assign(frame.source(), entry);
  return assignment;
}

std::optional<StreamSourceConnection> FrameSequencer::sourceConnection(AudioSource source) const {
  const auto found = sourceConnections_.find(source);
  if (found == sourceConnections_.end()) return std::nullopt;
  return found->second;
}

}  // namespace norvale
