#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"

namespace norvale {

class AudioCaptureFailure;

// What the recovery of a recording's capture input asks of the recording:
// its epoch, capture run and lease, the broken capture it halts and sets
// aside, the buffered audio it keeps, the sources it acquires again and the
// ways the recording goes on. Main thread only.
class CaptureInputRecoveryHost {
 public:
  virtual ~CaptureInputRecoveryHost() = default;

  // Valid, allowed to act and still on epoch `e`.
  virtual bool current(std::int64_t e) const = 0;
  virtual void invalidate() = 0;
  virtual std::optional<crypto::UUID> captureRun() const = 0;
  // Throws once the capture lease ran out.
  virtual void checkLease() const = 0;
  virtual std::uint64_t leaseNowNS() const = 0;
  virtual std::uint64_t leaseDeadlineNS() const = 0;
  // Watches for a sleep or a switch of user session until the returned
  // closure is called.
  virtual std::function<void()> beginInterruptionWindow(
      std::function<void(AudioCaptureFailure)> interrupted) = 0;
  // Sets the stream aside and shows the recording recovering its input.
  virtual void enterRecovery() = 0;
  virtual Task<void> haltAcquisition() = 0;
  // Keeps what the broken capture delivered in the spool; `check` throws
  // once the recovery is overtaken.
  virtual Task<void> retainBufferedAudio(std::function<void()> check) = 0;
  // The stream is open and frames of the broken capture still wait for it.
  virtual bool framesWaitingForStream() const = 0;
  // Stops the uploader and drops the broken capture and the stream.
  virtual void dropCapture() = 0;
  // Acquires the sources again under the input recovery record.
  virtual Task<void> acquire(std::int64_t e) = 0;
  // Forgets a refused acquisition before the next one.
  virtual void discardAttempt() = 0;
  // The sources are back: the recording captures and uploads again.
  virtual void restartCapture(std::int64_t e) = 0;
  // Tells of the gap and connects the stream again.
  virtual void resumed(std::int64_t e) = 0;
  // An END that arrived meanwhile is carried out.
  virtual void end(std::int64_t e, bool stopWithoutSummary) = 0;
  // Shows that the recording ends once its sources are back.
  virtual void showEnding() = 0;
  virtual void fail(std::exception_ptr failure, std::int64_t e,
                    std::optional<crypto::UUID> run) = 0;
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;
};

}  // namespace norvale
