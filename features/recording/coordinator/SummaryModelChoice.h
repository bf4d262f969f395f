#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "features/summaries/rules/SummaryModelCatalogue.h"

namespace norvale {

class SummaryModelChoiceHost;

// The summary models the panel offers and the one selected: read from the
// service's catalogue and the user's stored preference, and changed only
// once the user's choice of an available model was saved as that
// preference (against the version read just before). A catalogue or
// preference out of form leaves what the panel holds and says so.
//
// Main thread only; it runs inside its caller's task.
class SummaryModelChoice {
 public:
  explicit SummaryModelChoice(SummaryModelChoiceHost& host);
  SummaryModelChoice(const SummaryModelChoice&) = delete;
  SummaryModelChoice& operator=(const SummaryModelChoice&) = delete;

  // Reads the catalogue and the preference in epoch `e`.
  Task<void> refresh(std::int64_t e);
  // Saves the payload's "modelId" as the preference; `check` runs before
  // the preference is read and after each request, and throws to stop.
  // Fails with invalidState for a model that is not available.
  Task<void> select(nlohmann::json payload, std::int64_t e, std::function<void()> check);

  const std::vector<SummaryModelCatalogue::Entry>& models() const { return models_; }
  const std::string& selected() const { return selected_; }

 private:
  SummaryModelChoiceHost& host_;
  std::vector<SummaryModelCatalogue::Entry> models_;
  std::string selected_;
};

}  // namespace norvale
