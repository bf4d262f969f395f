#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"

namespace norvale {

class CancellationToken;

// What local retention asks of the RETAIN recording whose audio it stores:
// the checks its task runs under, the capture session's generation and
// origin, the uploader of what it stored, and the panel's status line.
// Main thread only.
class LocalRetentionHost {
 public:
  virtual ~LocalRetentionHost() = default;

  // Valid, on epoch `e` and allowed to act.
  virtual bool current(std::int64_t e) const = 0;
  // Throws staleEpoch unless current on `e` and not cancelled.
  virtual void fence(std::int64_t e, const CancellationToken& cancellation) const = 0;
  // The recording's capture run.
  virtual std::optional<crypto::UUID> captureRun() const = 0;
  // The capture session's generation; negative when unknown.
  virtual std::int64_t captureGeneration() const = 0;
  // Where the capture session's timeline begins on the capture clock.
  virtual std::uint64_t originNS() const = 0;
  // No stored frame of chunk `sequence` awaits the live stream any more.
  virtual void cleanUploadedChunk(std::uint64_t sequence) = 0;

  virtual void setStatus(std::string status) = 0;
  virtual void publish() = 0;
  // The retention task of `run` failed for another cause than the spool.
  virtual void retentionFailed(std::exception_ptr error, std::int64_t e,
                               std::optional<crypto::UUID> run) = 0;
  // Waits on the lease clock; throws when cancelled.
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;
  // The capture host clock, which batches the stored frames.
  virtual std::uint64_t nowNS() const = 0;
  // The capture lease clock, under which the buffered frames are read.
  virtual std::uint64_t leaseNowNS() const = 0;
};

}  // namespace norvale
