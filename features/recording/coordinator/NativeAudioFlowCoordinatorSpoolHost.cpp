/*
 * Forwards the spool's questions and requests to the coordinator behind c_, and judges from the
 * coordinator's stream state whether a frame still needs a record.
 */
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"

namespace norvale {

std::string NativeAudioFlowCoordinator::SpoolHost::sessionID() const {
  return c_.sessionID();
}

// Uncertain delivery settles a frame at once; otherwise it must still be pending with its position
// accepted. A frame already released is in neither map, so it gives false.
bool NativeAudioFlowCoordinator::SpoolHost::frameSettled(const crypto::UUID& id) const {
  const auto key = id.bytes();
  const NativeAudioFlowCoordinatorStreamState& stream = *c_.stream_;
  if (stream.uncertainFrames.count(key)) return true;
  const auto pending = stream.pendingFrames.find(key);
  return pending != stream.pendingFrames.end() && stream.accepted.count(pending->second) > 0;
}

void NativeAudioFlowCoordinator::SpoolHost::stopUploader() {
  c_.uploader_->stop();
}

void NativeAudioFlowCoordinator::SpoolHost::endLocalRetention(std::exception_ptr error) {
  c_.localRetention_->deferLocalRetention(error);
}

}  // namespace norvale
