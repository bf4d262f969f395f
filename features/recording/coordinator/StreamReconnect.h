#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"

namespace norvale {

class StreamReconnectHost;

// Connects the live stream of a running recording again after it broke.
// One attempt at a time: a request while an attempt or an input recovery
// runs only drops the socket (the one in force opens the next), a parked or
// re-admitted recording reopens the stream itself, and a recording that is
// neither recording nor waiting for the network, or has no capture, fails.
// An attempt waits for the network (the recording shows it) and tries until
// it succeeds or fails for good: it pauses while a heartbeat renews the
// lease, backs off between tries (ReconnectBackoff, measured from the
// attempt's first failure), asks the session after a refused handshake
// whether the same capture generation still records (then only the
// connection was refused and it tries again), and ends for good on a
// failure StreamRetry does not retry. A socket that opened is taken once the
// session (read again when the old stream is to be reconciled) is the
// recording's active capture generation, its lease is in force and its
// stream checkpoints are settled. A capture that stopped under the attempt
// gives the attempt up without a failure.
//
// Main thread only; its task runs in the owner's scope and falls silent
// once its attempt was withdrawn or replaced.
class StreamReconnect {
 public:
  StreamReconnect(StreamReconnectHost& host, TaskScope& scope);
  StreamReconnect(const StreamReconnect&) = delete;
  StreamReconnect& operator=(const StreamReconnect&) = delete;

  // Connects the live stream of epoch `e` again; `reconcile`: the stream
  // that broke carried audio, whose fate the session's checkpoints tell.
  void begin(std::int64_t e, bool reconcile);
  // Ends the attempt in force, if any (controls, refresh, invalidation).
  void withdraw();
  // The attempt in force: sockets opened for another are not taken.
  const std::optional<crypto::UUID>& attempt() const { return attempt_; }
  bool pending() const { return attempt_.has_value(); }
  bool running() const { return task_.has_value(); }

 private:
  Task<void> attempts(std::int64_t e, bool reconcile, crypto::UUID attempt,
                      std::optional<crypto::UUID> run);
  // Throws AudioReconnectNeeded when the refusal was passing, invalidState
  // when the capture generation no longer records.
  Task<void> probeRefusal(std::int64_t e);
  Task<void> takeSocket(std::int64_t e, bool reconcile, crypto::UUID attempt,
                        std::optional<crypto::UUID> run);
  void giveUp();

  StreamReconnectHost& host_;
  TaskScope& scope_;
  // Set and cleared together but for the task's own end: the attempt in
  // force and its task.
  std::optional<crypto::UUID> attempt_;
  std::optional<TaskHandle> task_;
};

}  // namespace norvale
