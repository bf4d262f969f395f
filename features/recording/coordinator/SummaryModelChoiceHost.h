#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"

namespace norvale {

class CancellationToken;

// What the choice of the summary model asks of the recording panel: its
// check, the guarded requests, and the panel's busy mark and status line.
// Main thread only.
class SummaryModelChoiceHost {
 public:
  virtual ~SummaryModelChoiceHost() = default;

  // Throws staleEpoch unless current on `e` and not cancelled.
  virtual void fence(std::int64_t e, const CancellationToken& cancellation) const = 0;
  // The guarded request of epoch `e` (staleEpoch once it no longer holds).
  virtual Task<nlohmann::json> request(std::string path, std::string method,
                                       std::optional<nlohmann::json> body,
                                       std::optional<std::string> key, std::int64_t e) = 0;
  virtual void setBusy(bool busy) = 0;
  virtual void setStatus(std::string status) = 0;
  virtual void publish() = 0;
};

}  // namespace norvale
