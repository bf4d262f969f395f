#include "features/recording/coordinator/RecordingSpool.h"

#include "base/async/WakeSignal.h"
#include "base/crypto/UUID.h"
#include "base/log/Log.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/RecordingSpoolHost.h"
#include "features/recording/rules/AudioFlowAPI.h"
#include "features/recording/spool/CaptureSessionSpoolAuthorization.h"
#include "features/recording/spool/OwnedSpoolLocation.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedSpoolScope.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

}  // namespace

RecordingSpool::RecordingSpool(Environment environment,
                               NativeAudioFlowCoordinatorRetentionState& state,
                               RecordingSpoolHost& host)
    : api_(std::move(environment.api)),
      meetingID_(std::move(environment.meetingID)),
      root_(std::move(environment.root)),
      keys_(std::move(environment.keys)),
      now_(std::move(environment.now)),
      state_(state),
      host_(host) {}

void RecordingSpool::open(const nlohmann::json& session, double sent) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  if (!root_ || !keys_) throw AudioCaptureFailure(Kind::spoolFailure);
  const std::string sid = host_.sessionID();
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
  OwnedSpoolLocation::prepareParent(*root_);
  RetainedAudioSpool::Options options{.root = *root_,
                                      .sessionID = *uuid,
                                      .policy = AudioRetentionPolicy::retain,
                                      .keyStore = keys_(),
                                      .scope = *scope,
                                      .authorization = authorization,
                                      .monotonicNow = now_,
                                      .existingOnly = false,
                                      .allowLegacyBinding = false};
  auto spool = std::make_shared<RetainedAudioSpool>(std::move(options));
  const std::vector<std::uint64_t> existing = spool->pendingSequences();
  r.spooledChunks = std::set<std::uint64_t>(existing.begin(), existing.end());
  r.uploaderWake->notify();
  r.spool = spool;
  r.batches.emplace(*spool, *uuid,
                    [this](const crypto::UUID& id) { return host_.frameSettled(id); });
}

void RecordingSpool::reauthorize(const nlohmann::json& session, const std::string& sid, double sent,
                                 bool finalized) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  // A locked handle takes no authorization again, and a spool that already
  // failed is not written to; what either holds is left to a recovery, and
  // its failure was reported when it happened.
  if (!r.spool || r.spool->isLocked() || r.localRetentionUnavailable) return;
  r.spool->authorize(
      CaptureSessionSpoolAuthorization::make(session, sid, meetingID_, sent, finalized));
}

void RecordingSpool::settleAuthorization(const nlohmann::json& reply, const std::string& sid,
                                         double sent, bool finalized) {
  std::exception_ptr failure;
  try {
    reauthorize(reply, sid, sent, finalized);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) return;
  // The service took the control: a spool that cannot record the new
  // retention ends local retention, not the pause, resume or end. What it
  // holds stays for a recovery, which authorizes it afresh.
  log::caught(log::Domain::recording, "authorizing the spool at a control", failure);
  if (state_.spool) state_.spool->lock();
  host_.endLocalRetention(std::make_exception_ptr(AudioCaptureFailure(Kind::spoolFailure)));
}

nlohmann::json RecordingSpool::renewedSession(const std::optional<nlohmann::json>& session,
                                              const nlohmann::json& reply) {
  nlohmann::json record = session ? *session : nlohmann::json::object();
  for (const char* key : {"server_now", "lease_expires_at", "lease_version", "heartbeat_seq"}) {
    const auto found = reply.find(key);
    if (found == reply.end()) {
      record.erase(key);
    } else {
      record[key] = *found;
    }
  }
  return record;
}

void RecordingSpool::renewAuthorization(const nlohmann::json& reply,
                                        const std::optional<nlohmann::json>& session,
                                        const std::string& sid, double sent) {
  if (!state_.spool) return;
  reauthorize(renewedSession(session, reply), sid, sent, false);
}

void RecordingSpool::end() {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  host_.stopUploader();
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
  forget(false);
}

void RecordingSpool::release() {
  host_.stopUploader();
  forget(true);
}

void RecordingSpool::drop() {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  host_.stopUploader();
  forget(true);
  r.localRetentionUnavailable = false;
  r.retainedQueued.clear();
  r.spooledFrames.clear();
  r.storedFrames.clear();
  r.storedFrameIDs.clear();
  r.storedFrameCounts.clear();
  r.clearDeferral();
}

void RecordingSpool::forget(bool lock) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  if (r.retentionTask) r.retentionTask->cancel();
  r.retentionTask.reset();
  r.batches.reset();
  if (lock && r.spool) r.spool->lock();
  r.spool.reset();
  r.spooledChunks.clear();
  r.uploadedChunks.clear();
  r.replayCache.reset();
}

}  // namespace norvale
