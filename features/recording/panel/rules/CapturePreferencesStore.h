#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "features/recording/panel/rules/CapturePreferences.h"

namespace norvale {

class UserDefaults;

// Stored capture preferences per device scope and workspace, in the
// preferences as canonical JSON text. Missing or damaged records read as the
// defaults. Main thread.
class CapturePreferencesStore {
 public:
  explicit CapturePreferencesStore(UserDefaults& defaults);

  static std::optional<std::string> key(std::string_view deviceScope, std::string_view workspace);
  CapturePreferences value(std::string_view deviceScope, std::string_view workspace) const;
  // The stored value with both sources a recording captures.
  CapturePreferences recordingValue(std::string_view deviceScope, std::string_view workspace) const;
  // Stores them when they differ from the stored value; true when reading
  // them back gives the same preferences.
  bool save(const CapturePreferences& preferences, std::string_view deviceScope,
            std::string_view workspace);

 private:
  UserDefaults& defaults_;
};

}  // namespace norvale
