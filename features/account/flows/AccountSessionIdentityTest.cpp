/*
 * Checks which changes to an account make a scope captured earlier stop matching it. A test builds
 * an account with a client, user and workspace, captures its scope, usually changes one part, and
 * compares six verdicts with a row of expected values. Read together, the rows show what a verdict
 * depends on: stillIn falls with every change made here, while stillAccount ignores the client and
 * its lifetime. The last test asks the same through an AccountSession made before the changes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/async/ManualExecutor.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/account/flows/AccountState.h"
#include "features/session/client/APIClient.h"
#include "platform/net/FakeHTTPTransport.h"

namespace norvale {
namespace {

constexpr char kSignedInUser[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kSignedInWorkspace[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class AccountSessionIdentityTest : public ::testing::Test {
 protected:
  // Two calls give two distinct clients with the same user and parameters, so a test can change
  // the client and nothing else.
  std::shared_ptr<APIClient> client() {
    APIClient::Parameters parameters;
    parameters.url = "http://127.0.0.1:4317";
    parameters.userID = kSignedInUser;
    parameters.access = "fixture-access";
    parameters.storage = "memory";
    APIClient::Services services;
    services.session = std::make_unique<FakeHTTPTransport>();
    return std::make_shared<APIClient>(parameters, std::move(services), executor_);
  }

  // Fills the fields directly, with no AccountFlows behind them, so later assignments in a test
  // run no session handling.
  AccountState signedIn() {
    AccountState account;
    account.api = client();
    account.userID = kSignedInUser;
    account.workspace = kSignedInWorkspace;
    return account;
  }

  // Outlives the clients held by a test body, whose locals go before the fixture does.
  ManualExecutor executor_;
};

// Filled by position from six plain bools: a swapped pair still compiles, so a new or moved field
// means rewriting the rows below.
struct Verdicts {
  bool in;
  bool signedInAs;
  bool inWorkspace;
  bool inSession;
  bool onClient;
  bool account;
};

// EXPECT lets one wrong verdict leave the others reported. A failure points into this helper, not
// at the calling row, so a test with two similar cases adds a trace.
void expectVerdicts(const AccountState& now, const SignedInScope& captured, Verdicts want) {
  EXPECT_EQ(stillIn(now, captured), want.in);
  EXPECT_EQ(stillSignedInAs(now, captured), want.signedInAs);
  EXPECT_EQ(stillInWorkspace(now, captured), want.inWorkspace);
  EXPECT_EQ(stillInSession(now, captured), want.inSession);
  EXPECT_EQ(stillOnClient(now, captured), want.onClient);
  EXPECT_EQ(stillAccount(now, captured), want.account);
}

TEST_F(AccountSessionIdentityTest, TheSameAccountAcceptsItsOwnScope) {
  AccountState account = signedIn();
  const SignedInScope captured = signedInScope(account);
  EXPECT_EQ(captured.clientSerial, account.api->serial());
  EXPECT_EQ(captured.lifetime, account.api->native().lifetimeIdentity());
  expectVerdicts(account, captured, {true, true, true, true, true, true});
  EXPECT_TRUE(isAccountClient(account, account.api));
}

TEST_F(AccountSessionIdentityTest, AReplyFromAnotherClientIsRefused) {
  AccountState account = signedIn();
  const SignedInScope captured = signedInScope(account);
  // Keeps the replaced client alive, so that it can still be offered to isAccountClient below.
  const std::shared_ptr<APIClient> earlier = account.api;
  // A new sign-in of the same user into the same workspace: a new client.
  account.api = client();
  expectVerdicts(account, captured, {false, false, false, false, false, true});
  EXPECT_FALSE(isAccountClient(account, earlier));
}

TEST_F(AccountSessionIdentityTest, AReplyFromAnEndedSessionOfTheSameClientIsRefused) {
  AccountState account = signedIn();
  const SignedInScope captured = signedInScope(account);
  account.api->close();
  // The next row means something only if close() changed the lifetime, so the test stops here
  // otherwise.
  ASSERT_NE(account.api->native().lifetimeIdentity(), captured.lifetime);
  // Only the comparisons that leave the lifetime out on purpose still hold.
  expectVerdicts(account, captured, {false, true, true, false, true, true});
}

TEST_F(AccountSessionIdentityTest, AReplyForAnotherWorkspaceOrUserIsRefused) {
  {
    SCOPED_TRACE("another workspace");
    AccountState account = signedIn();
    const SignedInScope captured = signedInScope(account);
    account.workspace = "9b2c0f36-1d7e-4f0b-9a54-3e1f0c2d4b6a";
    expectVerdicts(account, captured, {false, false, false, true, true, false});
  }
  {
    SCOPED_TRACE("another user");
    AccountState account = signedIn();
    const SignedInScope captured = signedInScope(account);
    account.userID = "5d41402a-bc4b-4a76-b971-9d911017c592";
    // stillInWorkspace holds because it compares the client and the workspace but not the user;
    // stillSignedInAs needs all three.
    expectVerdicts(account, captured, {false, false, true, true, true, false});
    EXPECT_FALSE(isAccountUser(account, kSignedInUser));
  }
}

TEST_F(AccountSessionIdentityTest, WithoutAClientNothingThatComparesTheClientHolds) {
  AccountState account = signedIn();
  const SignedInScope captured = signedInScope(account);
  account.api.reset();
  expectVerdicts(account, captured, {false, false, false, false, false, true});
  // Both sides are null here, and two equal null pointers must still not count as a match.
  EXPECT_FALSE(isAccountClient(account, nullptr));

  // Work started while signed out never matches a client that comes later.
  const SignedInScope signedOut = signedInScope(account);
  EXPECT_EQ(signedOut.clientSerial, 0u);
  account.api = client();
  expectVerdicts(account, signedOut, {false, false, false, false, false, true});
}

// An environment keeps one session view for the run and checks work
// against it long after: the view must follow the account, not keep what it
// saw when it was made.
TEST_F(AccountSessionIdentityTest, ASessionViewKeptForTheRunSeesTheAccountAsItIsNow) {
  AccountState account = signedIn();
  const AccountSession kept(account);
  const SignedInScope captured = signedInScope(kept);
  expectVerdicts(account, captured, {true, true, true, true, true, true});

  account.api = client();
  account.userID = "5d41402a-bc4b-4a76-b971-9d911017c592";
  account.workspace = "9b2c0f36-1d7e-4f0b-9a54-3e1f0c2d4b6a";
  EXPECT_EQ(kept.client(), account.api);
  EXPECT_EQ(kept.userID(), account.userID);
  EXPECT_EQ(kept.workspace(), account.workspace);
  EXPECT_FALSE(stillIn(kept, captured));
  EXPECT_FALSE(stillAccount(kept, captured));
  // A scope captured after the changes matches through the old view, so the refusals above come
  // from the old scope, not from a stale view.
  EXPECT_TRUE(stillIn(kept, signedInScope(account)));
  EXPECT_TRUE(isAccountClient(kept, account.api));

  account.api.reset();
  EXPECT_EQ(kept.client(), nullptr);
}

}  // namespace
}  // namespace norvale
