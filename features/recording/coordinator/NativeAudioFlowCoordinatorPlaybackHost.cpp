/*
 * Gives the playback flows what they need from the coordinator: permission checks, transcript
 * rows, service requests, the lease clock and an audio output. The checks come in two strengths,
 * from a bare epoch match to the full playbackPermitted, so each step can ask for as much as it
 * needs. Rows and their revision come from pages_, and results go back through setStatus and
 * publish.
 */
#include <nlohmann/json.hpp>

#include "features/recording/coordinator/AudioDeviceHost.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/TranscriptPages.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioPlaybackQueue.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

bool NativeAudioFlowCoordinator::PlaybackHost::onEpoch(std::int64_t e) const {
  return c_.valid_ && c_.epoch_ == e;
}

bool NativeAudioFlowCoordinator::PlaybackHost::current(std::int64_t e) const {
  return c_.current(e);
}

bool NativeAudioFlowCoordinator::PlaybackHost::canAct() const {
  return c_.admission_->canAct();
}

void NativeAudioFlowCoordinator::PlaybackHost::invalidate() {
  c_.invalidate();
}

bool NativeAudioFlowCoordinator::PlaybackHost::recordingHoldsPlayback() const {
  // A capture control still pending counts too, since the capture state may not show it yet.
  return c_.pendingCaptureControl_ || c_.playbackRecordingBlocked();
}

// Pass checkBusy as false to ask whether a running playback may go on while the coordinator is
// busy.
bool NativeAudioFlowCoordinator::PlaybackHost::playbackPermitted(bool checkBusy) const {
  return c_.valid_ && c_.admission_->canAct() && c_.access_.transcript && c_.access_.playback &&
         !(checkBusy && c_.busy_) && !c_.transcriptDraftOpen() && !recordingHoldsPlayback();
}

// Hands out a reference and not a copy, so rows should not be held across a step that can replace
// them.
const std::vector<json>& NativeAudioFlowCoordinator::PlaybackHost::transcriptRows() const {
  return c_.pages_->rows();
}

std::int64_t NativeAudioFlowCoordinator::PlaybackHost::transcriptPlaybackRevision() const {
  return c_.pages_->playbackRevision();
}

Task<json> NativeAudioFlowCoordinator::PlaybackHost::request(
    std::string path, std::string method, std::optional<json> body, std::optional<std::string> key,
    std::optional<AudioFlowAPI::Query> query, std::int64_t e) {
  return c_.request(std::move(path), std::move(method), std::move(body), std::move(key),
                    std::move(query), e);
}

void NativeAudioFlowCoordinator::PlaybackHost::reportTransport(const std::exception_ptr& error) {
  c_.reportTransport(error);
}

Task<void> NativeAudioFlowCoordinator::PlaybackHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

// A clock of its own, kept apart from other times so that the lifetime of a playback target can be
// measured and a test can move it.
std::uint64_t NativeAudioFlowCoordinator::PlaybackHost::leaseNowNS() const {
  return c_.leaseNowNS_();
}

// Playback asks the device host for each output; without a host it has
// none and fails at its output step.
std::unique_ptr<AudioPlaybackQueue> NativeAudioFlowCoordinator::PlaybackHost::makeQueue() {
  // playbackFailureCode turns this kind into PLAYBACK_OUTPUT_UNAVAILABLE.
  if (!c_.devices_) throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
  return c_.devices_->makePlaybackQueue();
}

void NativeAudioFlowCoordinator::PlaybackHost::setStatus(std::string status) {
  c_.status_ = std::move(status);
}

void NativeAudioFlowCoordinator::PlaybackHost::publish() {
  c_.publish();
}

}  // namespace norvale
