/*
 * Drives the arbiter with fake operations whose progress the tests control by hand. submit spawns
 * call, which awaits perform and turns the result or exception into a string in outcomes; the work
 * itself notes its name in started and then suspends until succeed or fail settles it. Nothing
 * moves until the manual executor is run, so each test can change an operation's flags between
 * submitting it and letting the arbiter look at it.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/folders/rules/FolderOperationArbiter.h"

namespace norvale {
namespace folder_operation_arbiter_test {

using json = nlohmann::json;
using Priority = FolderOperationArbiter::Priority;

// Operations whose work the test finishes by name, and callers whose
// outcome it reads by name.
class ArbiterTest : public ::testing::Test {
 protected:
  // One instance is shared by the test, the calling task and the predicates, so a flag changed
  // here is what the arbiter reads at its next look. finish stays empty until the work has
  // started.
  struct Operation {
    bool current = true;
    bool ready = true;
    bool currentAsked = false;
    std::optional<Completion<json>> finish;
  };

  // Submits `name` from a task of its own; its outcome lands in `outcomes`.
  void submit(const std::string& name, Priority priority) {
    auto& operation = operations[name];
    // A reused name gets a fresh operation, current and ready again.
    operation = std::make_shared<Operation>();
    callers.spawn(call(name, priority, operation));
  }

  Task<void> call(std::string name, Priority priority, std::shared_ptr<Operation> operation) {
    try {
      json value = co_await arbiter.perform(
          priority,
          [operation] {
            // Recorded so that a test can prove the predicate was not consulted at all.
            operation->currentAsked = true;
            return operation->current;
          },
          [operation] { return operation->ready; },
          [this, name, operation]() -> Task<json> {
            started.push_back(name);
            co_return co_await CompletionAwaiter<json>(
                [operation](Completion<json> completion, const TaskContext&) {
                  // Keeping the completion is what holds the work open, and with it the arbiter's
                  // single slot.
                  operation->finish.emplace(std::move(completion));
                  return std::function<void()>();
                });
          });
      outcomes[name] = value.value("result", "?");
    } catch (const FolderOperationFailure& failure) {
      // The failure's code is stored, so tests compare with RETIRED or QUEUE_FULL.
      outcomes[name] = std::string(failure.code());
    } catch (const CancellationError&) {
      outcomes[name] = "CANCELLED";
    } catch (const std::runtime_error& error) {
      outcomes[name] = error.what();
    }
  }

  // Needs an operation whose work has started, because finish is dereferenced. Running the
  // executor afterwards lets the outcome arrive and the next job start before this returns.
  void succeed(const std::string& name) {
    operations.at(name)->finish->resolve(json{{"result", "ok " + name}});
    executor.runUntilIdle();
  }
  void fail(const std::string& name) {
    operations.at(name)->finish->reject(std::make_exception_ptr(std::runtime_error("boom")));
    executor.runUntilIdle();
  }

  // Declared first because the arbiter and the callers' scope are built on it; members are
  // destroyed in reverse, so it outlives both.
  ManualExecutor executor;
  FolderOperationArbiter arbiter{executor};
  TaskScope callers{executor};
  std::map<std::string, std::shared_ptr<Operation>> operations;
  std::map<std::string, std::string> outcomes;
  std::vector<std::string> started;
};

TEST_F(ArbiterTest, WritesThenAskedReadsThenBackgroundReadsFirstInFirstOutWithin) {
  // A background read takes the free slot at once, and later writes do not interrupt it.
  submit("first", Priority::background);
  executor.runUntilIdle();
  ASSERT_EQ(started, std::vector<std::string>{"first"});
  EXPECT_TRUE(arbiter.hasInFlight());
  for (const auto& [name, priority] :
       std::vector<std::pair<std::string, Priority>>{{"background", Priority::background},
                                                     {"write1", Priority::mutation},
                                                     {"read", Priority::explicitRead},
                                                     {"write2", Priority::mutation}})
    submit(name, priority);
  executor.runUntilIdle();
  // One at a time: nothing else starts while the first runs.
  EXPECT_EQ(started.size(), 1u);
  // Submitted as background, write1, read, write2, they must run as write1, write2, read,
  // background. Each succeed frees the slot and starts the next, which is why started.back() is
  // the expected name at the top of each round.
  for (const char* name : {"first", "write1", "write2", "read", "background"}) {
    ASSERT_EQ(started.back(), name);
    succeed(name);
    EXPECT_EQ(outcomes[name], std::string("ok ") + name);
  }
  EXPECT_FALSE(arbiter.hasInFlight());
}

TEST_F(ArbiterTest, AJobNotReadyWaitsWithoutBlockingAndStartsOnlyWhenWoken) {
  submit("running", Priority::mutation);
  executor.runUntilIdle();
  submit("blocked", Priority::mutation);
  // The flag can still be changed here, as ready is not asked while another job holds the slot.
  operations["blocked"]->ready = false;
  submit("later", Priority::explicitRead);
  executor.runUntilIdle();
  // The pump that follows passes over the blocked write, although it has the higher priority, and
  // takes the ready read.
  succeed("running");
  EXPECT_EQ(started.back(), "later");
  // Now only the blocked job waits and the slot is free, so nothing will pump by itself.
  succeed("later");
  EXPECT_EQ(started.back(), "later");
  operations["blocked"]->ready = true;
  executor.runUntilIdle();
  EXPECT_EQ(started.back(), "later") << "a ready change alone starts nothing";
  arbiter.wake();
  executor.runUntilIdle();
  EXPECT_EQ(started.back(), "blocked");
  succeed("blocked");
  EXPECT_EQ(outcomes["blocked"], "ok blocked");
}

TEST_F(ArbiterTest, ContextsThatGoAwayRetireTheirJobsAtTheNextIdlePump) {
  submit("running", Priority::mutation);
  executor.runUntilIdle();
  submit("waiting", Priority::mutation);
  executor.runUntilIdle();
  operations["waiting"]->current = false;
  // This pump ends at once because the slot is taken; the waiting job's predicate is not even
  // asked.
  arbiter.wake();
  executor.runUntilIdle();
  // While a job runs, the waiting ones are neither started nor retired.
  EXPECT_FALSE(outcomes.contains("waiting"));
  EXPECT_EQ(arbiter.queuedCountForTesting(), 1u);
  // Ending the running job pumps with a free slot, and that is where the waiting job is dropped
  // without its work being started.
  succeed("running");
  EXPECT_EQ(outcomes["waiting"], "RETIRED");
  EXPECT_EQ(started, std::vector<std::string>{"running"});

  // Gone while its work runs: retired although the work succeeded; a failing
  // work's error is passed through unchanged.
  submit("succeeds", Priority::mutation);
  executor.runUntilIdle();
  // Changed after the work began, so only the check made once the work has ended can notice it.
  operations["succeeds"]->current = false;
  succeed("succeeds");
  EXPECT_EQ(outcomes["succeeds"], "RETIRED");
  submit("fails", Priority::mutation);
  executor.runUntilIdle();
  operations["fails"]->current = false;
  fail("fails");
  EXPECT_EQ(outcomes["fails"], "boom");
  EXPECT_FALSE(arbiter.hasInFlight());
}

TEST_F(ArbiterTest, ANonCurrentSubmissionAndA129thWaitingJobFailAtOnce) {
  submit("running", Priority::mutation);
  executor.runUntilIdle();
  // With one job running, 127 wait. The limit is tested before a job is added: a size of 127 lets
  // the 128th in, and a size of 128 refuses the next.
  for (int i = 0; i < 127; ++i) submit("w" + std::to_string(i), Priority::explicitRead);
  executor.runUntilIdle();
  EXPECT_EQ(arbiter.queuedCountForTesting(), 127u);
  submit("the128th", Priority::explicitRead);
  executor.runUntilIdle();
  EXPECT_FALSE(outcomes.contains("the128th"));
  EXPECT_EQ(arbiter.queuedCountForTesting(), 128u);
  // A write is refused too, since priority orders the queue but does not push out a waiting read.
  submit("full", Priority::mutation);
  executor.runUntilIdle();
  EXPECT_EQ(outcomes["full"], "QUEUE_FULL");
  EXPECT_EQ(arbiter.queuedCountForTesting(), 128u);

  // retireQueued fails every waiting job; the running one goes on and new
  // jobs are taken at once.
  arbiter.retireQueued();
  executor.runUntilIdle();
  EXPECT_EQ(arbiter.queuedCountForTesting(), 0u);
  EXPECT_EQ(outcomes["w0"], "RETIRED");
  EXPECT_EQ(outcomes["the128th"], "RETIRED");
  EXPECT_TRUE(arbiter.hasInFlight());
  // It is queued behind the running job, which retireQueued left in its slot, and starts when that
  // job succeeds.
  submit("after", Priority::mutation);
  executor.runUntilIdle();
  succeed("running");
  EXPECT_EQ(outcomes["running"], "ok running");
  EXPECT_EQ(started.back(), "after");

  // Not current when submitted: refused, never queued.
  auto gone = std::make_shared<Operation>();
  // Built by hand because submit would replace it with an operation that is current.
  gone->current = false;
  operations["gone"] = gone;
  callers.spawn(call("gone", Priority::mutation, gone));
  executor.runUntilIdle();
  EXPECT_EQ(outcomes["gone"], "RETIRED");
  EXPECT_EQ(arbiter.queuedCountForTesting(), 0u);
}

TEST_F(ArbiterTest, AnAlreadyCancelledCallerFailsWithoutBeingAskedOrQueued) {
  auto operation = std::make_shared<Operation>();
  operations["cancelled"] = operation;
  TaskHandle handle = callers.spawn(call("cancelled", Priority::mutation, operation));
  // Cancelled before the executor runs, so perform's first check already finds the cancellation.
  handle.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcomes["cancelled"], "CANCELLED");
  EXPECT_FALSE(operation->currentAsked);
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(arbiter.hasInFlight());
}

TEST(FolderOperationArbiterPriority, RawValues) {
  EXPECT_EQ(FolderOperationArbiter::priorityFromRawValue(0), Priority::background);
  EXPECT_EQ(FolderOperationArbiter::priorityFromRawValue(1), Priority::explicitRead);
  EXPECT_EQ(FolderOperationArbiter::priorityFromRawValue(2), Priority::mutation);
  // Values just outside the range at either end give no priority instead of being clamped to the
  // nearest one.
  EXPECT_EQ(FolderOperationArbiter::priorityFromRawValue(3), std::nullopt);
  EXPECT_EQ(FolderOperationArbiter::priorityFromRawValue(-1), std::nullopt);
}

}  // namespace folder_operation_arbiter_test
}  // namespace norvale
