/*
 * Takes one list of the running players and handles them in turn, folding every outcome into a
 * single bool. pauseOne turns exceptions and unknown states into false and counts skipped players
 * as success. runOn posts the same work to an executor and resumes the awaiting coroutine through
 * a completion.
 */
#include "features/calendar/rules/MediaPause.h"

#include <stdexcept>

#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "base/json/BridgeValues.h"
#include "features/calendar/rules/RecordingEffectToken.h"
#include "platform/media/MediaPlayers.h"

namespace norvale {

namespace {

// False when the player failed; true when it was paused, did not play, or
// was skipped (token revoked, player gone).
bool pauseOne(MediaPlayers& players, const MediaPlayers::Player& player,
              const RecordingEffectToken& token) {
  if (!token.live() || !players.stillCurrent(player)) return true;
  try {
    const std::string status = players.playbackStatus(player);
    if (!oneOf(status, {"Playing", "Paused", "Stopped"})) return false;
    // The question may take time, so the token and the player are checked again right before the
    // pause.
    if (!token.live() || !players.stillCurrent(player)) return true;
    if (status == "Playing") players.pause(player);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool MediaPause::run(MediaPlayers& players, const RecordingEffectToken& token) {
  bool ok = true;
  std::vector<MediaPlayers::Player> running;
  try {
    running = players.running();
  } catch (const std::exception&) {
    return false;
  }
  for (const MediaPlayers::Player& player : running) {
    if (!token.live()) break;
    // A failure is remembered but does not stop the loop, so the remaining players are still
    // paused.
    if (!pauseOne(players, player, token)) ok = false;
  }
  return ok;
}

Task<bool> MediaPause::runOn(Executor& queue, std::shared_ptr<MediaPlayers> players,
                             std::shared_ptr<RecordingEffectToken> token) {
  co_return co_await CompletionAwaiter<bool>(
      [&queue, players, token](Completion<bool> completion, const TaskContext&) {
        // The shared pointers are captured by value, so players and token outlive the coroutine's
        // frame.
        queue.post([players, token, completion] { completion.resolve(run(*players, *token)); });
        return std::function<void()>{};
      });
}

}  // namespace norvale
