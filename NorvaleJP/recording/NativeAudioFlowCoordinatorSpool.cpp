// The coordinator's side of the retained audio spool: making the session's
// spool at the start of a RETAIN recording, and the sessions it protects.

#include <nlohmann/json.hpp>

#include "NorvaleJP/recording/NativeAudioFlowCoordinator.h"
#include "NorvaleJP/recording/NativeAudioFlowCoordinatorRetentionState.h"
#include "NorvaleJP/recording/NativeAudioFlowCoordinatorStreamState.h"
#include "core/audio/AudioCaptureFailure.h"
#include "core/crypto/UUID.h"
#include "core/spool/CaptureSessionSpoolAuthorization.h"
#include "core/spool/OwnedSpoolLocation.h"
#include "core/spool/RetainedAudioSpool.h"
#include "core/spool/RetainedSpoolScope.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

}  // namespace

// Ids are parsed and written in lowercase, so a session that is also the recovery session appears
// once. A missing, non-string or unparsable session id is skipped, and the set may be empty.
std::set<std::string> NativeAudioFlowCoordinator::protectedSpoolSessionIDs() const {
  std::set<std::string> sessions;
  if (sessionInfo_) {
    const auto id = sessionInfo_->find("id");
    if (id != sessionInfo_->end() && id->is_string()) {
      if (const auto uuid = crypto::UUID::parse(id->get_ref<const std::string&>())) {
        sessions.insert(uuid->lowercaseString());
      }
    }
  }
  if (retention_->recoverySessionID)
    sessions.insert(retention_->recoverySessionID->lowercaseString());
  return sessions;
}

// Keys, session id, authorization and scope are checked before prepareParent is called for the
// spool root. The retention state is first written after the spool has been built and its
// sequences read, so an exception before that leaves it unchanged.
void NativeAudioFlowCoordinator::openRecordingSpool(const nlohmann::json& session, double sent) {
  NativeAudioFlowCoordinatorRetentionState& r = *retention_;
  if (!spoolRoot_ || !spoolKeys_) throw AudioCaptureFailure(Kind::spoolFailure);
  const std::string sid = sessionID();
  const std::optional<crypto::UUID> uuid = crypto::UUID::parse(sid);
  if (!uuid) throw AudioCaptureFailure(Kind::invalidState);
  const SpoolRetentionAuthorization authorization =
      CaptureSessionSpoolAuthorization::make(session, sid, meetingID_, sent, false);
  std::optional<RetainedSpoolScope> scope;
  try {
    scope.emplace(api_->deviceScopeKey());
  } catch (const std::exception&) {
    // No accepted scope: audio cannot be bound to this user and origin.
    throw AudioCaptureFailure(Kind::invalidState);
  }
  OwnedSpoolLocation::prepareParent(*spoolRoot_);
  RetainedAudioSpool::Options options{.root = *spoolRoot_,
                                      .sessionID = *uuid,
                                      .policy = AudioRetentionPolicy::retain,
                                      .keyStore = spoolKeys_(),
                                      .scope = *scope,
                                      .authorization = authorization,
                                      .monotonicNow = spoolNow_,
                                      .existingOnly = false,
                                      .allowLegacyBinding = false};
  auto spool = std::make_shared<RetainedAudioSpool>(std::move(options));
  // The spool may already hold chunks; if sequences 3 and 4 are pending, spooledChunks starts as
  // {3, 4}.
  const std::vector<std::uint64_t> existing = spool->pendingSequences();
  r.spooledChunks = std::set<std::uint64_t>(existing.begin(), existing.end());
  r.spool = spool;
  // The callback reads the stream state when it is called, not when it is made. A frame pending
  // under 7 yields true once accepted contains 7, and false again after a new connection has
  // cleared accepted, unless the frame is uncertain. It captures this, so it must not be called
  // after the coordinator is gone.
  r.batches.emplace(*spool, *uuid, [this](const crypto::UUID& id) {
    // Frames the service accepted already, or whose delivery the relay left
    // uncertain, are stored without a record: nothing will resend them.
    const auto key = id.bytes();
    const NativeAudioFlowCoordinatorStreamState& stream = *stream_;
    if (stream.uncertainFrames.count(key)) return true;
    const auto pending = stream.pendingFrames.find(key);
    return pending != stream.pendingFrames.end() && stream.accepted.count(pending->second) > 0;
  });
}

// Work that uses the spool is stopped first, then batches goes, since it was built on the spool,
// and the spool goes last.
void NativeAudioFlowCoordinator::dropRecordingSpool() {
  NativeAudioFlowCoordinatorRetentionState& r = *retention_;
  stopUploader();
  if (r.retentionTask) r.retentionTask->cancel();
  r.retentionTask.reset();
  r.batches.reset();
  // Ownership is shared, so resetting the pointer alone might leave the spool open in another
  // holder's hands.
  if (r.spool) r.spool->lock();
  r.spool.reset();
  r.localRetentionUnavailable = false;
  // openRecordingSpool refills only spooledChunks; any other record left here would be carried
  // over to the next spool.
  r.retainedQueued.clear();
  r.spooledFrames.clear();
  r.storedFrames.clear();
  r.storedFrameIDs.clear();
  r.storedFrameCounts.clear();
  r.uploadedChunks.clear();
  r.spooledChunks.clear();
  r.uploadDeferred = false;
  r.replayCache.reset();
}

}  // namespace norvale
