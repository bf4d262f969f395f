/*
 * Exercises the recording presentation and the media pause against fakes that record what they are
 * asked to do. PresentationHarness is the presentation's host: a test sends it states, then
 * answers a pending pause by hand through a stored Completion, which lets an update or close()
 * come in between. FakePlayers scripts each player's status and failures for MediaPause::run,
 * which is called directly, without an executor.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "features/calendar/rules/MediaPause.h"
#include "features/calendar/rules/RecordingEffectToken.h"
#include "features/calendar/rules/RecordingPresentation.h"
#include "platform/media/MediaPlayers.h"

namespace norvale {
namespace {

// The desktop as the presentation sees it: titles, moves, pauses and
// changes recorded, each pause answered by hand.
struct PresentationHarness final : RecordingPresentationHost {
  PresentationHarness() { presentation = std::make_unique<RecordingPresentation>(executor, *this); }
  void presentIndicator(const std::optional<std::string>& title) override {
    titles.push_back(title);
  }
  void moveWindowAside() override { ++moves; }
  Task<bool> pauseMedia(std::shared_ptr<RecordingEffectToken> token) override {
    tokens.push_back(token);
    return pendingPause();
  }
  void presentationChanged() override { ++changes; }
  // Suspends until the test resolves the stored completion. The empty function handed back means
  // cancelling the wait does nothing here.
  Task<bool> pendingPause() {
    co_return co_await CompletionAwaiter<bool>(
        [this](Completion<bool> completion, const TaskContext&) {
          pending.push_back(completion);
          return std::function<void()>{};
        });
  }
  void update(const char* state, RecordingPreferences preferences) {
    presentation->update(state, preferences);
    executor.runUntilIdle();
  }

  ManualExecutor executor;
  std::vector<std::optional<std::string>> titles;
  std::vector<std::shared_ptr<RecordingEffectToken>> tokens;
  std::vector<Completion<bool>> pending;
  int moves = 0;
  int changes = 0;
  // Declared last so that it is destroyed first, while the executor and the harness it refers to
  // still exist.
  std::unique_ptr<RecordingPresentation> presentation;
};

const RecordingPreferences kAll{.indicator = true, .reposition = true, .pauseMedia = true};

TEST(RecordingPresentation, StartEffectsRunOncePerPassFromIdle) {
  struct Case {
    std::vector<const char*> states;
    int starts;
    std::vector<std::optional<std::string>> titles;
  };
  // Only an idle state re-arms the start effects. ENDED in the fourth row gives a second start,
  // while SOMETHING in the last row clears the title but is not idle, so the count stays at 1.
  const std::vector<Case> cases = {
      {{"RECORDING", "RECORDING"}, 1, {"収録中", "収録中"}},
      {{"RECORDING", "IDLE", "RECORDING"}, 2, {"収録中", std::nullopt, "収録中"}},
      {{"RECORDING", "PAUSED", "RECORDING"}, 1, {"収録中", "収録一時停止", "収録中"}},
      {{"RECORDING", "NETWORK_WAIT", "ENDED", "RECORDING"},
       2,
       {"収録中", "収録・接続待ち", std::nullopt, "収録中"}},
      {{"RECORDING", "SOMETHING", "RECORDING"}, 1, {"収録中", std::nullopt, "収録中"}},
  };
  for (const Case& each : cases) {
    PresentationHarness fixture;
    for (const char* state : each.states) fixture.update(state, kAll);
    EXPECT_EQ(fixture.moves, each.starts) << each.states.size();
    EXPECT_EQ(fixture.tokens.size(), static_cast<std::size_t>(each.starts));
    EXPECT_EQ(fixture.titles, each.titles);
  }

  PresentationHarness hidden;
  // A hidden indicator still produces one presentIndicator call per update, with no title.
  hidden.update("RECORDING", {.indicator = false, .reposition = false, .pauseMedia = false});
  EXPECT_EQ(hidden.titles, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(hidden.moves, 0);
  EXPECT_TRUE(hidden.tokens.empty());
}

TEST(RecordingPresentation, FailedPauseShowsTheMessageUnlessRevokedMeanwhile) {
  PresentationHarness failed;
  failed.update("RECORDING", kAll);
  ASSERT_EQ(failed.pending.size(), 1u);
  failed.pending[0].resolve(false);
  failed.executor.runUntilIdle();
  EXPECT_EQ(failed.presentation->message(), RecordingPresentation::pauseFailedMessage);
  EXPECT_EQ(failed.changes, 1);

  // The preference switched off during the recording: the token goes at the
  // next update and a late failure changes nothing.
  PresentationHarness revoked;
  revoked.update("RECORDING", kAll);
  RecordingPreferences noPause = kAll;
  noPause.pauseMedia = false;
  // The state is still RECORDING, so the generation does not move; the revoked token alone must
  // stop the late failure.
  revoked.update("RECORDING", noPause);
  EXPECT_FALSE(revoked.tokens[0]->live());
  revoked.pending[0].resolve(false);
  revoked.executor.runUntilIdle();
  EXPECT_EQ(revoked.presentation->message(), "");

  // Closed while pending: token revoked, indicator removed, a new start
  // starts afresh.
  PresentationHarness closed;
  closed.update("RECORDING", kAll);
  // close() clears the started flag as well, so the next RECORDING counts as a new start: a second
  // move and a second token.
  closed.presentation->close();
  EXPECT_FALSE(closed.tokens[0]->live());
  EXPECT_EQ(closed.titles.back(), std::nullopt);
  closed.update("RECORDING", kAll);
  EXPECT_EQ(closed.moves, 2);
  EXPECT_TRUE(closed.tokens[1]->live());
}

// Players by name: status to answer (or "throw"), and what happened.
class FakePlayers final : public MediaPlayers {
 public:
  std::vector<Player> running() override { return players; }
  bool stillCurrent(const Player& player) override { return !gone.contains(player.name); }
  std::string playbackStatus(const Player& player) override {
    asked.push_back(player.name);
    // Runs before the status is returned, so a test can change something between the question and
    // the pause.
    if (afterStatus) afterStatus();
    // A player without an entry in statuses makes at() throw, so each one that gets asked needs a
    // status.
    const std::string status = statuses.at(player.name);
    if (status == "throw") throw std::runtime_error("no reply");
    return status;
  }
  void pause(const Player& player) override {
    if (failPause.contains(player.name)) throw std::runtime_error("refused");
    paused.push_back(player.name);
  }

  std::vector<Player> players;
  std::map<std::string, std::string> statuses;
  std::set<std::string> gone;
  std::set<std::string> failPause;
  std::function<void()> afterStatus;
  std::vector<std::string> asked;
  std::vector<std::string> paused;
};

TEST(MediaPause, PausesOnlyPlayingPlayersAndReportsFailures) {
  struct Case {
    std::map<std::string, std::string> statuses;
    bool ok;
    std::vector<std::string> paused;
  };
  // A player that throws or answers an unknown word makes the result false but does not stop the
  // round: "b" is still paused after "a" fails. Paused and Stopped players are left alone and
  // count as success.
  const std::vector<Case> cases = {
      {{}, true, {}},
      {{{"a", "Paused"}, {"b", "Stopped"}}, true, {}},
      {{{"a", "Playing"}, {"b", "Paused"}}, true, {"a"}},
      {{{"a", "throw"}, {"b", "Playing"}}, false, {"b"}},
      {{{"a", "Buffering"}, {"b", "Playing"}}, false, {"b"}},
  };
  for (const Case& each : cases) {
    FakePlayers players;
    // The map iterates in key order, so "a" comes before "b" and the failing rows prove that the
    // later player is still reached.
    for (const auto& [name, status] : each.statuses) {
      players.players.push_back({name, ":1." + name, name});
      players.statuses[name] = status;
    }
    RecordingEffectToken token;
    EXPECT_EQ(MediaPause::run(players, token), each.ok);
    EXPECT_EQ(players.paused, each.paused);
  }

  // Revoked between the question and the pause: nothing sent, no failure.
  FakePlayers players;
  players.players = {{"a", ":1.1", "a"}, {"b", ":1.2", "b"}};
  players.statuses = {{"a", "Playing"}, {"b", "Playing"}};
  RecordingEffectToken token;
  // The token goes while "a" is being asked. "a" is playing but is not paused, "b" is not asked at
  // all, and the run still counts as a success.
  players.afterStatus = [&] { token.revoke(); };
  EXPECT_TRUE(MediaPause::run(players, token));
  EXPECT_TRUE(players.paused.empty());
  EXPECT_EQ(players.asked, std::vector<std::string>{"a"});

  // A player replaced by another process is skipped; a refused pause fails.
  FakePlayers replaced;
  replaced.players = {{"a", ":1.1", "a"}, {"b", ":1.2", "b"}};
  replaced.statuses = {{"a", "Playing"}, {"b", "Playing"}};
  // "a" is skipped before its status is asked for, so the false result comes from the refused
  // pause of "b" alone.
  replaced.gone = {"a"};
  replaced.failPause = {"b"};
  RecordingEffectToken live;
  EXPECT_FALSE(MediaPause::run(replaced, live));
  EXPECT_EQ(replaced.asked, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace norvale
