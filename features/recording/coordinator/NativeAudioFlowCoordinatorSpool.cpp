// The coordinator's side of the retained audio spool: making the session's
// spool at the start of a RETAIN recording, and the sessions it protects.

#include <nlohmann/json.hpp>

#include "base/async/WakeSignal.h"
#include "base/crypto/UUID.h"
#include "base/log/Log.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"
#include "features/recording/spool/CaptureSessionSpoolAuthorization.h"
#include "features/recording/spool/OwnedSpoolLocation.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedSpoolScope.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

}  // namespace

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
  const std::vector<std::uint64_t> existing = spool->pendingSequences();
  r.spooledChunks = std::set<std::uint64_t>(existing.begin(), existing.end());
  r.uploaderWake->notify();
  r.spool = spool;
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

void NativeAudioFlowCoordinator::reauthorizeRecordingSpool(const nlohmann::json& session,
                                                           const std::string& sid, double sent,
                                                           bool finalized) {
  NativeAudioFlowCoordinatorRetentionState& r = *retention_;
  // A locked handle takes no authorization again, and a spool that already
  // failed is not written to; what either holds is left to a recovery, and
  // its failure was reported when it happened.
  if (!r.spool || r.spool->isLocked() || r.localRetentionUnavailable) return;
  r.spool->authorize(
      CaptureSessionSpoolAuthorization::make(session, sid, meetingID_, sent, finalized));
}

void NativeAudioFlowCoordinator::settleSpoolAuthorization(const nlohmann::json& reply,
                                                          const std::string& sid, double sent,
                                                          bool finalized) {
  std::exception_ptr failure;
  try {
    reauthorizeRecordingSpool(reply, sid, sent, finalized);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) return;
  // The service took the control: a spool that cannot record the new
  // retention ends local retention, not the pause, resume or end. What it
  // holds stays for a recovery, which authorizes it afresh.
  log::caught(log::Domain::recording, "authorizing the spool at a control", failure);
  if (retention_->spool) retention_->spool->lock();
  deferLocalRetention(std::make_exception_ptr(AudioCaptureFailure(Kind::spoolFailure)));
}

void NativeAudioFlowCoordinator::renewSpoolAuthorization(const nlohmann::json& reply,
                                                         const std::string& sid, double sent) {
  if (!retention_->spool) return;
  // The session as last read, with the lease the heartbeat just renewed.
  nlohmann::json record = sessionInfo_ ? *sessionInfo_ : nlohmann::json::object();
  for (const char* key : {"server_now", "lease_expires_at", "lease_version", "heartbeat_seq"}) {
    const auto found = reply.find(key);
    if (found == reply.end()) {
      record.erase(key);
    } else {
      record[key] = *found;
    }
  }
  reauthorizeRecordingSpool(record, sid, sent, false);
}

void NativeAudioFlowCoordinator::endRecordingSpool() {
  NativeAudioFlowCoordinatorRetentionState& r = *retention_;
  uploader_->stop();
  if (!r.spool || r.spool->isLocked()) return;
  // Audio the service has not confirmed stays for a recovery; an emptied
  // spool goes now, key first. The recording has ended at the service
  // either way: a spool that cannot be listed or removed is left to the
  // sweeper.
  try {
    if (!r.spool->pendingSequences().empty()) return;
    r.spool->destroy();
  } catch (const std::exception&) {
    log::caught(log::Domain::recording, "removing the spool of an ended recording",
                std::current_exception());
    return;
  }
  if (r.retentionTask) r.retentionTask->cancel();
  r.retentionTask.reset();
  r.batches.reset();
  r.spool.reset();
  r.spooledChunks.clear();
  r.uploadedChunks.clear();
  r.replayCache.reset();
}

void NativeAudioFlowCoordinator::releaseEndedSpool() {
  NativeAudioFlowCoordinatorRetentionState& r = *retention_;
  uploader_->stop();
  if (r.retentionTask) r.retentionTask->cancel();
  r.retentionTask.reset();
  r.batches.reset();
  if (r.spool) r.spool->lock();
  r.spool.reset();
  r.spooledChunks.clear();
  r.uploadedChunks.clear();
  r.replayCache.reset();
}

void NativeAudioFlowCoordinator::dropRecordingSpool() {
  NativeAudioFlowCoordinatorRetentionState& r = *retention_;
  uploader_->stop();
  if (r.retentionTask) r.retentionTask->cancel();
  r.retentionTask.reset();
  r.batches.reset();
  if (r.spool) r.spool->lock();
  r.spool.reset();
  r.localRetentionUnavailable = false;
  r.retainedQueued.clear();
  r.spooledFrames.clear();
  r.storedFrames.clear();
  r.storedFrameIDs.clear();
  r.storedFrameCounts.clear();
  r.uploadedChunks.clear();
  r.spooledChunks.clear();
  r.clearDeferral();
  r.replayCache.reset();
}

}  // namespace norvale
