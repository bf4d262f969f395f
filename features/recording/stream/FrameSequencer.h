#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "features/recording/ingress/NativeAudioFrame.h"
#include "features/recording/stream/PendingFrame.h"
#include "features/recording/stream/StreamSourceConnection.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

// Numbers the frames sent on the capture socket, per source: sequences grow
// by one inside a generation; a source whose capture segment changes after
// it numbered frames opens a new generation from the running counter that
// both sources share. The counter lives for one capture session and only
// grows; the per-source entries live for one connection. Main thread only,
// a plain value.
class FrameSequencer {
 public:
  static constexpr std::int64_t maximumGeneration = 9007199254740991;  // 2^53 − 1

  struct Assignment {
    PendingFrame position;
    bool microphoneHandoff = false;
  };

  // The running generation counter.
  std::int64_t connectionGeneration() const { return connectionGeneration_; }
  // Sets the counter (0 when a capture session starts or is re-admitted).
  void resetGeneration(std::int64_t value = 0) { connectionGeneration_ = value; }
  // Raises the counter to at least `value` (stream checkpoints).
  void raiseGeneration(std::int64_t value);
  // A new connection: the counter grows by one and the entries are emptied.
  // invalidReceipt at the ceiling, with nothing changed.
  void openConnection();
  // The connection closed: the entries are emptied, the counter stays.
  void clearConnections() { sourceConnections_.clear(); }
  // A language switch: the counter grows by one and every entry restarts in
  // it at sequence 0, keeping its segment. invalidReceipt at the ceiling.
  void restartGeneration();

  // The next frame's position; invalidReceipt when a new generation would
  // pass the ceiling (nothing changed).
  Assignment assignFrame(const NativeAudioFrame& frame);

  const std::map<AudioSource, StreamSourceConnection>& sourceConnections() const {
    return sourceConnections_;
  }
  std::optional<StreamSourceConnection> sourceConnection(AudioSource source) const;

 private:
  std::int64_t connectionGeneration_ = 0;
  std::map<AudioSource, StreamSourceConnection> sourceConnections_;
};

}  // namespace norvale
