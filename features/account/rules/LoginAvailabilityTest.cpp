/*
 * Checks both login flags against a table of application states. Each row starts from
 * production(), a state in which login is possible, and changes one or two inputs, so a wrong flag
 * points at the input that was changed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/account/rules/LoginAvailability.h"

namespace norvale {
namespace {

using Phase = NativeStartupCoordinator::Phase;

// Leaves session empty, which stands for no client and still permits login. personalDiscovery
// stays false, so canLogin depends on workspaceIsUUID here.
LoginAvailabilityInputs production() {
  LoginAvailabilityInputs inputs;
  inputs.startup = Phase::ready;
  inputs.productionOrigin = true;
  inputs.launchConfiguration = true;
  inputs.workspaceIsUUID = true;
  return inputs;
}

TEST(LoginAvailability, Flags) {
  struct Case {
    const char* name;
    LoginAvailabilityInputs inputs;
    bool canLogin;
    bool canRetryLogout;
  };
  // Edits a fresh copy on each call, so no row sees another row's change.
  const auto change = [](auto edit) {
    LoginAvailabilityInputs inputs = production();
    edit(inputs);
    return inputs;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"signed out, ready", production(), true, false},
           {"re-login", change([](auto& i) { i.session = SessionState::reloginRequired; }), true,
            false},
           {"active", change([](auto& i) { i.session = SessionState::active; }), false, false},
           {"storage failure", change([](auto& i) { i.session = SessionState::storageFailure; }),
            false, true},
           {"storage failure, sign-out in flight", change([](auto& i) {
              // The session alone would allow the retry, as the row above shows; the running
              // sign-out is what turns it off.
              i.session = SessionState::storageFailure;
              i.logoutInFlight = true;
            }),
            false, false},
           {"waiting", change([](auto& i) { i.startup = Phase::waiting; }), false, false},
           {"no coordinator", change([](auto& i) { i.startup.reset(); }), false, false},
           {"fixture", change([](auto& i) { i.fixtureMode = true; }), false, false},
           {"login sheet up", change([](auto& i) { i.loginPanel = true; }), false, false},
           {"workspace resolution", change([](auto& i) { i.workspaceClient = true; }), false,
            false},
           {"terminating", change([](auto& i) { i.terminating = true; }), false, false},
           {"no workspace, fixed route", change([](auto& i) { i.workspaceIsUUID = false; }), false,
            false},
           {"no workspace, personal discovery", change([](auto& i) {
              // Discovery makes up for the missing workspace, so canLogin stays true where the
              // fixed route gave false.
              i.workspaceIsUUID = false;
              i.personalDiscovery = true;
            }),
            true, false},
           {"no configuration", change([](auto& i) { i.launchConfiguration = false; }), false,
            false},
       }) {
    const nlohmann::json flags = LoginAvailability::compute(c.inputs);
    // Comparing the whole object also catches an extra or missing key.
    EXPECT_EQ(flags,
              (nlohmann::json{{"canLogin", c.canLogin}, {"canRetryLogout", c.canRetryLogout}}))
        << c.name;
  }
}

}  // namespace
}  // namespace norvale
