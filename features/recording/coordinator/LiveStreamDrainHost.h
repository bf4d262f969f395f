#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/CaptureFlowState.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

class CancellationToken;
class NativeAudioFrame;
struct StoredAudioFrame;

// What the drain of the live stream asks of the recording whose audio it
// sends: the checks it runs under, the capture session the frames belong
// to, the frames local retention keeps for it, and where a drain that
// cannot go on ends. Main thread only.
class LiveStreamDrainHost {
 public:
  virtual ~LiveStreamDrainHost() = default;

  // Valid, on epoch `e` and allowed to act.
  virtual bool current(std::int64_t e) const = 0;
  // Throws staleEpoch unless current on `e` and not cancelled.
  virtual void fence(std::int64_t e, const CancellationToken& cancellation) const = 0;
  // The recording's capture run.
  virtual std::optional<crypto::UUID> captureRun() const = 0;
  virtual CaptureFlowState captureState() const = 0;
  // A pause, resume or end is being exchanged with the service.
  virtual bool controlRunning() const = 0;
  // The user may see the transcript (a language change goes out only then).
  virtual bool transcriptVisible() const = 0;
  // A heartbeat is renewing the lease.
  virtual bool leaseRenewing() const = 0;
  // Throws leaseExpired unless the capture lease is still in force.
  virtual void checkCaptureLease() const = 0;

  // The capture session: its id, generation, stream record (with its
  // checkpoints; null when none) and where its timeline begins on the
  // capture clock.
  virtual std::string sessionID() const = 0;
  virtual std::int64_t captureGeneration() const = 0;
  virtual const nlohmann::json* sessionRecord() const = 0;
  virtual std::uint64_t originNS() const = 0;
  // How many sources the recording captures.
  virtual std::size_t sourceCount() const = 0;
  // The recording keeps no audio once the service has it.
  virtual bool discardsAudio() const = 0;
  // The live socket goes straight to the speech-to-text provider.
  virtual bool directSocket() const = 0;
  // Audio was given up: the recording's input is unconfirmed and, where
  // the transcript shows, it has a gap.
  virtual void markInputGap() = 0;

  // Local retention: frames queued in the RAM buffer wake the drain too; a
  // retaining recording moves settled frames into its spool itself; stored
  // frames are read back from the spool and let go once settled.
  virtual void watchCaptureBuffer() = 0;
  virtual bool retainingLocally() const = 0;
  virtual NativeAudioFrame readStoredFrame(const StoredAudioFrame& stored) = 0;
  virtual void retireStoredFrames() = 0;

  // The stream must be connected again (a transient failure or a stall).
  virtual void reconnect(std::int64_t e) = 0;
  // The drain of `run` failed for good.
  virtual void drainFailed(std::exception_ptr error, std::int64_t e,
                           std::optional<crypto::UUID> run) = 0;
  // Waits on the lease clock; throws when cancelled.
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;
};

}  // namespace norvale
