#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// A capture source: the microphone ("MIC") or the sound other applications
// play ("SYSTEM").
enum class AudioSource { microphone, system };

std::string_view rawValue(AudioSource source);
std::optional<AudioSource> audioSourceFromRawValue(std::string_view raw);

}  // namespace norvale
