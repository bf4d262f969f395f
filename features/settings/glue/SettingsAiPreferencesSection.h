#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

// The settings screen's AI preferences section (the transcript and summary
// languages and the glossaries), as the recording keeps it: loaded when the
// screen opens, saved from the page's drafts, closed with the screen. Its
// changes reach the screen through the change callback it was made with.
// Main thread only.
class SettingsAiPreferencesSection {
 public:
  virtual ~SettingsAiPreferencesSection() = default;

  virtual void start() = 0;
  virtual void load() = 0;
  // The personal preferences as the page wrote them.
  virtual void savePersonal(const nlohmann::json& draft) = 0;
  virtual void saveWorkspace(const nlohmann::json& entries) = 0;
  virtual void close() = 0;
  virtual nlohmann::json snapshot() const = 0;
};

}  // namespace norvale
