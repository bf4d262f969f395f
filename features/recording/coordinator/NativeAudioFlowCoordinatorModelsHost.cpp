/*
 * Hands model handling a narrow way into the coordinator; the setters only write busy_ and
 * status_, so publish has to follow them for the change to be published.
 */
#include <nlohmann/json.hpp>

#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"

namespace norvale {

void NativeAudioFlowCoordinator::ModelsHost::fence(std::int64_t e,
                                                   const CancellationToken& cancellation) const {
  c_.fence(e, cancellation);
}

Task<nlohmann::json> NativeAudioFlowCoordinator::ModelsHost::request(
    std::string path, std::string method, std::optional<nlohmann::json> body,
    std::optional<std::string> key, std::int64_t e) {
  // The std::nullopt stands in the query's place, so parameters for the service have to be in the
  // path or the body.
  return c_.request(std::move(path), std::move(method), std::move(body), std::move(key),
                    std::nullopt, e);
}

void NativeAudioFlowCoordinator::ModelsHost::setBusy(bool busy) {
  c_.busy_ = busy;
}

void NativeAudioFlowCoordinator::ModelsHost::setStatus(std::string status) {
  c_.status_ = std::move(status);
}

void NativeAudioFlowCoordinator::ModelsHost::publish() {
  c_.publish();
}

}  // namespace norvale
