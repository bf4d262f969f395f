/*
 * Drives the exit guard with a manual clock and a page whose reply the test delivers by hand, so
 * replies, time limits and cancellations happen in a chosen order. The fixture records what the
 * user was asked and which verdicts came out; most tests compare those two lists. Together they
 * check that a request gets one verdict at most, and that replies or timers arriving afterwards
 * change nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/settings/rules/SettingsExitGuard.h"

namespace norvale {
namespace settings_exit_guard_test {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kSession[] = "0f8e2c1a-5b3d-4e6f-8a9b-1c2d3e4f5a6b";

// One request with a page whose answer the test hands over when it likes.
class ExitGuard : public ::testing::Test {
 protected:
  // Starts a request and keeps the page's answer function without calling it, so the request stays
  // pending until the test calls pageAnswer, advances the clock or cancels.
  void ask(std::string session = kSession) {
    guard.request(
        std::move(session),
        [this](std::function<void(std::optional<json>)> answer) {
          reads += 1;
          pageAnswer = std::move(answer);
        },
        [this] { return current; },
        [this](bool dirty) {
          confirmed.push_back(dirty);
          return userDiscards;
        },
        2s, [this](bool verdict) { verdicts.push_back(verdict); });
  }

  // Declared before the guard, which holds a reference to it, so that it is destroyed after the
  // guard.
  ManualExecutor executor;
  SettingsExitGuard guard{executor};
  std::function<void(std::optional<json>)> pageAnswer;
  int reads = 0;
  bool current = true;
  bool userDiscards = true;
  std::vector<bool> confirmed;
  std::vector<bool> verdicts;
};

// Builds a clean, idle draft and applies the changes to it. A null change removes the key:
// draft({{"busy", nullptr}}) leaves only sessionId and dirty.
json draft(json changes = json::object()) {
  json base = {{"sessionId", kSession}, {"dirty", false}, {"busy", false}};
  for (auto& [key, value] : changes.items()) {
    if (value.is_null())
      base.erase(key);
    else
      base[key] = value;
  }
  return base;
}

TEST_F(ExitGuard, EachReplyGivesOneVerdict) {
  struct Case {
    const char* name;
    std::optional<json> reply;
    bool current;
    bool userDiscards;
    std::vector<bool> confirmed;  // what the user was asked, "dirty" each time
    bool verdict;
  };
  // An empty confirmed list means the user was never asked; {true} means asked as if work were
  // unsaved. For busy as the number 0, the boolean check fails, so the user is asked with true,
  // agrees, and the verdict is true although nothing was dirty.
  const std::vector<Case> cases{
      {"clean: confirm(false), then the session decides", draft(), true, true, {false}, true},
      {"clean but the session ended", draft(), false, true, {}, false},
      {"dirty, the user discards", draft({{"dirty", true}}), true, true, {true}, true},
      {"dirty, the user keeps editing", draft({{"dirty", true}}), true, false, {true}, false},
      {"busy refuses without asking", draft({{"busy", true}}), true, true, {}, false},
      {"busy and dirty refuses", draft({{"busy", true}, {"dirty", true}}), true, true, {}, false},
      // A reply that cannot be trusted is treated as unsaved work: ask.
      {"an extra key", draft({{"extra", 1}}), true, true, {true}, true},
      {"a missing key", draft({{"busy", nullptr}}), true, true, {true}, true},
      {"dirty as the number 1", draft({{"dirty", 1}}), true, false, {true}, false},
      {"busy as the number 0", draft({{"busy", 0}}), true, true, {true}, true},
      {"another settings session", draft({{"sessionId", "other"}}), true, true, {true}, true},
      {"not an object", json::array(), true, true, {true}, true},
      {"a page without the function (null)", json(nullptr), true, true, {true}, true},
      {"no value at all", std::nullopt, true, false, {true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture and one guard, so the records of the previous row must go first.
    confirmed.clear();
    verdicts.clear();
    current = c.current;
    userDiscards = c.userDiscards;
    ask();
    ASSERT_TRUE(guard.pending());
    pageAnswer(c.reply);
    EXPECT_FALSE(guard.pending());
    EXPECT_EQ(confirmed, c.confirmed);
    EXPECT_EQ(verdicts, std::vector<bool>{c.verdict});
    // Three seconds pass the limit of two, which would expose a timer left running after the
    // reply.
    executor.advance(3s);
    EXPECT_EQ(verdicts.size(), 1u) << "the time limit after a reply changes nothing";
  }
}

// The user agrees to leave, yet the verdict is false, because the guard checks the session again
// after the confirmation.
TEST_F(ExitGuard, ASessionThatEndsWhileTheUserDecidesRefuses) {
  guard.request(
      kSession, [this](auto answer) { pageAnswer = std::move(answer); }, [this] { return current; },
      [this](bool) {
        current = false;  // a sign-out while the alert showed
        return true;
      },
      2s, [this](bool verdict) { verdicts.push_back(verdict); });
  pageAnswer(draft({{"dirty", true}}));
  EXPECT_EQ(verdicts, std::vector<bool>{false});
}

TEST_F(ExitGuard, TheTimeLimitAsksTheUserAndALateReplyIsIgnored) {
  userDiscards = false;
  ask();
  // The limit is 2 s: at 1999 ms nothing has happened, and one more millisecond reaches it
  // exactly.
  executor.advance(1999ms);
  EXPECT_TRUE(verdicts.empty());
  executor.advance(1ms);
  EXPECT_EQ(confirmed, std::vector<bool>{true});
  EXPECT_EQ(verdicts, std::vector<bool>{false});
  // This clean reply would have asked the user with false. No new entry in either list shows that
  // it was dropped.
  pageAnswer(draft());
  EXPECT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(confirmed.size(), 1u);
}

TEST_F(ExitGuard, ASecondRequestIsRefusedAndTheFirstKeepsItsAnswer) {
  ask();
  std::vector<bool> second;
  // The second request records into its own list, and its read callback fails the test when
  // called. The refusal arrives before request returns, while the first request stays pending.
  guard.request(
      kSession, [](auto) { ADD_FAILURE() << "the page is not asked twice"; }, [] { return true; },
      [](bool) { return true; }, 2s, [&](bool verdict) { second.push_back(verdict); });
  EXPECT_EQ(second, std::vector<bool>{false});
  EXPECT_TRUE(guard.pending());
  pageAnswer(draft());
  EXPECT_EQ(verdicts, std::vector<bool>{true});
}

TEST_F(ExitGuard, CancelAnswersOnceAndSilencesTheReplyAndTheTimeLimit) {
  ask();
  guard.cancel();
  EXPECT_EQ(verdicts, std::vector<bool>{false});
  EXPECT_FALSE(guard.pending());
  // Both remaining ways to settle the cancelled request are tried: the page's reply and the
  // expired time limit.
  pageAnswer(draft());
  executor.advance(5s);
  EXPECT_EQ(verdicts, std::vector<bool>{false});
  EXPECT_TRUE(confirmed.empty());
  guard.cancel();
  EXPECT_EQ(verdicts.size(), 1u) << "cancel while idle changes nothing";
  ask();
  pageAnswer(draft());
  EXPECT_EQ(verdicts, (std::vector<bool>{false, true})) << "the guard serves the next request";
}

// Here the page answers inside the read call, so the whole decision is over when request returns.
// The timer count of zero shows that the time limit, started before the read, was cancelled.
TEST_F(ExitGuard, ASynchronousEmptyReadAsksBeforeRequestReturns) {
  guard.request(
      kSession, [](auto answer) { answer(std::nullopt); }, [] { return true; },
      [this](bool dirty) {
        confirmed.push_back(dirty);
        return false;
      },
      2s, [this](bool verdict) { verdicts.push_back(verdict); });
  EXPECT_EQ(confirmed, std::vector<bool>{true});
  EXPECT_EQ(verdicts, std::vector<bool>{false});
  EXPECT_FALSE(guard.pending());
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

// The stored answer outlives the guard it points to. Calling it must stop at the weak pointer, and
// advancing the clock shows that the destroyed guard's timer does not fire either.
TEST_F(ExitGuard, AReplyAfterTheGuardIsGoneIsInert) {
  std::function<void(std::optional<json>)> late;
  {
    SettingsExitGuard shortLived(executor);
    shortLived.request(
        kSession, [&](auto answer) { late = std::move(answer); }, [] { return true; },
        [](bool) { return true; }, 2s, [this](bool verdict) { verdicts.push_back(verdict); });
  }
  late(draft());
  executor.advance(3s);
  EXPECT_TRUE(verdicts.empty());
}

}  // namespace settings_exit_guard_test
}  // namespace norvale
