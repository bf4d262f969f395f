#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace norvale {

class AudioFlowAPI;
class AudioSpoolKeyStore;
class RecordingSpoolHost;
struct NativeAudioFlowCoordinatorRetentionState;

// The encrypted spool of the RETAIN recording a panel runs: made for the
// capture session at its start, bound to the user's device scope, kept
// authorized by what the service says of the session (its start, every
// confirmed control and every accepted heartbeat), and let go at the end.
// An ended recording's spool is removed once the service holds all of its
// audio; otherwise it stays on disk for the recovery of unsent audio.
//
// - Main thread only. It keeps the spool and what goes with it (the open
//   batches, the chunks it holds, the retention task's handle) in the
//   recording's retention state, which the retention task and the uploader
//   share.
// - A spool that cannot take an authorization the service gave a control
//   ends local retention, never the control; a locked spool or one whose
//   retention already failed takes no authorization again.
class RecordingSpool {
 public:
  struct Environment {
    std::shared_ptr<AudioFlowAPI> api;
    std::string meetingID;
    // Without them a RETAIN recording fails at its storage stage.
    std::optional<std::filesystem::path> root;
    std::function<std::shared_ptr<AudioSpoolKeyStore>()> keys;
    std::function<double()> now;  // spool clock, seconds
  };

  RecordingSpool(Environment environment, NativeAudioFlowCoordinatorRetentionState& state,
                 RecordingSpoolHost& host);
  RecordingSpool(const RecordingSpool&) = delete;
  RecordingSpool& operator=(const RecordingSpool&) = delete;

  // Makes the session's spool from the capture-session record read at
  // `sent` on the spool clock.
  void open(const nlohmann::json& session, double sent);
  // Installs the retention authorization a capture-session record gives
  // (active, or final once the session ended) in the open spool.
  void reauthorize(const nlohmann::json& session, const std::string& sid, double sent,
                   bool finalized);
  // The same for a confirmed control, without failing it: a spool that
  // cannot take the authorization is locked and local retention ends.
  void settleAuthorization(const nlohmann::json& reply, const std::string& sid, double sent,
                           bool finalized);
  // The same for an accepted heartbeat `reply`: the session as last read
  // (`session`), with the reply's renewed lease, sent at `sent`.
  void renewAuthorization(const nlohmann::json& reply, const std::optional<nlohmann::json>& session,
                          const std::string& sid, double sent);
  // At the end of a recording: stops the uploader and removes the spool
  // when the service holds all of its audio.
  void end();
  // Lets go of the handle on an ended recording's spool, whose files stay
  // for the recovery that takes them over.
  void release();
  // Locks and drops the spool of the previous recording, with every queue
  // and mark of its retention.
  void drop();

  // The session record as last read, `session`, with the lease fields of
  // the heartbeat `reply` in place of its own: each of "server_now",
  // "lease_expires_at", "lease_version" and "heartbeat_seq" as the reply
  // has it, or gone when the reply has none.
  static nlohmann::json renewedSession(const std::optional<nlohmann::json>& session,
                                       const nlohmann::json& reply);

 private:
  // Forgets the spool and what goes with it; `lock` locks the handle first.
  void forget(bool lock);

  const std::shared_ptr<AudioFlowAPI> api_;
  const std::string meetingID_;
  const std::optional<std::filesystem::path> root_;
  const std::function<std::shared_ptr<AudioSpoolKeyStore>()> keys_;
  const std::function<double()> now_;
  NativeAudioFlowCoordinatorRetentionState& state_;
  RecordingSpoolHost& host_;
};

}  // namespace norvale
