#pragma once

#include <memory>

#include "base/async/Task.h"

namespace norvale {

class Executor;
class MediaPlayers;
class RecordingEffectToken;

// Pauses the music players that are playing when a recording starts: asks
// each supported player for its state and sends a pause only to one that
// plays. The token is read before each player and again between the
// question and the pause, so a revoked token sends nothing further.
class MediaPause {
 public:
  MediaPause() = delete;

  // On the caller's thread (the media-pause queue): true when no player
  // that was asked failed, also when none runs or the token was revoked.
  static bool run(MediaPlayers& players, const RecordingEffectToken& token);
  // The same on `queue`, awaited from the main thread; the work item keeps
  // the players alive even when the awaiting task is gone.
  static Task<bool> runOn(Executor& queue, std::shared_ptr<MediaPlayers> players,
                          std::shared_ptr<RecordingEffectToken> token);
};

}  // namespace norvale
