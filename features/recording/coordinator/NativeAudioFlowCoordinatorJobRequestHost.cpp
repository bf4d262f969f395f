/*
 * Forwards a job request's epoch check, service call, template choice and model lookup to the
 * coordinator behind c_, taking no decision of its own.
 */
#include <nlohmann/json.hpp>
#include <utility>

#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/SummaryModelChoice.h"

namespace norvale {

void NativeAudioFlowCoordinator::JobRequestHost::fence(std::int64_t e,
                                                       const CancellationToken& cancellation) {
  // Goes through generationFence, where the models and observation hosts use the plain fence.
  c_.generationFence(e, cancellation);
}

Task<nlohmann::json> NativeAudioFlowCoordinator::JobRequestHost::request(
    std::string path, std::string method, std::optional<nlohmann::json> body,
    std::optional<std::string> key, std::int64_t e) {
  return c_.request(std::move(path), std::move(method), std::move(body), std::move(key),
                    std::nullopt, e);
}

SummaryTemplateChoice NativeAudioFlowCoordinator::JobRequestHost::templateChoice() const {
  // Reads through the ticket unchecked, so a generation ticket must be in place before this is
  // called.
  return c_.summary_->generationTicket->choice;
}

std::string NativeAudioFlowCoordinator::JobRequestHost::model() const {
  return c_.models_->selected();
}

}  // namespace norvale
