#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/spool/RetentionBatches.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

class AudioFlowCapture;
class CancellationToken;
class LocalRetentionHost;
class NativeAudioFrame;
class TaskScope;
struct NativeAudioFlowCoordinatorRetentionState;
struct NativeAudioFlowCoordinatorStreamState;

// Local retention during a RETAIN recording: a retention task seals the
// frames the capture's RAM buffer takes into chunks of the session's spool
// before the buffer lets them go, oldest first; stored frames are retired
// once the live stream reports them accepted (or their delivery uncertain),
// and the live stream resends the others from the spool.
//
// - Main thread only; its task runs in the owner's scope and ends without
//   effect once the capture run or its epoch moved on.
// - A spool that fails or is full only ends local retention: the recording
//   and its live transcript go on, and the panel says what was not kept.
//   Any other failure of the task goes to the host.
// - It works on the recording's retention state and on the live stream's
//   bookkeeping of frames, which the drain and the receive loop share.
class LocalRetention {
 public:
  struct Environment {
    // The capture driver; the owner keeps it for the retention's life.
    AudioFlowCapture* capture = nullptr;
  };

  LocalRetention(Environment environment, NativeAudioFlowCoordinatorRetentionState& state,
                 NativeAudioFlowCoordinatorStreamState& stream, LocalRetentionHost& host,
                 TaskScope& scope);
  LocalRetention(const LocalRetention&) = delete;
  LocalRetention& operator=(const LocalRetention&) = delete;

  // A spool is open and takes the recording's audio.
  bool retainingLocally() const;
  // Starts the retention task of the running capture on epoch `e`, in place
  // of any running one.
  void beginRetention(std::int64_t e);
  // Tells the drain and the retention task of every frame the RAM buffer
  // takes (from the capture's thread).
  void watchCaptureBuffer();
  // Seals the open batch of `source` now.
  void flushBatch(AudioSource source);
  // Lets go of the stored frames the live stream settled.
  void retireStoredFrames();
  // Ends local retention for a spool that failed or is full, saying so in
  // the panel; false, and nothing changed, for any other failure.
  bool deferLocalRetention(const std::exception_ptr& error);
  // A stored frame as the spool holds it, for the live stream to resend.
  NativeAudioFrame readStoredFrame(const StoredAudioFrame& stored);
  // Settles retention before a stop's drain: the retention task ends and
  // every frame still in the RAM buffer is stored.
  Task<void> retainRemainingAudio(std::int64_t e, const CancellationToken& cancellation);
  // Stops the retention task and moves every frame still in the RAM buffer
  // into the spool, yielding between portions and running `check` after
  // each yield; a spool that fails or is full only ends local retention.
  Task<void> retainAllBufferedAudio(std::function<void()> check);
  // The capture run is about to end (sleep, a switch of user session) and
  // take the RAM buffer's frames with it: they are stored now, at once.
  void retainBeforeCaptureEnds();
  // Stored frames the live stream has yet to see accepted.
  bool storedFramesPending() const;
  // What a resumed recording's status adds about its retained audio: that
  // uploads are on hold, then that local retention is incomplete.
  std::string spoolStatusSuffix() const;

 private:
  Task<void> retention(std::int64_t e, crypto::UUID captureEpoch, std::optional<crypto::UUID> run);
  // Waits until the retention task has something to do: a frame queued, a
  // batch stored elsewhere, or the oldest open batch coming of age.
  Task<void> awaitRetentionWork();
  Task<void> retentionAlarm(std::uint64_t delayNS);
  std::int64_t retainBufferedAudio(bool force);
  void recordStoredChunk(const RetentionBatches::Stored& stored);

  AudioFlowCapture& capture_;
  NativeAudioFlowCoordinatorRetentionState& state_;
  NativeAudioFlowCoordinatorStreamState& stream_;
  LocalRetentionHost& host_;
  TaskScope& scope_;
};

}  // namespace norvale
