/*
 * Publishes a chosen template as JSON, marked READY whatever its fields hold.
 */
#include "features/summaries/rules/SummaryTemplateChoice.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json SummaryTemplateChoice::wire() const {
  return {{"id", id}, {"version", version}, {"name", name}, {"availability", "READY"}};
}

}  // namespace norvale
