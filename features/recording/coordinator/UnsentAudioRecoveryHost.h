#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>

#include "base/async/Task.h"

namespace norvale {

// What the recovery of unsent audio asks of the recording panel it serves:
// its checks, the guarded requests, the spools the recording holds, and the
// panel's busy mark and status line. Main thread only.
class UnsentAudioRecoveryHost {
 public:
  virtual ~UnsentAudioRecoveryHost() = default;

  virtual std::int64_t epoch() const = 0;
  // Valid, on epoch `e` and allowed to act.
  virtual bool current(std::int64_t e) const = 0;
  // A capture session is held (a recording is set up, runs or is closed):
  // no recovery begins or sends meanwhile.
  virtual bool sessionHeld() const = 0;
  virtual bool busy() const = 0;
  virtual void setBusy(bool busy) = 0;

  // The guarded request of epoch `e` (staleEpoch once it no longer holds).
  virtual Task<nlohmann::json> request(std::string path, std::string method,
                                       std::optional<nlohmann::json> body,
                                       std::optional<std::string> key, std::int64_t e) = 0;
  // Lets go of the ended recording's handle on its spool, for the recovery
  // to take it over.
  virtual void releaseEndedSpool() = 0;
  // The capture sessions (lower-case ids) whose spools may not be removed.
  virtual std::set<std::string> protectedSpoolSessionIDs() const = 0;

  virtual void setStatus(std::string status) = 0;
  virtual void publish() = 0;
  // A recovery of epoch `e` failed.
  virtual void recoveryFailed(std::exception_ptr error, std::int64_t e) = 0;
  // Waits on the lease clock; throws when cancelled.
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;
};

}  // namespace norvale
