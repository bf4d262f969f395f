#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/ingress/CaptureLease.h"

namespace norvale {

class LeaseHeartbeatHost;

// Keeps a capture session's lease alive while a recording runs or is
// paused: every interval it waits until the frames sent under the lease are
// acknowledged (unless the stream renews continuously), sends the heartbeat
// with the lease's version and next sequence and renews the lease from an
// accepted reply. A lease conflict re-reads the session and goes on under
// the session's lease when it is still the same; a lease the service ended
// or any other failure goes to the host, and the heartbeat ends.
//
// - Main thread only; its task runs in the owner's scope and re-checks the
//   host's fence and capture run after every suspension.
// - While it renews, renewing() holds: the drain sends nothing and the
//   uploader waits. However a heartbeat ends (cancelled mid-request
//   included) its mark and the lease's pending renewal go with it; a newer
//   heartbeat's marks stay.
class LeaseHeartbeat {
 public:
  struct Environment {
    std::uint64_t intervalNS = 10'000'000'000;
    std::string meetingID;
  };

  // `lease` is the recording's lease, which others read and replace too.
  LeaseHeartbeat(Environment environment, std::optional<CaptureLease>& lease,
                 LeaseHeartbeatHost& host, TaskScope& scope);
  LeaseHeartbeat(const LeaseHeartbeat&) = delete;
  LeaseHeartbeat& operator=(const LeaseHeartbeat&) = delete;

  // Starts the heartbeat of capture run `run` on epoch `e` in place of any
  // running one.
  void begin(std::int64_t e, std::optional<crypto::UUID> run);
  void cancel();
  bool running() const;
  // A heartbeat is renewing the lease.
  bool renewing() const { return renewing_; }
  // A new lease is in place: no renewal is under way any more.
  void clearRenewal() { renewing_ = false; }

 private:
  Task<void> heartbeat(std::int64_t e, std::optional<crypto::UUID> run);
  Task<void> loop(std::int64_t e, std::optional<crypto::UUID> run, std::uint64_t serial);
  // Clears the renewal mark and forgets the pending renewal when the
  // heartbeat `serial` set them.
  void releaseRenewal(std::uint64_t serial);

  const std::uint64_t intervalNS_;
  const std::string meetingID_;
  std::optional<CaptureLease>& lease_;
  LeaseHeartbeatHost& host_;
  TaskScope& scope_;

  bool renewing_ = false;
  // Which heartbeat set `renewing_` (and the lease's pending renewal), and
  // the serial the next heartbeat takes.
  std::uint64_t renewalOwner_ = 0;
  std::uint64_t nextSerial_ = 0;
  std::optional<TaskHandle> task_;
};

}  // namespace norvale
