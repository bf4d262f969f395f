#include "features/recording/coordinator/RetainedChunkUploader.h"

#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <vector>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/async/TaskScope.h"
#include "base/async/WakeSignal.h"
#include "base/check/ExceptionAs.h"
#include "base/json/StrictJSON.h"
#include "base/log/Log.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/coordinator/RetainedChunkUploaderHost.h"
#include "features/recording/rules/AudioFlowAPI.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedChunkMetadata.h"
#include "features/recording/spool/RetainedChunkRequest.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/recording/stream/ReconnectBackoff.h"
#include "features/recording/stream/StreamRetry.h"
#include "features/session/client/RetainedChunkUploadFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

constexpr std::uint64_t leaseWaitNS = 20'000'000;
constexpr std::uint64_t edgeRetryNS = 1'000'000'000;
using recording_flow::maximumReceiptBytes;
constexpr const char* deferredStatus =
    "保存音声を送信できませんでした。録音は継続しています。端末に保存した音声は残っています。";
constexpr const char* edgeBlockedCode = "（確認コード: AUDIO_UPLOAD_EDGE_BLOCKED / HTTP 403）";

bool isEdgeRefusal(const std::exception_ptr& error) {
  return exceptionIs<RetainedChunkUploadFailure>(error);
}

// A 409 the service answers when the chunk's capture generation is not the
// session's current one.
bool isGenerationConflict(const std::exception_ptr& error) {
  const auto* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr && failure->status() == 409 &&
         failure->safeCode() == "CAPTURE_GENERATION_CONFLICT";
}

using recording_flow::isCancellation;

// A receipt names exactly the chunk that was sent, as durable.
bool receiptMatches(const json& receipt, const RetainedChunkMetadata& chunk) {
  if (!receipt.is_object()) return false;
  const auto session = receipt.find("session_id");
  const auto seq = receipt.find("seq");
  const auto durable = receipt.find("durable");
  const auto sha = receipt.find("sha256");
  if (session == receipt.end() || !session->is_string() ||
      session->get_ref<const std::string&>() != chunk.sessionID.lowercaseString()) {
    return false;
  }
  if (seq == receipt.end() || !seq->is_number_unsigned() ||
      seq->get<std::uint64_t>() != chunk.sequence) {
    return false;
  }
  if (durable == receipt.end() || !durable->is_boolean() || !durable->get<bool>()) return false;
  return sha != receipt.end() && sha->is_string() &&
         sha->get_ref<const std::string&>() == chunk.sha256;
}

}  // namespace

RetainedChunkUploader::RetainedChunkUploader(Environment environment,
                                             NativeAudioFlowCoordinatorRetentionState& state,
                                             const std::optional<CaptureLease>& lease,
                                             RetainedChunkUploaderHost& host, TaskScope& scope)
    : api_(std::move(environment.api)),
      leaseNowNS_(std::move(environment.leaseNowNS)),
      state_(state),
      lease_(lease),
      host_(host),
      scope_(scope) {}

void RetainedChunkUploader::stop() {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  r.uploaderID.reset();
  if (r.uploaderTask) r.uploaderTask->cancel();
  r.uploaderTask.reset();
  r.uploading = false;
}

void RetainedChunkUploader::begin(std::int64_t e, std::uint64_t minimumSequence,
                                  std::optional<crypto::UUID> run) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  if (r.uploaderTask) r.uploaderTask->cancel();
  r.uploaderTask.reset();
  // A refused chunk holds up neither the uploader nor the chunks after it:
  // while one waits for a renewed lease, the uploader still runs.
  if (!r.spool) return;
  // Confirmed chunks that were kept for the live stream's acceptance go
  // once nothing holds their frames any more (a closed stream drops what it
  // held): no later upload would look at them again.
  std::vector<std::uint64_t> confirmed;
  for (const auto& [sequence, digest] : r.uploadedChunks) confirmed.push_back(sequence);
  for (const std::uint64_t sequence : confirmed) cleanUploadedChunk(sequence);
  const crypto::UUID id = crypto::UUID::random();
  r.uploaderID = id;
  r.uploaderTask = scope_.spawn(uploader(e, minimumSequence, id, run));
}

