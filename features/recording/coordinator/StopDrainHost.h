#pragma once

#include <cstdint>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/CaptureFlowState.h"
#include "features/recording/direct-stt/DirectCaptureSocket.h"

namespace norvale {

class CancellationToken;

// What the drain before a pause or an end asks of the recording: whether
// the control it serves is still the one in force, the live socket and the
// uploader it waits for, and how the capture is let go once it is done.
// Main thread only.
class StopDrainHost {
 public:
  virtual ~StopDrainHost() = default;

  // Valid, on epoch `e`, allowed to act, the control `attempt` still in
  // force on session `sessionID` and the recording in `expectedState`.
  virtual bool controlCurrent(std::int64_t e, const crypto::UUID& attempt,
                              const std::string& sessionID,
                              CaptureFlowState expectedState) const = 0;
  // Throws staleEpoch unless current on `e` and not cancelled.
  virtual void fence(std::int64_t e, const CancellationToken& cancellation) const = 0;
  // The live socket goes straight to the speech-to-text provider.
  virtual bool directSocket() const = 0;
  // The direct socket finishes its provider streams and says what it sent.
  virtual Task<DirectCaptureSocket::StopReceipt> directStopReceipt() = 0;
  // The uploader runs for the recording's spool and has a chunk out or
  // sent but not confirmed.
  virtual bool uploadOutstanding() const = 0;
  // A stored chunk was sent but its upload is not confirmed yet.
  virtual bool uploadUnconfirmed() const = 0;
  // The chunk at `sequence` was confirmed: it leaves the spool.
  virtual void cleanUploadedChunk(std::uint64_t sequence) = 0;
  // The recording's input is already known to be unconfirmed.
  virtual bool inputUnconfirmed() const = 0;
  virtual void closeSocket() = 0;
  // Forgets the capture attempt and invalidates the capture driver.
  virtual void releaseCapture() = 0;
  // Waits on the lease clock; throws when cancelled.
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;
};

}  // namespace norvale
