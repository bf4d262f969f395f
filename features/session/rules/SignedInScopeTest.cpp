/*
 * Checks equality and the named comparisons of SignedInScope against a table of changes. Each row
 * alters a fresh copy of the starting scope and lists the answer expected from six comparisons, so
 * one that begins or stops looking at a field fails under that row's name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "features/session/rules/SignedInScope.h"

namespace norvale {
namespace {

// The parse result is dereferenced unchecked, so the literal must stay a valid UUID.
SignedInScope started() {
  return {7, NativeSessionLifetime{*crypto::UUID::parse("11111111-1111-4111-8111-111111111111"), 3},
          "7c9e6679-7425-40de-944b-e07fc1f90ae7", "0f8fad5b-d9cb-469f-a165-70867728950e"};
}

// A reply comes back in `now`, made from the scope the work started in by
// one change. Each comparison must refuse exactly the changes it covers.
struct Case {
  const char* change;
  std::function<void(SignedInScope&)> make;
  // Rows fill these by position: ==, sameSignIn, sameSession, sameClientAndWorkspace, sameAccount,
  // sameClient.
  bool whole;
  bool signIn;
  bool session;
  bool clientAndWorkspace;
  bool account;
  bool client;
};

TEST(SignedInScope, EachComparisonRefusesExactlyTheChangesItCovers) {
  const Case cases[] = {
      {"nothing", [](SignedInScope&) {}, true, true, true, true, true, true},
      {"another client", [](SignedInScope& s) { s.clientSerial = 8; }, false, false, false, false,
       true, false},
      {"the session ended (new generation)", [](SignedInScope& s) { ++s.lifetime->generation; },
       false, true, false, true, true, true},
      {"another session owner",
       [](SignedInScope& s) {
         s.lifetime->owner = *crypto::UUID::parse("22222222-2222-4222-8222-222222222222");
       },
       false, true, false, true, true, true},
      {"another workspace",
       [](SignedInScope& s) { s.workspace = "9b2c0f36-1d7e-4f0b-9a54-3e1f0c2d4b6a"; }, false, false,
       true, false, false, true},
      {"another user", [](SignedInScope& s) { s.user = "5d41402a-bc4b-4a76-b971-9d911017c592"; },
       false, false, true, true, false, true},
      {"signed out (no client)",
       [](SignedInScope& s) {
         // Workspace and user stay as they were, so sameAccount alone still holds; serial 0
         // differs from 7 and fails the rest.
         s.clientSerial = 0;
         s.lifetime.reset();
       },
       false, false, false, false, true, false},
  };
  const SignedInScope before = started();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Built anew for each row, so one row's change cannot reach the next.
    SignedInScope now = started();
    c.make(now);
    EXPECT_EQ(now == before, c.whole);
    EXPECT_EQ(now.sameSignIn(before), c.signIn);
    EXPECT_EQ(now.sameSession(before), c.session);
    EXPECT_EQ(now.sameClientAndWorkspace(before), c.clientAndWorkspace);
    EXPECT_EQ(now.sameAccount(before), c.account);
    EXPECT_EQ(now.sameClient(before), c.client);
  }
}

}  // namespace
}  // namespace norvale
