#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace norvale {

// The probe window's own source enumeration. Same raw strings as AudioSource
// but the opposite order: system first.
enum class AudioProbeSource { system, microphone };

inline constexpr std::array<AudioProbeSource, 2> allAudioProbeSources = {
    AudioProbeSource::system, AudioProbeSource::microphone};

// "SYSTEM" or "MIC".
std::string_view rawValue(AudioProbeSource source) noexcept;
std::optional<AudioProbeSource> audioProbeSourceFromRawValue(std::string_view text) noexcept;

void to_json(nlohmann::json& json, AudioProbeSource source);
// Anything but "SYSTEM" or "MIC" throws nlohmann::json::type_error.
void from_json(const nlohmann::json& json, AudioProbeSource& source);

}  // namespace norvale
