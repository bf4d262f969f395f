#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace norvale {

// Whether a meeting's audio may be kept in the local encrypted spool after it
// was sent. The raw values are stored in capture preferences, accepted from the
// recording panel and exchanged with the service.
enum class AudioRetentionPolicy { retain, discard };

// "RETAIN" or "DISCARD".
std::string_view rawValue(AudioRetentionPolicy policy) noexcept;
// Exact match only.
std::optional<AudioRetentionPolicy> audioRetentionPolicyFromRawValue(
    std::string_view text) noexcept;

// Encodes as the raw string; decoding anything else throws nlohmann::json::type_error.
void to_json(nlohmann::json& json, AudioRetentionPolicy policy);
void from_json(const nlohmann::json& json, AudioRetentionPolicy& policy);

}  // namespace norvale