bool RetainedChunkUploader::chunkWaitsForLease(std::uint64_t sequence) const {
  const NativeAudioFlowCoordinatorRetentionState& r = state_;
  const auto waiting = r.waitingChunks.find(sequence);
  if (waiting == r.waitingChunks.end()) return false;
  return !lease_ || lease_->version() <= waiting->second;
}

void RetainedChunkUploader::deferChunk(std::uint64_t sequence, bool edgeRefused) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  r.waitingChunks[sequence] = lease_ ? lease_->version() : 0;
  // Only a recording that is capturing says so: a refusal during a stop is
  // told by the end (the recovery it offers).
  if (!host_.capturing()) return;
  showDeferral(edgeRefused);
}

void RetainedChunkUploader::showDeferral(bool edgeRefused) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  const std::string& status = host_.status();
  if (!r.uploadDeferred && status.rfind(deferredStatus, 0) != 0) r.statusBeforeDeferral = status;
  r.uploadDeferred = true;
  host_.setStatus(edgeRefused ? std::string(deferredStatus) + edgeBlockedCode : deferredStatus);
  host_.publish();
}

void RetainedChunkUploader::chunkNoLongerWaits(std::uint64_t sequence) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  r.waitingChunks.erase(sequence);
  if (!r.waitingChunks.empty() || !r.uploadDeferred) return;
  // Everything that was refused has reached the service: the notice that
  // the audio stays on the device no longer holds.
  r.uploadDeferred = false;
  if (host_.status().rfind(deferredStatus, 0) == 0 && r.statusBeforeDeferral) {
    host_.setStatus(*r.statusBeforeDeferral);
  }
  r.statusBeforeDeferral.reset();
  host_.publish();
}

