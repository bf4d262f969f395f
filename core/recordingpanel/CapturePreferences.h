#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/recordingpanel/AudioSource.h"

namespace norvale {

// The capture preferences of one device scope and workspace. A plain value.
struct CapturePreferences {
  std::vector<AudioSource> sources;
  std::optional<std::string> policy;
  std::string microphoneMode;
  std::optional<std::string> microphoneUID;
  bool microphonePreferenceValid = true;

  bool operator==(const CapturePreferences&) const = default;

  static CapturePreferences unconfigured();
  // A copy with `added` among the sources (kept in the canonical order).
  CapturePreferences addingSources(const std::set<AudioSource>& added) const;
  nlohmann::json payload() const;
};

}  // namespace norvale
