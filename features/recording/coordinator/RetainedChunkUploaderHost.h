#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"

namespace norvale {

// What the uploader of stored chunks asks of the recording it serves: the
// checks an upload runs under, the capture session the chunks belong to,
// and the panel's status line. Main thread only.
class RetainedChunkUploaderHost {
 public:
  virtual ~RetainedChunkUploaderHost() = default;

  // Valid, on epoch `e` and allowed to act.
  virtual bool current(std::int64_t e) const = 0;
  // `run` is still the recording's capture run.
  virtual bool onRun(const std::optional<crypto::UUID>& run) const = 0;
  // The heartbeat is renewing the lease: nothing is sent meanwhile.
  virtual bool leaseRenewing() const = 0;
  virtual std::string sessionID() const = 0;
  // The capture session's generation; negative when unknown.
  virtual std::int64_t captureGeneration() const = 0;
  // The capture runs (a refusal during a stop is told by the end instead).
  virtual bool capturing() const = 0;

  virtual const std::string& status() const = 0;
  virtual void setStatus(std::string status) = 0;
  virtual void publish() = 0;
  // The service refused the recording's uploads for good.
  virtual void uploadFailed(std::exception_ptr error, std::int64_t e,
                            std::optional<crypto::UUID> run) = 0;
  // Waits on the lease clock; throws when cancelled.
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;
};

}  // namespace norvale
