#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

// What the template side of a recording panel asks of the panel that owns
// it: the panel's requests, its validity and epoch, whether template
// editing is possible, and a new publication. The owner outlives the
// template side. Main thread only.
class SummaryTemplateHost {
 public:
  virtual ~SummaryTemplateHost() = default;

  // A catalogue or template read, bound to the panel's session and epoch.
  virtual Task<nlohmann::json> templateRequest(std::string path, std::string method,
                                               std::optional<nlohmann::json> body,
                                               std::optional<std::string> key,
                                               ServiceQuery query) = 0;
  // A PUT with an idempotency key that runs `commit` right before the
  // request leaves and sends nothing when it throws.
  virtual Task<nlohmann::json> savedTemplateRequest(std::string path, nlohmann::json body,
                                                    std::string key,
                                                    std::function<void()> commit) = 0;
  // Whether the panel may act on templates now.
  virtual bool templatesCurrent() = 0;
  // The panel's epoch; a change drops the choice.
  virtual std::int64_t templateEpoch() = 0;
  // Whether template editing is possible now.
  virtual bool templateEditingAvailable() = 0;
  // The panel's state is to be published again.
  virtual void templatesChanged() = 0;
};

}  // namespace norvale
