/*
 * Builds and changes capture preferences as values: each change works on a copy and leaves the
 * original alone. Sources are sorted and freed of duplicates on every such path, so that equal
 * choices also compare equal. The trust in the microphone part is worked out again with each
 * change, and only a new microphone choice can restore it once it is lost.
 */
#include "features/recording/panel/rules/CapturePreferences.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text/UnicodeText.h"

namespace norvale {
namespace {

void sortSources(std::vector<AudioSource>& sources) {
  std::sort(sources.begin(), sources.end(),
            [](AudioSource a, AudioSource b) { return rawValue(a) < rawValue(b); });
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
}

// A device mode needs a usable UID; every other mode must have none.
bool microphoneRule(const std::string& mode, const std::optional<std::string>& uid) {
  if (mode == "DEVICE") return uid && CapturePreferences::validMicrophoneUID(*uid);
  return !uid && (mode == "DEFAULT" || mode == "AUTO");
}

}  // namespace

CapturePreferences CapturePreferences::unconfigured() {
  return CapturePreferences{};
}

bool CapturePreferences::validMicrophoneUID(std::string_view uid) {
  // The limit counts bytes, not characters, and is checked before the text is decoded.
  if (uid.empty() || uid.size() > 512) return false;
  const std::optional<std::u32string> scalars = unicodeScalars(uid);
  if (!scalars) return false;
  return std::none_of(scalars->begin(), scalars->end(),
                      [](char32_t scalar) { return scalar < 0x20 || scalar == 0x7f; });
}

std::optional<CapturePreferences> CapturePreferences::fromPayload(const nlohmann::json& payload) {
  // Two keys in total, both of them present, rules out any other key. It also makes the lookups
  // below valid, since operator[] on a const object needs an existing key.
  if (!payload.is_object() || payload.size() != 2 || !payload.contains("sources") ||
      !payload.contains("policy")) {
    return std::nullopt;
  }
  const nlohmann::json& sources = payload["sources"];
  if (!sources.is_array() || sources.empty() || sources.size() > 2) return std::nullopt;
  CapturePreferences value;
  // The default value already lists the microphone, which would make a microphone entry in the
  // payload look like a duplicate.
  value.sources.clear();
  for (const nlohmann::json& entry : sources) {
    if (!entry.is_string()) return std::nullopt;
    const std::optional<AudioSource> source =
        audioSourceFromRawValue(entry.get_ref<const std::string&>());
    // A repeated source is refused here, not merged as in addingSources.
    if (!source ||
        std::find(value.sources.begin(), value.sources.end(), *source) != value.sources.end()) {
      return std::nullopt;
    }
    value.sources.push_back(*source);
  }
  sortSources(value.sources);
  // A value that is not a string equals neither name, so it ends in the refusal.
  const nlohmann::json& policy = payload["policy"];
  if (policy.is_null()) {
    value.policy = "DISCARD";
  } else if (policy == "RETAIN" || policy == "DISCARD") {
    value.policy = policy.get<std::string>();
  } else {
    return std::nullopt;
  }
  return value;
}

CapturePreferences CapturePreferences::addingSources(const std::set<AudioSource>& added) const {
  CapturePreferences copy = *this;
  copy.sources.insert(copy.sources.end(), added.begin(), added.end());
  sortSources(copy.sources);
  if (!copy.policy) copy.policy = "DISCARD";
  // Both parts are needed: a choice that was not trusted before stays so, even if its mode and UID
  // fit together.
  copy.microphonePreferenceValid =
      microphonePreferenceValid && microphoneRule(copy.microphoneMode, copy.microphoneUID);
  return copy;
}

CapturePreferences CapturePreferences::selectingMicrophone(std::string mode,
                                                           std::optional<std::string> uid) const {
  CapturePreferences copy = *this;
  sortSources(copy.sources);
  if (!copy.policy) copy.policy = "DISCARD";
  copy.microphoneMode = std::move(mode);
  copy.microphoneUID = std::move(uid);
  // The old trust is left out on purpose of the rule: "AUTO" without a UID is valid again even
  // after an invalid choice.
  copy.microphonePreferenceValid = microphoneRule(copy.microphoneMode, copy.microphoneUID);
  return copy;
}

CapturePreferences CapturePreferences::settingRetentionPolicy(std::string policy) const {
  CapturePreferences copy = *this;
  sortSources(copy.sources);
  copy.policy = std::move(policy);
  copy.microphonePreferenceValid =
      microphonePreferenceValid && microphoneRule(copy.microphoneMode, copy.microphoneUID);
  return copy;
}

nlohmann::json CapturePreferences::payload() const {
  // The microphone fields are not written, so a value read back through fromPayload has the
  // default microphone choice.
  nlohmann::json names = nlohmann::json::array();
  for (AudioSource source : sources) names.push_back(std::string(rawValue(source)));
  return {{"sources", std::move(names)},
          {"policy", policy ? nlohmann::json(*policy) : nlohmann::json(nullptr)}};
}

}  // namespace norvale
