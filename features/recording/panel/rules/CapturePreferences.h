#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/AudioSource.h"

namespace norvale {

// The capture preferences of one device scope and workspace: the sources
// (sorted by wire name, "MIC" before "SYSTEM"), the retention policy's wire
// name ("RETAIN", "DISCARD"; none only in a value built by hand), the
// microphone mode ("DEFAULT", "DEVICE", "AUTO") with the device's UID for
// "DEVICE", and whether that microphone part can be trusted. A plain value.
struct CapturePreferences {
  std::vector<AudioSource> sources{AudioSource::microphone};
  std::optional<std::string> policy{"DISCARD"};
  std::string microphoneMode{"DEFAULT"};
  std::optional<std::string> microphoneUID;
  bool microphonePreferenceValid = true;

  bool operator==(const CapturePreferences&) const = default;

  static CapturePreferences unconfigured();
  // The payload's inverse: exactly "sources" (one or two distinct wire
  // names) and "policy" (a wire name or null, null reading as "DISCARD").
  static std::optional<CapturePreferences> fromPayload(const nlohmann::json& payload);
  // A usable microphone device UID: 1 to 512 bytes, no control character.
  static bool validMicrophoneUID(std::string_view uid);

  // A copy with `added` among the sources (kept in the canonical order).
  CapturePreferences addingSources(const std::set<AudioSource>& added) const;
  // A copy with this microphone choice; its validity is the microphone rule
  // alone.
  CapturePreferences selectingMicrophone(std::string mode, std::optional<std::string> uid) const;
  // A copy retaining by `policy` ("RETAIN" or "DISCARD"); the microphone
  // choice and its trust are kept.
  CapturePreferences settingRetentionPolicy(std::string policy) const;
  // {"sources": [...], "policy": wire name or null}.
  nlohmann::json payload() const;
};

}  // namespace norvale
