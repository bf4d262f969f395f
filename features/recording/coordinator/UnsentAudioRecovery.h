#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"

namespace norvale {

class AudioFlowAPI;
class AudioSpoolKeyStore;
class TaskScope;
class UnsentAudioRecoveryHost;
struct NativeAudioFlowCoordinatorRetentionState;

// The recovery of a meeting's unsent audio: the spools of its earlier
// capture sessions that still hold chunks the service never confirmed are
// listed for the panel (at most 20, each still within its retention), and
// a recovery the user asks for announces one spool's chunks to the service
// and sends each chunk it accepted, after the fact and without a new
// transcript. A spool whose retention ran out is removed instead; one with
// a chunk that cannot be read is kept, that chunk set aside, until the
// sweeper removes it.
//
// - Main thread only; its tasks run in the owner's scope and re-check the
//   host after every suspension. One recovery at a time, and none while the
//   panel holds a capture session; nothing is sent once the spool it began
//   with was replaced.
// - Service replies are untrusted: a session is read through CapturePath,
//   the acceptance and each receipt must name exactly what was sent.
// - It keeps its list, the spool behind each entry and the running
//   recovery in the recording's retention state, where the spool's owner
//   protects them from the sweep.
class UnsentAudioRecovery {
 public:
  struct Environment {
    std::shared_ptr<AudioFlowAPI> api;
    std::string meetingID;
    // Without them nothing is listed and a recovery fails.
    std::optional<std::filesystem::path> spoolRoot;
    std::function<std::shared_ptr<AudioSpoolKeyStore>()> spoolKeys;
    std::function<double()> spoolNow;  // spool clock, seconds
  };

  UnsentAudioRecovery(Environment environment, NativeAudioFlowCoordinatorRetentionState& state,
                      UnsentAudioRecoveryHost& host, TaskScope& scope);
  UnsentAudioRecovery(const UnsentAudioRecovery&) = delete;
  UnsentAudioRecovery& operator=(const UnsentAudioRecovery&) = delete;

  // Lists the meeting's recoverable spools again; looks once more, later,
  // when a session of this meeting was still active.
  Task<void> refresh(std::int64_t e);
  // "RECOVER_PENDING": recovers the listed spool the payload names, unless
  // the panel is busy, holds a session or recovers already.
  void command(const nlohmann::json& payload);

 private:
  Task<void> recover(nlohmann::json payload, std::int64_t e);
  Task<void> recheck(std::uint64_t waitNS, std::int64_t e);

  const std::shared_ptr<AudioFlowAPI> api_;
  const std::string meetingID_;
  const std::optional<std::filesystem::path> spoolRoot_;
  const std::function<std::shared_ptr<AudioSpoolKeyStore>()> spoolKeys_;
  const std::function<double()> spoolNow_;
  NativeAudioFlowCoordinatorRetentionState& state_;
  UnsentAudioRecoveryHost& host_;
  TaskScope& scope_;
};

}  // namespace norvale
