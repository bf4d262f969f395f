#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/media/MediaPlayers.h"

typedef struct _GDBusConnection GDBusConnection;

namespace norvale {

// The desktop's music players over MPRIS on the session bus: Spotify and
// the desktop music players (Rhythmbox, Elisa, GNOME Music), each instance
// included, never a browser. Every call is synchronous with a 2 s time-out,
// never starts a player, and goes to the unique connection that owned the
// player's name when it was listed. Meant for one worker thread (the
// media-pause queue); GDBus's connection is thread-safe.
class GIOMprisPlayers final : public MediaPlayers {
 public:
  // The session bus; throws std::runtime_error when there is none.
  GIOMprisPlayers();
  ~GIOMprisPlayers() override;
  GIOMprisPlayers(const GIOMprisPlayers&) = delete;
  GIOMprisPlayers& operator=(const GIOMprisPlayers&) = delete;

  // Whether a bus name is one of the supported players.
  static bool supported(const std::string& busName);

  std::vector<Player> running() override;
  bool stillCurrent(const Player& player) override;
  std::string playbackStatus(const Player& player) override;
  void pause(const Player& player) override;

 private:
  std::string ownerOf(const std::string& name);

  GDBusConnection* connection_ = nullptr;
};

}  // namespace norvale
