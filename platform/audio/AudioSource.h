#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace norvale {

// Which source a piece of audio comes from. The raw values are the wire form
// used wherever a source is named (frame headers, retained chunks, capture
// preferences, panel state).
enum class AudioSource { microphone, system };

inline constexpr std::array<AudioSource, 2> allAudioSources = {AudioSource::microphone,
                                                               AudioSource::system};

// "MIC" or "SYSTEM".
std::string_view rawValue(AudioSource source) noexcept;
// Exact match only: "mic" gives nothing.
std::optional<AudioSource> audioSourceFromRawValue(std::string_view text) noexcept;

// Encodes as the raw string; decoding anything but "MIC" or "SYSTEM" throws
// nlohmann::json::type_error.
void to_json(nlohmann::json& json, AudioSource source);
void from_json(const nlohmann::json& json, AudioSource& source);

}  // namespace norvale
