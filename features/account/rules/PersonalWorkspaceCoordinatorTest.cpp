/*
 * Drives the coordinator through a scripted service and a hand-run executor, so a test decides
 * when a fetch advances and can change the stage in between. The fake host writes what it is told
 * into the fixture, where the tests compare the counts and ids with the coordinator's own state. A
 * normal run gives two change reports, one from retry() and one when the reply settles, followed
 * by the resolved id.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/account/access/ScriptedCallForTesting.h"
#include "features/account/rules/PersonalWorkspaceCoordinator.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kActor[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kWorkspace[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A reply that parses to ready. The extra braces around the entry make the list an array holding
// one object.
json activeReply() {
  return {{"user_id", kActor},
          {"pilot_status", "ACTIVE"},
          {"workspaces",
           {{{"id", kWorkspace}, {"kind", "PERSONAL"}, {"role", "OWNER"}, {"version", 1}}}}};
}

class PersonalWorkspaceCoordinatorTest : public ::testing::Test {
 protected:
  // Counts the coordinator's reports; optionally ends the stage once a reply
  // settled it.
  class FakeHost final : public PersonalWorkspaceHost {
   public:
    explicit FakeHost(PersonalWorkspaceCoordinatorTest& test) : test_(test) {}

    bool workspaceStageCurrent() const override { return test_.canAct; }
    void workspaceChanged() override {
      ++test_.changes;
      // The report from retry() comes while busy and is passed over; the one after the reply finds
      // busy false and ends the stage before fetch() can announce the id.
      if (test_.stageEndsWhenSettled && !test_.coordinator.busy()) test_.canAct = false;
    }
    void workspaceResolved(const std::string& id) override { test_.resolved.push_back(id); }

   private:
    PersonalWorkspaceCoordinatorTest& test_;
  };

  ManualExecutor executor;
  ScriptedCallForTesting service;
  bool canAct = true;
  bool stageEndsWhenSettled = false;
  int changes = 0;
  std::vector<std::string> resolved;
  // Declared last, so it is built after the executor, service and counters it refers to and
  // destroyed before them.
  PersonalWorkspaceCoordinator coordinator{
      executor, kActor, [this] { return service.call("/v1/users/me/workspaces", "GET", {}, {}); },
      std::make_unique<FakeHost>(*this)};
};

TEST_F(PersonalWorkspaceCoordinatorTest, ResolvesOnceAndThenRefusesRetries) {
  EXPECT_EQ(coordinator.message(), "保存先を確認します。");
  service.reply(activeReply());
  coordinator.retry();
  // The executor has not run yet: retry() itself sets the flag and the message and makes the first
  // report.
  EXPECT_TRUE(coordinator.busy());
  EXPECT_EQ(coordinator.message(), "本人用の保存先を確認しています…");
  EXPECT_EQ(changes, 1);
  coordinator.retry();  // busy: nothing
  executor.runUntilIdle();
  EXPECT_FALSE(coordinator.busy());
  EXPECT_EQ(coordinator.message(), "");
  EXPECT_EQ(coordinator.resolvedWorkspace(), kWorkspace);
  EXPECT_EQ(resolved, std::vector<std::string>{kWorkspace});
  EXPECT_EQ(changes, 2);
  coordinator.retry();  // resolved: nothing
  executor.runUntilIdle();
  // Three calls to retry() led to one request, as the second met busy and the third a resolved id.
  EXPECT_EQ(service.requests.size(), 1u);
}

TEST_F(PersonalWorkspaceCoordinatorTest, FailureTextsAndOutcomeMessages) {
  // A failure clears busy and leaves no resolved id, so each retry() below starts a new fetch on
  // the same coordinator.
  service.fail(std::make_exception_ptr(HTTPFailure(401)));
  coordinator.retry();
  executor.runUntilIdle();
  EXPECT_EQ(coordinator.message(),
            "ログイン状態を確認できません。ログアウトして、もう一度ログインしてください。");
  EXPECT_FALSE(coordinator.outcome());

  // A status other than 401 and an error that is no HTTP failure share one text.
  for (auto error : {std::make_exception_ptr(HTTPFailure(403)),
                     std::make_exception_ptr(std::runtime_error("offline"))}) {
    service.fail(error);
    coordinator.retry();
    executor.runUntilIdle();
    EXPECT_EQ(coordinator.message(),
              "保存先を確認できませんでした。接続を確認して再試行してください。");
  }
  // An invalid reply reads as a failed fetch.
  json other = activeReply();
  // A well-formed id that is not the actor's, so the comparison with the actor rejects it and not
  // the UUID check.
  other["user_id"] = kWorkspace;
  service.reply(other);
  coordinator.retry();
  executor.runUntilIdle();
  EXPECT_EQ(coordinator.message(),
            "保存先を確認できませんでした。接続を確認して再試行してください。");

  service.reply({{"user_id", kActor}, {"pilot_status", "NONE"}, {"workspaces", json::array()}});
  coordinator.retry();
  executor.runUntilIdle();
  EXPECT_EQ(coordinator.message(),
            "試用への承認が必要です。管理者に確認後、保存先を再確認してください。");
  // Unlike the failures above, a valid reply without a usable workspace stores an outcome.
  ASSERT_TRUE(coordinator.outcome());
  EXPECT_EQ(coordinator.outcome()->kind, PersonalWorkspaceResolution::Kind::admissionRequired);
  EXPECT_TRUE(resolved.empty());
}

TEST_F(PersonalWorkspaceCoordinatorTest, NothingStartsWhenTheStageCannotAct) {
  canAct = false;
  coordinator.retry();
  executor.runUntilIdle();
  EXPECT_TRUE(service.requests.empty());
  EXPECT_EQ(changes, 0);
}

TEST_F(PersonalWorkspaceCoordinatorTest, AStaleReplyChangesNothing) {
  // The stage stops being current while the fetch is out.
  service.hold();
  coordinator.retry();
  executor.runUntilIdle();
  // The request is already out, so it is the check after the await that drops the reply.
  canAct = false;
  service.release(activeReply());
  executor.runUntilIdle();
  // fetch() returns before it clears busy, and the single change is the one retry() reported.
  EXPECT_TRUE(coordinator.busy());
  EXPECT_FALSE(coordinator.resolvedWorkspace());
  EXPECT_TRUE(resolved.empty());
  EXPECT_EQ(changes, 1);
}

TEST_F(PersonalWorkspaceCoordinatorTest, TheStageEndingBetweenReplyAndResolutionSkipsIt) {
  stageEndsWhenSettled = true;
  service.reply(activeReply());
  coordinator.retry();
  executor.runUntilIdle();
  // The id was stored before the host ended the stage; the check after changed() then holds back
  // workspaceResolved().
  EXPECT_EQ(coordinator.resolvedWorkspace(), kWorkspace);
  EXPECT_TRUE(resolved.empty());
}

TEST_F(PersonalWorkspaceCoordinatorTest, CloseIsFinalAndSilent) {
  service.hold();
  coordinator.retry();
  executor.runUntilIdle();
  coordinator.close();
  EXPECT_FALSE(coordinator.busy());
  EXPECT_TRUE(coordinator.closed());
  // Gives the cancelled fetch a chance to run; the change count must stay at the one from retry().
  executor.runUntilIdle();
  coordinator.retry();
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.size(), 1u);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(resolved.empty());
}

}  // namespace
}  // namespace norvale
