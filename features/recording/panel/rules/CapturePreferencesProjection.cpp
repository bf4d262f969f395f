#include "features/recording/panel/rules/CapturePreferencesProjection.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json capturePreferencesProjection(bool sessionUsable, bool settingsOpen,
                                            const std::string& message) {
  if (!sessionUsable) {
    return {{"sources", {"MIC"}}, {"policy", "DISCARD"}, {"message", ""}};
  }
  // A recording always captures both sources; nothing stored keeps the
  // default retention.
  return {{"sources", {"MIC", "SYSTEM"}},
          {"policy", "DISCARD"},
          {"message", settingsOpen ? message : std::string()}};
}

}  // namespace norvale
