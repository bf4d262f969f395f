#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/summaries/rules/SummaryTemplateChoice.h"

namespace norvale {

class CancellationToken;

// What the request of a summary job from the panel asks of the recording:
// the generation's fence, its guarded requests and the template and model
// chosen. Main thread only.
class SummaryJobRequestHost {
 public:
  virtual ~SummaryJobRequestHost() = default;

  // Throws once the generation on epoch `e` is stale or cancelled.
  virtual void fence(std::int64_t e, const CancellationToken& cancellation) = 0;
  // The recording's guarded request on epoch `e` (refused once stale).
  virtual Task<nlohmann::json> request(std::string path, std::string method,
                                       std::optional<nlohmann::json> body,
                                       std::optional<std::string> key, std::int64_t e) = 0;
  // The template the generation's preflight admitted and the model chosen.
  virtual SummaryTemplateChoice templateChoice() const = 0;
  virtual std::string model() const = 0;
};

}  // namespace norvale
