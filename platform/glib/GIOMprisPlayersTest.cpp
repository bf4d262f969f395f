#include <gtest/gtest.h>

#include <chrono>

#include "features/calendar/rules/MediaPause.h"
#include "features/calendar/rules/RecordingEffectToken.h"
#include "platform/glib/GIOMprisPlayers.h"
#include "platform/glib/MprisStandIn.h"

namespace norvale {
namespace {

TEST(GIOMprisPlayers, KnowsTheMusicPlayersAndNoBrowser) {
  for (const char* name : {"org.mpris.MediaPlayer2.spotify", "org.mpris.MediaPlayer2.rhythmbox",
                           "org.mpris.MediaPlayer2.elisa", "org.mpris.MediaPlayer2.GnomeMusic",
                           "org.mpris.MediaPlayer2.spotify.instance4711"})
    EXPECT_TRUE(GIOMprisPlayers::supported(name)) << name;
  // These cover a browser's instance names, a longer word that starts with a supported one, the
  // prefix without its final dot and a name outside MPRIS.
  for (const char* name :
       {"org.mpris.MediaPlayer2.firefox.instance_1_42", "org.mpris.MediaPlayer2.chromium.instance9",
        "org.mpris.MediaPlayer2.spotifyx", "org.mpris.MediaPlayer2", "com.spotify.Client"})
    EXPECT_FALSE(GIOMprisPlayers::supported(name)) << name;
}

TEST(GIOMprisPlayers, PausesOnlyThePlayingPlayer) {
  MprisStandIn playing("org.mpris.MediaPlayer2.spotify", "Playing");
  MprisStandIn paused("org.mpris.MediaPlayer2.rhythmbox", "Paused");
  MprisStandIn browser("org.mpris.MediaPlayer2.firefox.instance_1_7", "Playing");
  GIOMprisPlayers players;
  const auto running = players.running();
  // The listing goes by name and not by status: the paused rhythmbox is in it, the playing browser
  // is not.
  ASSERT_EQ(running.size(), 2u);
  RecordingEffectToken token;
  EXPECT_TRUE(MediaPause::run(players, token));
  EXPECT_EQ(playing.pauses(), 1);
  EXPECT_EQ(playing.status(), "Paused");
  EXPECT_EQ(paused.pauses(), 0);
  EXPECT_EQ(browser.pauses(), 0);
}

TEST(GIOMprisPlayers, ASilentPlayerFailsAfterTwoSecondsAndTheOthersAreStillPaused) {
  MprisStandIn silent("org.mpris.MediaPlayer2.elisa", "Playing", true);
  MprisStandIn playing("org.mpris.MediaPlayer2.GnomeMusic", "Playing");
  GIOMprisPlayers players;
  RecordingEffectToken token;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(MediaPause::run(players, token));
  const auto took = std::chrono::steady_clock::now() - started;
  // The bounds leave room for the 2 s time-out of the silent player. The false result reports its
  // failure, yet the other player must have been paused all the same.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  EXPECT_EQ(playing.pauses(), 1);
  EXPECT_EQ(silent.pauses(), 0);
}

TEST(GIOMprisPlayers, RevokedBeforeThePauseSendsNoPause) {
  MprisStandIn playing("org.mpris.MediaPlayer2.spotify.instance2", "Playing");
  RecordingEffectToken token;
  // Revokes the token while the status is being asked, that is between the decision to look and
  // the pause. The run still returns true: being revoked is not a failure.
  playing.onStatusAsked([&] { token.revoke(); });
  GIOMprisPlayers players;
  EXPECT_TRUE(MediaPause::run(players, token));
  EXPECT_EQ(playing.pauses(), 0);
  EXPECT_EQ(playing.status(), "Playing");
}

}  // namespace
}  // namespace norvale
