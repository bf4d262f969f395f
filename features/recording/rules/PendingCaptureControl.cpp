/*
 * Freezes a control's body as canonical text when it is built; later questions about the body are
 * answered by parsing that text again.
 */
#include "features/recording/rules/PendingCaptureControl.h"

#include <nlohmann/json.hpp>

#include "base/json/CanonicalJSON.h"

namespace norvale {

// Inside the initialisers the names mean the parameters, so canonicalJSONData receives the JSON
// value and not the member being built.
PendingCaptureControl::PendingCaptureControl(std::string sessionID, std::string action,
                                             std::string key, const nlohmann::json& body)
    : sessionID(std::move(sessionID)),
      action(std::move(action)),
      key(std::move(key)),
      body(canonicalJSONData(body)) {}

nlohmann::json PendingCaptureControl::bodyValue() const {
  return nlohmann::json::parse(body);
}

bool PendingCaptureControl::skipsSummary() const {
  const nlohmann::json value = bodyValue();
  const auto choice = value.find("summary_choice");
  // A body without a usable choice does not count as skipping.
  if (choice == value.end() || !choice->is_object()) return false;
  const auto mode = choice->find("mode");
  return mode != choice->end() && mode->is_string() && *mode == "SKIP";
}

}  // namespace norvale
