/*
 * Turns optional capture preferences into a JSON block by adding a message to their payload; the
 * message key is present on both paths, as an empty string when there is nothing to show.
 */
#include "features/recording/panel/rules/CapturePreferencesProjection.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json capturePreferencesProjection(const std::optional<CapturePreferences>& recordingValue,
                                            bool settingsOpen, const std::string& message) {
  if (!recordingValue) {
    nlohmann::json block = CapturePreferences::unconfigured().payload();
    block["message"] = "";
    return block;
  }
  nlohmann::json block = recordingValue->payload();
  block["message"] = settingsOpen ? message : std::string();
  return block;
}

}  // namespace norvale
