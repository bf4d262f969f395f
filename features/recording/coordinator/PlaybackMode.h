#pragma once

#include <string_view>

namespace norvale {

// What the panel's playback plays: a whole recorded asset, or the recording
// from a transcript utterance on.
enum class PlaybackMode { asset, transcript };

// "ASSET" or "TRANSCRIPT", as the panel's "transcriptPlayback" slot carries
// them.
constexpr std::string_view wireName(PlaybackMode mode) {
  return mode == PlaybackMode::asset ? "ASSET" : "TRANSCRIPT";
}

}  // namespace norvale
