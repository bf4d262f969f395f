/*
 * Drives the policy through overlapping sign-outs, late completions and session states, and checks
 * the reaction together with the two flags, which change independently of each other.
 */
#include <gtest/gtest.h>

#include "features/account/rules/LogoutReturnPolicy.h"

namespace norvale {
namespace {

TEST(LogoutReturnPolicy, ASecondSignOutWhileOneRunsIsIgnored) {
  LogoutReturnPolicy policy;
  auto first = policy.begin();
  ASSERT_TRUE(first);
  EXPECT_TRUE(policy.isInFlight());
  EXPECT_TRUE(policy.welcomePending());
  // A refused begin() must not advance the revision either, or the completion of the first
  // sign-out would no longer match.
  EXPECT_FALSE(policy.begin());
  EXPECT_EQ(policy.revision(), *first);
  policy.complete(*first);
  EXPECT_FALSE(policy.isInFlight());
  EXPECT_FALSE(policy.welcomePending());
  EXPECT_TRUE(policy.begin());
}

TEST(LogoutReturnPolicy, ALateCompletionLeavesANewerStateAlone) {
  LogoutReturnPolicy policy;
  auto old = *policy.begin();
  policy.cancel();  // a new login began
  auto current = *policy.begin();
  // old is 1 and current is 3, because cancel() took 2. The late completion therefore finds
  // another revision and leaves the newer sign-out running.
  policy.complete(old);
  EXPECT_TRUE(policy.isInFlight());
  EXPECT_TRUE(policy.welcomePending());
  policy.complete(current);
  EXPECT_FALSE(policy.isInFlight());
}

TEST(LogoutReturnPolicy, SessionStatesDecideWhetherTheWelcomeComesBack) {
  using R = LogoutReturnPolicy::Reaction;
  struct Case {
    SessionState state;
    R reaction;
    bool stillPending;
  };
  const Case cases[] = {
      {SessionState::signedOut, R::showWelcome, false},
      {SessionState::reloginRequired, R::showNothing, false},
      {SessionState::storageFailure, R::showNothing, false},
      {SessionState::active, R::none, true},
      {SessionState::refreshing, R::none, true},
  };
  for (const auto& c : cases) {
    LogoutReturnPolicy policy;
    policy.begin();
    EXPECT_EQ(policy.sessionStateChanged(c.state), c.reaction);
    EXPECT_EQ(policy.welcomePending(), c.stillPending);
    // No session state ends the sign-out itself; only complete() or cancel() does that.
    EXPECT_TRUE(policy.isInFlight());
  }
  // Without a sign-out under way, signedOut must not bring the welcome view up.
  LogoutReturnPolicy idle;
  EXPECT_EQ(idle.sessionStateChanged(SessionState::signedOut), R::none);
  LogoutReturnPolicy shown;
  shown.begin();
  EXPECT_EQ(shown.sessionStateChanged(SessionState::signedOut), R::showWelcome);
  EXPECT_EQ(shown.sessionStateChanged(SessionState::signedOut), R::none);  // shown once
}

}  // namespace
}  // namespace norvale
