/*
 * Maps the two sources to their fixed strings and back. The JSON converters go through the same
 * pair of functions, so code and documents share one spelling.
 */
#include "features/recording/ingress/AudioProbeSource.h"

#include <nlohmann/json.hpp>

namespace norvale {

std::string_view rawValue(AudioProbeSource source) noexcept {
  switch (source) {
    case AudioProbeSource::system:
      return "SYSTEM";
    case AudioProbeSource::microphone:
      return "MIC";
  }
  // Reached just for a value outside the enumerators, such as a cast integer.
  return "SYSTEM";
}

std::optional<AudioProbeSource> audioProbeSourceFromRawValue(std::string_view text) noexcept {
  if (text == "SYSTEM") return AudioProbeSource::system;
  if (text == "MIC") return AudioProbeSource::microphone;
  return std::nullopt;
}

void to_json(nlohmann::json& json, AudioProbeSource source) {
  json = std::string(rawValue(source));
}

void from_json(const nlohmann::json& json, AudioProbeSource& source) {
  // get_ptr gives null for a non-string, so a number and an unknown word fail alike and leave
  // source untouched.
  const auto* text = json.get_ptr<const std::string*>();
  const auto decoded = text ? audioProbeSourceFromRawValue(*text) : std::nullopt;
  if (!decoded) throw nlohmann::json::type_error::create(302, "not an audio probe source", &json);
  source = *decoded;
}

}  // namespace norvale
