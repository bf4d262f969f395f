#pragma once

#include <string_view>

namespace norvale {

// Where the panel's one playback stands: nothing plays, a transcript
// playback looks for its audio, audio plays, or the last playback failed.
enum class PlaybackPhase { idle, resolving, playing, failed };

// "IDLE", "RESOLVING", "PLAYING" or "FAILED", as the panel's
// "transcriptPlayback" slot carries them.
constexpr std::string_view wireName(PlaybackPhase phase) {
  switch (phase) {
    case PlaybackPhase::idle:
      return "IDLE";
    case PlaybackPhase::resolving:
      return "RESOLVING";
    case PlaybackPhase::playing:
      return "PLAYING";
    case PlaybackPhase::failed:
      return "FAILED";
  }
  return "IDLE";
}

}  // namespace norvale
