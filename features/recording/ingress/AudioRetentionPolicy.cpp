/*
 * Turns the retention policy into its raw string and back, with the JSON hooks built on the same
 * two functions so that both forms share one spelling.
 */
#include "features/recording/ingress/AudioRetentionPolicy.h"

#include <nlohmann/json.hpp>

namespace norvale {

std::string_view rawValue(AudioRetentionPolicy policy) noexcept {
  switch (policy) {
    case AudioRetentionPolicy::retain:
      return "RETAIN";
    case AudioRetentionPolicy::discard:
      return "DISCARD";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; it reads as
  // discard, not as leave to keep audio.
  return "DISCARD";
}

std::optional<AudioRetentionPolicy> audioRetentionPolicyFromRawValue(
    std::string_view text) noexcept {
  if (text == "RETAIN") return AudioRetentionPolicy::retain;
  if (text == "DISCARD") return AudioRetentionPolicy::discard;
  return std::nullopt;
}

void to_json(nlohmann::json& json, AudioRetentionPolicy policy) {
  json = std::string(rawValue(policy));
}

void from_json(const nlohmann::json& json, AudioRetentionPolicy& policy) {
  // A JSON value that is not a string gives null here, so a number ends in the same throw as an
  // unknown word, with `policy` still unassigned.
  const auto* text = json.get_ptr<const std::string*>();
  const auto decoded = text ? audioRetentionPolicyFromRawValue(*text) : std::nullopt;
  if (!decoded)
    throw nlohmann::json::type_error::create(302, "not an audio retention policy", &json);
  policy = *decoded;
}

}  // namespace norvale
