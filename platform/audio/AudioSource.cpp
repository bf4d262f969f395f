/*
 * Converts an audio source to its wire string and back, with the JSON hooks built on the same two
 * functions.
 */
#include "platform/audio/AudioSource.h"

#include <nlohmann/json.hpp>

namespace norvale {

std::string_view rawValue(AudioSource source) noexcept {
  switch (source) {
    case AudioSource::microphone:
      return "MIC";
    case AudioSource::system:
      return "SYSTEM";
  }
  // Reached only by a value cast from outside the enumerators.
  return "MIC";
}

std::optional<AudioSource> audioSourceFromRawValue(std::string_view text) noexcept {
  if (text == "MIC") return AudioSource::microphone;
  if (text == "SYSTEM") return AudioSource::system;
  return std::nullopt;
}

void to_json(nlohmann::json& json, AudioSource source) {
  json = std::string(rawValue(source));
}

void from_json(const nlohmann::json& json, AudioSource& source) {
  // The pointer is null for a non-string, so the number 1 and the string "mic" end in the same
  // type_error, with `source` left unchanged.
  const auto* text = json.get_ptr<const std::string*>();
  const auto decoded = text ? audioSourceFromRawValue(*text) : std::nullopt;
  if (!decoded) throw nlohmann::json::type_error::create(302, "not an audio source", &json);
  source = *decoded;
}

}  // namespace norvale
