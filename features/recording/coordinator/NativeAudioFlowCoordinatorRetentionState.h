#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/async/WakeSignal.h"
#include "base/crypto/UUID.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedSpoolDiscovery.h"
#include "features/recording/spool/RetentionBatches.h"

namespace norvale {

// Local retention of a RETAIN recording: the session's spool, the retention
// task that moves captured frames from the RAM buffer into sealed chunks,
// the ledger of stored frames the service has yet to accept, and the
// uploader of stored chunks. Part of the coordinator (main thread only); kept
// apart so that the coordinator's header does not carry every field.
struct NativeAudioFlowCoordinatorRetentionState {
  using Key = std::array<std::uint8_t, 16>;

  // The spool of the current capture session; present exactly while the
  // running recording retains audio. Shared so that work in flight can tell
  // whether the spool it started with is still the one in use.
  std::shared_ptr<RetainedAudioSpool> spool;
  // The open batches of the spool above (recreated with it).
  std::optional<RetentionBatches> batches;
  std::optional<TaskHandle> retentionTask;
  // What wakes the retention task: frames queued in the RAM buffer, a batch
  // stored elsewhere, and the alarm set for the oldest open batch's age.
  std::optional<WakeSignal> retentionWake;
  std::optional<TaskHandle> retentionAlarm;
  std::optional<std::uint64_t> retentionAlarmDueNS;
  // Passes the retention task made, for tests.
  std::uint64_t retentionTurns = 0;
  bool localRetentionUnavailable = false;

  // Frames queued for retention (in a batch or stored) that the RAM buffer
  // still holds; frames whose chunk is stored and that the buffer still
  // holds.
  std::set<Key> retainedQueued;
  std::set<Key> spooledFrames;
  // Stored frames whose acceptance by the service is awaited, in store order.
  std::vector<StoredAudioFrame> storedFrames;
  std::set<Key> storedFrameIDs;
  // Per chunk sequence, how many of its records are still in storedFrames.
  std::map<std::uint64_t, std::int64_t> storedFrameCounts;

  // The chunks in the spool, kept here so the uploader need not list the
  // folder on every pass: read once when the spool opens, then kept in step
  // with every store and removal.
  std::set<std::uint64_t> spooledChunks;

  // The uploader.
  std::optional<crypto::UUID> uploaderID;
  std::optional<TaskHandle> uploaderTask;
  // Lists the recoveries again once the lease of a session that was still
  // active at the last listing has run out (its unsent audio becomes
  // recoverable then, with no one pressing refresh).
  std::optional<TaskHandle> recoveryRecheck;
  // What wakes an uploader that has no chunk to send: a chunk stored or
  // found in the spool.
  std::optional<WakeSignal> uploaderWake;
  // Passes the uploader made, for tests.
  std::uint64_t uploaderTurns = 0;
  bool uploading = false;
  // Set while a chunk the service refused waits (below); the panel then says
  // that the audio stays on the device.
  bool uploadDeferred = false;
  // Chunks whose upload was refused, by sequence, with the lease version
  // they were refused under: each waits for a renewed lease (or for the end,
  // which offers it for recovery) while later chunks go on.
  std::map<std::uint64_t, std::int64_t> waitingChunks;
  // The status line the deferral notice replaced, given back once no chunk
  // waits any more.
  std::optional<std::string> statusBeforeDeferral;
  // Chunks whose upload the service confirmed, by sequence, with their digest.
  std::map<std::uint64_t, std::string> uploadedChunks;

  // The PCM of one stored chunk, kept while the live stream resends its
  // frames in order.
  std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>> replayCache;

  // Recovery of earlier sessions' unsent audio: the list the panel shows,
  // the spool behind each entry (by lower-case session id), and the one
  // recovery running.
  std::vector<nlohmann::json> recoveries;
  std::map<std::string, RetainedSpoolDescriptor> recoveryDescriptors;
  std::shared_ptr<RetainedAudioSpool> recoverySpool;
  std::optional<crypto::UUID> recoverySessionID;

  // A recording that starts or resumes begins with no chunk waiting.
  void clearDeferral() {
    uploadDeferred = false;
    waitingChunks.clear();
    statusBeforeDeferral.reset();
  }

  // Empties the per-acquisition queues: the frames the RAM buffer holds and
  // the open batches.
  void resetQueues() {
    retainedQueued.clear();
    spooledFrames.clear();
    if (batches) batches->dropAll();
  }
};

}  // namespace norvale
