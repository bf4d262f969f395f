/*
 * Exercises the launch-at-login coordinator against a fake host whose answers are plain fixture
 * fields. A manual executor holds the spawned change until `runUntilIdle`, and the fake's `change`
 * then waits on `pending`, so a test can act before the change starts, while it is under way and
 * after it ends. `calls`, `opened` and `changes` record what reached the desktop and the screen.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "features/settings/rules/LaunchAtLoginCoordinator.h"

namespace norvale {
namespace launch_at_login_test {

using nlohmann::json;
using Coordinator = LaunchAtLoginCoordinator;
using State = LoginItemState;

class LaunchAtLogin : public ::testing::Test {
 protected:
  // Built in the body, once the fields below have their initial values, because the host and
  // `onChange` refer to this fixture.
  LaunchAtLogin() { coordinator = make(); }

  // Plays the desktop and the screen on the fixture's state; a change waits
  // until the test answers it.
  class FakeHost final : public LaunchAtLoginHost {
   public:
    explicit FakeHost(LaunchAtLogin& test) : t_(test) {}

    State read() override { return t_.state; }
    Task<void> change(bool enabled) override {
      t_.calls.push_back(enabled);
      // Bound to the fixture itself, so the lambdas in the coroutine need not capture the host.
      LaunchAtLogin& t = t_;
      co_await CompletionAwaiter<void>([&t](Completion<void> completion,
                                            const TaskContext&) -> std::function<void()> {
        t.pending.emplace(completion);
        // Runs on cancellation: it rejects the completion, which ends the wait and makes
        // `isCompleted` true for the test to see.
        return [completion] { completion.reject(std::make_exception_ptr(CancellationError())); };
      });
    }
    void openSettings() override { t_.opened += 1; }
    bool canRegister() override { return t_.canRegister; }
    bool canAct() override { return t_.canAct; }

   private:
    LaunchAtLogin& t_;
  };

  std::unique_ptr<Coordinator> make() {
    auto made = std::make_unique<Coordinator>(executor, std::make_unique<FakeHost>(*this));
    made->onChange = [this] { changes += 1; };
    return made;
  }
  // Takes `canRegister` from the fixture at the time of the call, so a case must set that field
  // before comparing.
  json shown(State s, const std::string& message, bool loaded = true) {
    return {{"loaded", loaded},
            {"loading", false},
            {"status", std::string(loginItemStateText(s))},
            {"message", message},
            {"canRegister", canRegister}};
  }

  ManualExecutor executor;
  State state = State::notRegistered;
  bool canRegister = true;
  bool canAct = true;
  std::vector<bool> calls;
  std::optional<Completion<void>> pending;
  int opened = 0;
  int changes = 0;
  // Declared last, so it is destroyed first, while the executor and the fields its host refers to
  // still exist.
  std::unique_ptr<Coordinator> coordinator;
};

TEST_F(LaunchAtLogin, RefreshShowsEachStateWithItsDefaultMessage) {
  struct Case {
    State state;
    bool canRegister;
    const char* message;
  };
  const std::vector<Case> cases{
      {State::notRegistered, true, ""},
      {State::enabled, true, ""},
      {State::requiresApproval, true, Coordinator::approvalMessage},
      {State::notFound, true, ""},
      {State::notFound, false, Coordinator::cannotMessage},
      {State::unavailable, true, Coordinator::cannotMessage},
  };
  // The cases share one coordinator, so each refresh must also replace the message left by the
  // case before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(loginItemStateText(c.state)) + (c.canRegister ? "" : " barred"));
    state = c.state;
    canRegister = c.canRegister;
    // No executor run is needed: a refresh reads and publishes before it returns.
    coordinator->refresh();
    EXPECT_EQ(coordinator->snapshot(), shown(c.state, c.message));
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(LaunchAtLogin, SwitchesThatNeedNoDesktopCall) {
  struct Case {
    const char* name;
    State state;
    bool enable;
    bool canRegister;
    const char* message;
  };
  const std::vector<Case> cases{
      {"on while awaiting approval", State::requiresApproval, true, true,
       Coordinator::approvalMessage},
      {"on while enabled", State::enabled, true, true, ""},
      {"off while not registered", State::notRegistered, false, true, ""},
      {"off while not found", State::notFound, false, true, Coordinator::cannotMessage},
      {"either way while unavailable", State::unavailable, true, true, Coordinator::cannotMessage},
      {"on without durable settings", State::notRegistered, true, false,
       Coordinator::noDurableSettingsMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = c.state;
    canRegister = c.canRegister;
    coordinator->set(c.enable);
    // Gives a wrongly spawned change the chance to run, without which the empty `calls` below
    // would prove nothing.
    executor.runUntilIdle();
    EXPECT_EQ(coordinator->snapshot(), shown(c.state, c.message));
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(LaunchAtLogin, AChangeShowsTheStateReadAfterwards) {
  coordinator->set(true);
  EXPECT_EQ(coordinator->snapshot()["loading"], true);
  executor.runUntilIdle();
  ASSERT_EQ(calls, std::vector<bool>{true});
  // Both calls arrive while `busy_` is set, so neither reaches the host and `calls` stays at one
  // entry.
  coordinator->set(false);
  coordinator->refresh();
  executor.runUntilIdle();
  EXPECT_EQ(calls.size(), 1u) << "ignored while the first change runs";
  // Changed before the answer, since the coordinator reads the state again once the change
  // completes.
  state = State::enabled;
  pending->resolve();
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot(), shown(State::enabled, ""));
  coordinator->set(false);
  executor.runUntilIdle();
  // The second change, switching off, fails while `state` stays enabled, so the snapshot pairs
  // ENABLED with the unconfirmed sentence.
  pending->reject(std::make_exception_ptr(std::runtime_error("refused")));
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot(), shown(State::enabled, Coordinator::notConfirmedMessage))
      << "the state after the attempt, not the one asked for";
}

TEST_F(LaunchAtLogin, RegistrationBarredWhileWaitingIsNotAttempted) {
  coordinator->set(true);
  // The task is spawned but has not run yet; it meets the barred registration at its own check,
  // past the one in `set`.
  canRegister = false;
  executor.runUntilIdle();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(coordinator->snapshot(),
            shown(State::notRegistered, Coordinator::noDurableSettingsMessage));
}

TEST_F(LaunchAtLogin, CloseDuringAChangeDropsItsResult) {
  coordinator->set(true);
  executor.runUntilIdle();
  // Forgets the notification for the loading state, so the count below covers only the close.
  changes = 0;
  coordinator->close();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(coordinator->snapshot(), Coordinator::empty());
  EXPECT_TRUE(pending->isCompleted()) << "the desktop call was cancelled";
  // Lets the cancelled task finish; neither it nor the later refresh may add to the single change
  // counted above.
  executor.runUntilIdle();
  coordinator->refresh();
  EXPECT_EQ(coordinator->snapshot(), Coordinator::empty());
  EXPECT_EQ(changes, 1);
}

TEST_F(LaunchAtLogin, ARefreshFromInsideOnChangeIsIgnored) {
  int reads = 0;
  coordinator->onChange = [&] {
    reads += 1;
    // Had the nested refresh been let through, the status would read ENABLED and `onChange` would
    // have run again.
    state = State::enabled;
    coordinator->refresh();
  };
  coordinator->refresh();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(coordinator->snapshot()["status"], "NOT_REGISTERED");
}

TEST_F(LaunchAtLogin, TheDesktopPlaceOpensOnlyWhenTheEntryCanExist) {
  coordinator->showSystemSettings();
  state = State::unavailable;
  coordinator->showSystemSettings();
  EXPECT_EQ(opened, 1);
  // Even with an entry that exists, a host that can no longer act gets no call to open the
  // settings, and the coordinator closes.
  canAct = false;
  state = State::enabled;
  coordinator->showSystemSettings();
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(coordinator->closed());
}

TEST(LoginItemStateText, RoundTripsAndRefusesOtherTexts) {
  for (State s : {State::notRegistered, State::enabled, State::requiresApproval, State::notFound,
                  State::unavailable})
    EXPECT_EQ(loginItemStateFromText(loginItemStateText(s)), s);
  // The texts are upper case, as in NOT_REGISTERED, and matching is case-sensitive.
  EXPECT_EQ(loginItemStateFromText("enabled"), std::nullopt);
}

}  // namespace launch_at_login_test
}  // namespace norvale
