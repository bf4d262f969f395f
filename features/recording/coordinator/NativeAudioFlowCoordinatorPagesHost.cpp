/*
 * Lets transcript paging read the coordinator's rights, epoch and panel state, and pass an adopted
 * window back to it. The answers are read afresh on each call, so a caller that suspends in read
 * should ask again afterwards. windowAdopted is the one method here that writes paging results, to
 * the gap flag, the interim line and the correction authoring.
 */
#include <nlohmann/json.hpp>

#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/transcripts/TranscriptCorrectionCoordinator.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

bool NativeAudioFlowCoordinator::PagesHost::valid() const {
  return c_.valid_;
}

// Stricter than valid: the admission must also still let the coordinator act.
bool NativeAudioFlowCoordinator::PagesHost::acting() const {
  return c_.valid_ && c_.admission_->canAct();
}

std::int64_t NativeAudioFlowCoordinator::PagesHost::epoch() const {
  return c_.epoch_;
}

bool NativeAudioFlowCoordinator::PagesHost::transcriptVisible() const {
  return c_.access_.transcript;
}

bool NativeAudioFlowCoordinator::PagesHost::transcriptEditable() const {
  // The edit right counts only together with the right to see the transcript; windowAdopted
  // applies the same rule.
  return c_.access_.transcript && c_.access_.editTranscript;
}

bool NativeAudioFlowCoordinator::PagesHost::draftOpen() const {
  return c_.transcriptDraftOpen();
}

bool NativeAudioFlowCoordinator::PagesHost::recordingInTransition() const {
  return c_.recordingInTransition();
}

Task<json> NativeAudioFlowCoordinator::PagesHost::read(std::string path, AudioFlowAPI::Query query,
                                                       std::int64_t e) {
  return c_.request(std::move(path), "GET", std::nullopt, std::nullopt, std::move(query), e);
}

json NativeAudioFlowCoordinator::PagesHost::panelState() const {
  return c_.snapshot();
}

json NativeAudioFlowCoordinator::PagesHost::correctionSlot() {
  return c_.transcriptAuthoring().projection(c_.transcriptAuthoring().draft());
}

void NativeAudioFlowCoordinator::PagesHost::windowAdopted(const AuthoritativeTranscriptPage& page,
                                                          bool laterAvailable) {
  // A gap seen in the input keeps the flag set even when this page itself has none.
  c_.transcriptHasGap_ = page.hasGap() || c_.observedInputGap_;
  // The interim line follows the newest row; a window that stops short of
  // the tail does not show that row, so it shows no interim line either.
  if (laterAvailable) {
    c_.stream_->partial.clear();
    c_.stream_->partialPosition.reset();
  }
  // The page is set first and the edit capability second, so the capability is updated with the
  // new page in place.
  c_.transcriptAuthoring().setPage(page);
  c_.transcriptAuthoring().updateCapability(c_.access_.transcript ? c_.access_.editTranscript
                                                                  : false);
}

void NativeAudioFlowCoordinator::PagesHost::publish() {
  c_.publish();
}

void NativeAudioFlowCoordinator::PagesHost::invalidate() {
  c_.invalidate();
}

}  // namespace norvale
