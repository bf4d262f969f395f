#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// How a capture picks its microphone: the system's default input, one
// stored device, or the automatic choice. The wire names are the ones the
// capture preferences and the pages use.
enum class NativeMicrophoneMode { systemDefault, device, automatic };

constexpr std::string_view rawValue(NativeMicrophoneMode mode) {
  switch (mode) {
    case NativeMicrophoneMode::device:
      return "DEVICE";
    case NativeMicrophoneMode::automatic:
      return "AUTO";
    case NativeMicrophoneMode::systemDefault:
      break;
  }
  return "DEFAULT";
}

// The mode of an exact wire name; nothing for any other text.
constexpr std::optional<NativeMicrophoneMode> nativeMicrophoneMode(std::string_view name) {
  for (NativeMicrophoneMode mode : {NativeMicrophoneMode::systemDefault,
                                    NativeMicrophoneMode::device, NativeMicrophoneMode::automatic})
    if (rawValue(mode) == name) return mode;
  return std::nullopt;
}

}  // namespace norvale
