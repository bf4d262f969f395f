#pragma once

#include <string>
#include <vector>

namespace norvale {

// The desktop's music players that can be asked to pause. Blocking calls
// with short time-outs: called only on the media-pause queue, never on the
// main thread. A failure throws.
class MediaPlayers {
 public:
  struct Player {
    // The player's well-known name (e.g. its media-player bus name).
    std::string name;
    // The unique connection that owned the name when it was listed.
    std::string owner;
    // How the user calls it, for messages.
    std::string label;
  };

  virtual ~MediaPlayers() = default;

  // The supported players running now, in the order the desktop lists them.
  virtual std::vector<Player> running() = 0;
  // Whether `player.name` is still owned by `player.owner`.
  virtual bool stillCurrent(const Player& player) = 0;
  // "Playing", "Paused" or "Stopped" as the player reports it; throws when
  // it does not answer or answers something else.
  virtual std::string playbackStatus(const Player& player) = 0;
  // Throws when the player does not confirm.
  virtual void pause(const Player& player) = 0;
};

}  // namespace norvale
