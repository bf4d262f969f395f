/*
 * Passes retention's calls straight to the coordinator behind c_; nothing is cached here, so a
 * value read before a suspension may have changed after it.
 */
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"

namespace norvale {

bool NativeAudioFlowCoordinator::RetentionHost::current(std::int64_t e) const {
  return c_.current(e);
}

void NativeAudioFlowCoordinator::RetentionHost::fence(std::int64_t e,
                                                      const CancellationToken& cancellation) const {
  c_.fence(e, cancellation);
}

std::optional<crypto::UUID> NativeAudioFlowCoordinator::RetentionHost::captureRun() const {
  return c_.captureRun_;
}

std::int64_t NativeAudioFlowCoordinator::RetentionHost::captureGeneration() const {
  return c_.captureGeneration();
}

std::uint64_t NativeAudioFlowCoordinator::RetentionHost::originNS() const {
  return c_.originNS_;
}

// Needs uploader_ to be set, as it is dereferenced unchecked.
void NativeAudioFlowCoordinator::RetentionHost::cleanUploadedChunk(std::uint64_t sequence) {
  c_.uploader_->cleanUploadedChunk(sequence);
}

// Only replaces the text; a caller that wants it shown must call publish() afterwards.
void NativeAudioFlowCoordinator::RetentionHost::setStatus(std::string status) {
  c_.status_ = std::move(status);
}

void NativeAudioFlowCoordinator::RetentionHost::publish() {
  c_.publish();
}

void NativeAudioFlowCoordinator::RetentionHost::retentionFailed(std::exception_ptr error,
                                                                std::int64_t e,
                                                                std::optional<crypto::UUID> run) {
  // Reported under the upload stage, with the caller's e and run rather than the current ones, so
  // a late failure stays tied to the work it came from.
  c_.fail(std::move(error), e, FailureStage::upload, run, false, true);
}

Task<void> NativeAudioFlowCoordinator::RetentionHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

std::uint64_t NativeAudioFlowCoordinator::RetentionHost::nowNS() const {
  return c_.nowNS_();
}

// Separate from nowNS(): the tests run the two 123 ns apart, so never compare readings across
// them.
std::uint64_t NativeAudioFlowCoordinator::RetentionHost::leaseNowNS() const {
  return c_.leaseNowNS_();
}

}  // namespace norvale
