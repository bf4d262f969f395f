/*
 * Gives the stop sequence its access to the coordinator behind c_: most calls are passed straight
 * on, while the upload checks combine the retention state with the uploader's.
 */
#include <memory>

#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"

namespace norvale {

bool NativeAudioFlowCoordinator::StopHost::controlCurrent(std::int64_t e,
                                                          const crypto::UUID& attempt,
                                                          const std::string& sessionID,
                                                          CaptureFlowState expectedState) const {
  return c_.controlCurrent(e, attempt, sessionID, expectedState);
}

void NativeAudioFlowCoordinator::StopHost::fence(std::int64_t e,
                                                 const CancellationToken& cancellation) const {
  c_.fence(e, cancellation);
}

bool NativeAudioFlowCoordinator::StopHost::directSocket() const {
  return c_.directSocket();
}

// The socket must be present and really be a DirectCaptureSocket, because the static cast checks
// neither.
Task<DirectCaptureSocket::StopReceipt> NativeAudioFlowCoordinator::StopHost::directStopReceipt() {
  // The socket is held until its receipt is in, even if it is closed meanwhile.
  const auto direct = std::static_pointer_cast<DirectCaptureSocket>(c_.stream_->socket);
  co_return co_await direct->stopReceipt();
}

bool NativeAudioFlowCoordinator::StopHost::uploadOutstanding() const {
  // A chunk refused under this lease is not waited for: the end offers it
  // for recovery.
  const NativeAudioFlowCoordinatorRetentionState& retention = *c_.retention_;
  // With no spool or no uploader at work there is nothing to wait for, even if a chunk is
  // unconfirmed. Otherwise a running upload or an unconfirmed chunk is enough.
  return retention.spool && retention.uploaderID &&
         (retention.uploading || c_.uploader_->unconfirmedChunkExists());
}

// Unlike uploadOutstanding(), this also answers true when no uploader is left to deliver the
// chunk.
bool NativeAudioFlowCoordinator::StopHost::uploadUnconfirmed() const {
  return c_.uploader_->unconfirmedChunkExists();
}

void NativeAudioFlowCoordinator::StopHost::cleanUploadedChunk(std::uint64_t sequence) {
  c_.uploader_->cleanUploadedChunk(sequence);
}

bool NativeAudioFlowCoordinator::StopHost::inputUnconfirmed() const {
  return c_.captureInputUnconfirmed_;
}

void NativeAudioFlowCoordinator::StopHost::closeSocket() {
  c_.closeSocket();
}

void NativeAudioFlowCoordinator::StopHost::releaseCapture() {
  // The attempt is forgotten first, so whatever invalidate() sets off finds no attempt in
  // progress.
  c_.captureAttempt_.reset();
  c_.capture_.invalidate();
}

// Hands on the coordinator's task itself and adds no coroutine of its own.
Task<void> NativeAudioFlowCoordinator::StopHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

}  // namespace norvale
