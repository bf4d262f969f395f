#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"

namespace norvale {

class CancellationToken;

// What the lease heartbeat asks of the recording it keeps alive: the checks
// a heartbeat runs under, the capture session it renews, the guarded
// requests, and what else holds the lease. Main thread only.
class LeaseHeartbeatHost {
 public:
  virtual ~LeaseHeartbeatHost() = default;

  // Throws staleEpoch unless current on `e` and not cancelled.
  virtual void fence(std::int64_t e, const CancellationToken& cancellation) const = 0;
  // `run` is still the recording's capture run.
  virtual bool onRun(const std::optional<crypto::UUID>& run) const = 0;
  // A pause, resume or end is being exchanged with the service: it renews
  // the lease itself.
  virtual bool controlRunning() const = 0;
  // The live stream lets frames flow through a renewal; otherwise the
  // frames sent under the lease are acknowledged before it is renewed.
  virtual bool continuousLeaseRenewal() const = 0;
  // Waits for the sent frames' acknowledgements; false when the capture run
  // changed meanwhile.
  virtual Task<bool> awaitAcknowledgements(std::int64_t e, std::optional<crypto::UUID> run,
                                           CancellationToken cancellation) = 0;

  virtual std::string sessionID() const = 0;
  virtual std::int64_t captureGeneration() const = 0;
  // Sends one heartbeat, repeated with the same body and key while the
  // failure is transient and the lease has time left.
  virtual Task<nlohmann::json> sendHeartbeat(std::string path, nlohmann::json body, std::string key,
                                             std::int64_t e) = 0;
  // Reads the capture session `sid` again.
  virtual Task<nlohmann::json> readSession(std::string sid, std::int64_t e) = 0;
  // Takes the capture session re-read after a lease conflict as current.
  virtual void adoptSession(const nlohmann::json& record) = 0;
  // The lease was renewed by `reply` to a heartbeat sent at `spoolSent` on
  // the spool clock: the capture and the spool hear of the new deadline.
  virtual void applyRenewedLease(const nlohmann::json& reply, const std::string& sid,
                                 double spoolSent) = 0;
  // After a renewal: what waited for it may go on; publishes.
  virtual void leaseRenewed() = 0;
  // A chunk refused under the old lease may go out under the new one.
  virtual void wakeUploader() = 0;
  // Frames held back for a renewal may go now.
  virtual void wakeDrain() = 0;
  // The heartbeat of `run` failed or found the lease ended; `allowLocalOnly`
  // lets a retained recording keep its audio on the device.
  virtual void heartbeatFailed(std::exception_ptr error, std::int64_t e,
                               std::optional<crypto::UUID> run, bool allowLocalOnly) = 0;
  // Waits on the lease clock; throws when cancelled.
  virtual Task<void> sleepNS(std::uint64_t ns) = 0;
  // The capture lease clock.
  virtual std::uint64_t leaseNowNS() const = 0;
  // The spool clock, in seconds: when a heartbeat left.
  virtual double spoolNow() const = 0;
};

}  // namespace norvale