Task<void> RetainedChunkUploader::uploader(std::int64_t e, std::uint64_t minimumSequence,
                                           crypto::UUID id, std::optional<crypto::UUID> run) {
  const CancellationToken cancellation = co_await currentCancellation();
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  const auto owns = [&] { return host_.onRun(run) && r.uploaderID == id; };
  // Chunks this uploader leaves to a later recovery: sealed under another
  // capture generation, or unreadable.
  std::set<std::uint64_t> leftForRecovery;
  const auto checkCurrent = [&] {
    if (!host_.current(e) || cancellation.isCancelled())
      throw AudioCaptureFailure(Kind::staleEpoch);
  };
  std::exception_ptr failure;
  try {
    for (;;) {
      if (cancellation.isCancelled()) co_return;
      checkCurrent();
      if (!owns()) co_return;
      if (host_.leaseRenewing() || !r.spool) {
        co_await host_.sleepNS(leaseWaitNS);
        continue;
      }
      const std::shared_ptr<RetainedAudioSpool> spool = r.spool;
      ++r.uploaderTurns;
      std::optional<std::uint64_t> next;
      for (const std::uint64_t sequence : r.spooledChunks) {
        if (sequence >= minimumSequence && !r.uploadedChunks.count(sequence) &&
            !leftForRecovery.count(sequence) && !chunkWaitsForLease(sequence)) {
          next = sequence;
          break;
        }
      }
      // Nothing to send until a chunk is stored or the lease is renewed:
      // either wakes the uploader then, so an idle recording costs no passes.
      if (!next) {
        co_await r.uploaderWake->wait();
        continue;
      }
      std::optional<std::pair<RetainedChunkMetadata, std::vector<std::uint8_t>>> read;
      try {
        read = spool->read(*next);
      } catch (const AudioCaptureFailure& failure) {
        if (failure.kind() != Kind::spoolFailure) throw;
      }
      if (!read) {
        // One damaged file must not hold up every later chunk; the recovery
        // sets it aside and sends the rest.
        log::warning(log::Domain::recording, "an unreadable chunk " + std::to_string(*next) +
                                                 " is left to the recovery of unsent audio");
        leftForRecovery.insert(*next);
        continue;
      }
      auto& [chunk, bytes] = *read;
      const std::int64_t generation = host_.captureGeneration();
      if (generation < 0) throw AudioCaptureFailure(Kind::invalidState);
      if (generation != chunk.captureGeneration) {
        // Sealed under an earlier capture generation: the service no longer
        // takes it live. It stays for a recovery and holds nothing up.
        leftForRecovery.insert(*next);
        continue;
      }
      r.uploading = true;
      const auto pcm = std::make_shared<std::string>(bytes.begin(), bytes.end());
      std::exception_ptr refusal;
      try {
        const std::pair<std::string, int> reply = co_await upload(chunk, pcm, spool, e, run, id);
        checkCurrent();
        if (!owns()) co_return;
        if (!r.spool || r.spool != spool) co_return;
        if (reply.second < 200 || reply.second > 299) {
          throw AudioCaptureFailure(Kind::invalidReceipt);
        }
        if (!receiptMatches(StrictJSON::parse(reply.first, maximumReceiptBytes), chunk)) {
          throw AudioCaptureFailure(Kind::invalidReceipt);
        }
      } catch (...) {
        refusal = std::current_exception();
      }
      if (refusal) {
        // What ends the uploader ends it as before; a refusal of this one
        // chunk, whatever its reason, leaves it for the next lease.
        if (!owns() || isCancellation(refusal) || cancellation.isCancelled() ||
            RecordingDiagnostics::authorizationDenial(refusal) ||
            AudioCaptureFailure::kindOf(refusal) == Kind::staleEpoch) {
          std::rethrow_exception(refusal);
        }
        if (!r.spool || r.spool != spool) co_return;
        log::caught(
            log::Domain::recording,
            "uploading retained chunk " + std::to_string(*next) + "; it waits for the next lease",
            refusal);
        r.uploading = false;
        deferChunk(*next, isEdgeRefusal(refusal));
        continue;
      }
      r.uploadedChunks[*next] = chunk.sha256;
      cleanUploadedChunk(*next);
      r.uploading = false;
      if (r.waitingChunks.count(*next)) chunkNoLongerWaits(*next);
      if (cancellation.isCancelled()) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!owns()) co_return;
  r.uploading = false;
  if (RecordingDiagnostics::authorizationDenial(failure)) {
    host_.uploadFailed(failure, e, run);
    co_return;
  }
  if (cancellation.isCancelled() || isCancellation(failure)) co_return;
  // Ended for good: nothing waits for this uploader any more.
  r.uploaderID.reset();
  if (!host_.capturing()) co_return;
  log::caught(log::Domain::recording, "uploading retained audio", failure);
  showDeferral(isEdgeRefusal(failure));
}

Task<std::pair<std::string, int>> RetainedChunkUploader::upload(
    RetainedChunkMetadata chunk, std::shared_ptr<std::string> pcm,
    std::shared_ptr<RetainedAudioSpool> from, std::int64_t e, std::optional<crypto::UUID> run,
    crypto::UUID uploadID) {
  const CancellationToken cancellation = co_await currentCancellation();
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  const std::string expected = chunk.sessionID.lowercaseString();
  bool edgeRetry = true;
  std::optional<std::uint64_t> outageStart;
  std::uint32_t slowTries = 0;
  std::mt19937_64 random(std::random_device{}());
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  const auto checkCurrent = [&] {
    if (!host_.current(e) || cancellation.isCancelled())
      throw AudioCaptureFailure(Kind::staleEpoch);
  };
  const auto checkLease = [&] {
    if (!lease_ || leaseNowNS_() >= lease_->deadlineNS()) {
      throw AudioCaptureFailure(Kind::leaseExpired);
    }
  };
  const auto checkOwnership = [&] {
    if (!host_.onRun(run) || r.uploaderID != uploadID) {
      throw AudioCaptureFailure(Kind::staleEpoch);
    }
    if (r.spool != from) throw AudioCaptureFailure(Kind::staleEpoch);
    if (host_.sessionID() != expected) throw AudioCaptureFailure(Kind::staleEpoch);
  };
  for (;;) {
    if (cancellation.isCancelled()) throw CancellationError();
    checkCurrent();
    checkLease();
    checkOwnership();
    const std::int64_t version = lease_->version();
    if (host_.leaseRenewing()) {
      co_await host_.sleepNS(leaseWaitNS);
      continue;
    }
    from->checkAuthorization();
    AudioFlowAPI::Headers headers;
    for (auto& [name, value] : RetainedChunkRequest::headers(chunk, version)) {
      headers.emplace(std::move(name), std::move(value));
    }
    // Runs right before the bytes leave: nothing goes out for a recording,
    // uploader or spool that is no longer current, nor under a lease version
    // the headers were not built for.
    auto beforeDispatch = [this, run, uploadID, from, expected, e, version] {
      NativeAudioFlowCoordinatorRetentionState& state = state_;
      if (!host_.onRun(run) || state.uploaderID != uploadID) {
        throw AudioCaptureFailure(Kind::staleEpoch);
      }
      if (state.spool != from) throw AudioCaptureFailure(Kind::staleEpoch);
      if (host_.sessionID() != expected) throw AudioCaptureFailure(Kind::staleEpoch);
      if (!host_.current(e)) throw AudioCaptureFailure(Kind::staleEpoch);
      if (!lease_ || leaseNowNS_() >= lease_->deadlineNS()) {
        throw AudioCaptureFailure(Kind::leaseExpired);
      }
      from->checkAuthorization();
      if (host_.leaseRenewing() || lease_->version() != version) throw AudioReconnectNeeded();
    };
    std::exception_ptr failure;
    try {
      AudioFlowAPI::BinaryReply reply = co_await api_->audioData(
          RetainedChunkRequest::path(chunk), "PUT", *pcm, std::move(headers),
          RetainedChunkRequest::idempotencyKey(chunk), std::move(beforeDispatch));
      co_return std::pair<std::string, int>{std::move(reply.body), reply.status};
    } catch (...) {
      failure = std::current_exception();
    }
    if (isCancellation(failure)) std::rethrow_exception(failure);
    if (isEdgeRefusal(failure) && edgeRetry) {
      edgeRetry = false;
      co_await host_.sleepNS(edgeRetryNS);
      continue;
    }
    if (isGenerationConflict(failure)) {
      while (host_.leaseRenewing()) {
        if (cancellation.isCancelled()) throw CancellationError();
        checkCurrent();
        checkLease();
        co_await host_.sleepNS(leaseWaitNS);
      }
      // Answered before a lease renewal reached the chunk: resent at once
      // under the renewed lease while the generation still holds.
      if (lease_ && lease_->version() != version &&
          host_.captureGeneration() == chunk.captureGeneration) {
        continue;
      }
      std::rethrow_exception(failure);
    }
    if (StreamRetry::retryable(failure)) {
      // Quick retries while the outage is young, then slower ones with
      // jitter, for as long as the lease and the checks above hold.
      const std::uint64_t now = leaseNowNS_();
      if (!outageStart) outageStart = now;
      const std::uint64_t outage = now >= *outageStart ? now - *outageStart : 0;
      const std::uint64_t delay = ReconnectBackoff::delayNS(
          outage, outage >= ReconnectBackoff::fastPhaseNS ? slowTries++ : 0, jitter(random));
      co_await host_.sleepNS(delay);
      continue;
    }
    std::rethrow_exception(failure);
  }
}

void RetainedChunkUploader::cleanUploadedChunk(std::uint64_t sequence) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  if (r.storedFrameCounts.count(sequence)) return;
  const auto uploaded = r.uploadedChunks.find(sequence);
  if (uploaded == r.uploadedChunks.end() || !r.spool) return;
  try {
    r.spool->acknowledge(sequence, uploaded->second, true);
    r.uploadedChunks.erase(uploaded);
    r.spooledChunks.erase(sequence);
  } catch (const std::exception& error) {
    log::info(log::Domain::recording, "Could not remove a local copy of a confirmed upload");
  }
}

bool RetainedChunkUploader::unconfirmedChunkExists() const {
  const NativeAudioFlowCoordinatorRetentionState& r = state_;
  if (!r.spool) return false;
  for (const std::uint64_t sequence : r.spooledChunks) {
    if (!r.uploadedChunks.count(sequence) && !chunkWaitsForLease(sequence)) return true;
  }
  return false;
}

}  // namespace norvale
