/*
 * Drives the dispatcher on a ManualExecutor, where time and progress move only when a test says
 * so. Most tests hold the opening at a gate inside the scripted factory, send more requests
 * meanwhile, then answer or fail the load and look at the recorded outcomes. The load and open
 * counters show how many openings really ran. One test uses a factory that throws instead, to
 * check how refusals turn into replies.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "features/local-backend/link/LocalBackendAgentFactory.h"
#include "features/local-backend/link/LocalBackendPreintentFailure.h"
#include "features/local-backend/link/LocalBackendServiceAdmissionFailure.h"
#include "features/local-backend/link/LocalBackendServiceDispatcher.h"
#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"
#include "features/local-backend/supervisor/LocalBackendSupervisor.h"
#include "features/local-backend/supervisor/LocalBackendSupervisorForTesting.h"

namespace norvale {
namespace dispatcher_test {

using namespace std::chrono_literals;
using Action = LocalBackendRequest::Action;
using Budget = LocalBackendAdmissionBudgetFailure;

// Loads wait for the test; supervisors open over a scripted journal.
class ScriptedFactory final : public LocalBackendAgentFactory {
 public:
  explicit ScriptedFactory(Executor& executor) : executor_(executor) {}
  // An unanswered load keeps the opening pending, and with it each request that waits for it.
  StepGateForTesting<LocalBackendVerifiedInstallation> loads;
  std::shared_ptr<ScriptedJournalForTesting> journal =
      std::make_shared<ScriptedJournalForTesting>();
  std::shared_ptr<ScriptedDriverForTesting> driver = std::make_shared<ScriptedDriverForTesting>();
  int loadCalls = 0;
  int openCalls = 0;

  Task<LocalBackendVerifiedInstallation> loadInstallation(
      const LocalBackendAdmissionContext&) override {
    // Counted before the wait, so a test can see that a load has begun while it is still
    // unanswered.
    ++loadCalls;
    co_return co_await loads.next();
  }
  Task<std::shared_ptr<LocalBackendSupervisor>> openSupervisor(
      const LocalBackendVerifiedInstallation& installation,
      const LocalBackendAdmissionContext& admission) override {
    ++openCalls;
    co_return std::shared_ptr<LocalBackendSupervisor>(
        co_await LocalBackendSupervisor::open(executor_, installation, journal, driver, admission));
  }

 private:
  Executor& executor_;
};

// What became of one request: done stays false while it waits, and afterwards either reply or
// error is set.
struct Outcome {
  std::optional<LocalBackendReply> reply;
  std::exception_ptr error;
  bool done = false;
  // Finds the kind by rethrowing the stored exception and catching it by type. No error, or an
  // error of another type, gives nullopt, so a comparison with an expected kind then fails.
  template <class Failure>
  std::optional<typename Failure::Kind> failure() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const Failure& f) {
      return f.kind();
    } catch (...) {
    }
    return std::nullopt;
  }
};

// The members depend on their order: the executor comes first because the clock, factory,
// dispatcher and scope are built on it, and requests comes last so it is destroyed before the
// dispatcher its tasks refer to.
class Fixture {
 public:
  ManualExecutor executor;
  SteppedClockForTesting stepped{executor};
  LocalBackendSupervisorClock clock = stepped.clock();
  std::shared_ptr<ScriptedFactory> factory = std::make_shared<ScriptedFactory>(executor);
  LocalBackendServiceDispatcher dispatcher{executor, factory};
  TaskScope requests{executor};

  // Each call makes a new random request id, so requests built here are not duplicates of one
  // another.
  LocalBackendRequest status(const char* installation = kInstallationIDForTesting) {
    return LocalBackendRequest::make(crypto::UUID::random().lowercaseString(), installation,
                                     Action::status, std::nullopt, std::nullopt);
  }
  // Runs the executor until idle before returning, so a refusal is already recorded, while a
  // request held by the load gate comes back with done still false.
  std::shared_ptr<Outcome> send(LocalBackendRequest request,
                                std::optional<LocalBackendAdmissionContext> admission = {}) {
    auto outcome = std::make_shared<Outcome>();
    // Without a given admission the request counts as accepted now. Passing one lets a test reuse
    // an admission or send it late.
    if (!admission) admission = LocalBackendAdmissionContext::received(request, clock);
    // Dispatcher, request, admission and outcome are parameters, not captures, because the
    // coroutine outlives the lambda object. The shared outcome is held by both the task and the
    // test.
    requests.spawn([](LocalBackendServiceDispatcher& dispatcher, LocalBackendRequest request,
                      LocalBackendAdmissionContext admission,
                      std::shared_ptr<Outcome> outcome) -> Task<void> {
      try {
        outcome->reply = co_await dispatcher.handle(request, admission);
      } catch (...) {
        outcome->error = std::current_exception();
      }
      outcome->done = true;
    }(dispatcher, request, *admission, outcome));
    executor.runUntilIdle();
    return outcome;
  }
};

TEST(LocalBackendServiceDispatcher, RequestsShareOneOpeningAndOneSupervisor) {
  Fixture f;
  auto first = f.send(f.status());
  auto second = f.send(f.status());
  // The second request joined the waiting opening, so there is still one load, and the single
  // answer below completes both.
  EXPECT_EQ(f.factory->loadCalls, 1);
  f.factory->loads.answer(installationForTesting());
  f.executor.runUntilIdle();
  ASSERT_TRUE(first->done && second->done);
  EXPECT_EQ(f.factory->openCalls, 1);
  EXPECT_EQ(first->reply->asOperation()->snapshot.phase(), LocalBackendOperationPhase::idle);
  EXPECT_EQ(second->reply->asOperation()->snapshot.phase(), LocalBackendOperationPhase::idle);
  EXPECT_TRUE(f.dispatcher.hasOwnerForTesting());
  // Later requests go straight to the owner.
  ASSERT_TRUE(f.send(f.status())->done);
  EXPECT_EQ(f.factory->loadCalls, 1);
  // The owner is adopted by now, so this request skips the opening and fails in dispatch, where
  // its installation id differs from the owner's.
  EXPECT_EQ(
      f.send(f.status("22222222-2222-4222-8222-222222222222"))->failure<LocalBackendCoreFailure>(),
      LocalBackendCoreFailure::Kind::contextMismatch);
}

TEST(LocalBackendServiceDispatcher, EightInProgressAtMost) {
  Fixture f;
  std::vector<std::shared_ptr<Outcome>> outcomes;
  // The gate is never answered inside the loop, so all eight are still in progress when the ninth
  // arrives and is refused at once.
  for (int i = 0; i < 8; ++i) outcomes.push_back(f.send(f.status()));
  auto ninth = f.send(f.status());
  EXPECT_EQ(ninth->failure<Budget>(), Budget::Kind::capacity);
  f.factory->loads.answer(installationForTesting());
  f.executor.runUntilIdle();
  for (auto& outcome : outcomes) EXPECT_TRUE(outcome->reply.has_value());
}

TEST(LocalBackendServiceDispatcher, TheSameAdmissionTwiceAtOnceIsRefused) {
  Fixture f;
  const auto request = f.status();
  const auto admission = LocalBackendAdmissionContext::received(request, f.clock);
  auto first = f.send(request, admission);
  // The first is still waiting at the gate, so its id is in the pending set. With one entry there,
  // the refusal comes from the duplicate check and not from the limit of eight.
  auto second = f.send(request, admission);
  EXPECT_EQ(second->failure<Budget>(), Budget::Kind::capacity);
  f.factory->loads.answer(installationForTesting());
  f.executor.runUntilIdle();
  EXPECT_TRUE(first->reply.has_value());
}

TEST(LocalBackendServiceDispatcher, AFailedOpeningIsNotRetriedForRequestsAcceptedBeforeItEnded) {
  Fixture f;
  const auto waitingRequest = f.status();
  const auto waitingAdmission = LocalBackendAdmissionContext::received(waitingRequest, f.clock);
  // Timeline: the waiting request is accepted at 0 s, the opening starts at 1 s and fails at 2 s.
  // Since 2 is later than 0, the waiting request may not start another opening when it is finally
  // sent.
  f.executor.advance(1s);
  auto first = f.send(f.status());
  ASSERT_EQ(f.factory->loads.waiting(), 1u);
  f.executor.advance(1s);
  f.factory->loads.fail();
  f.executor.runUntilIdle();
  ASSERT_TRUE(first->done);
  EXPECT_TRUE(first->error);  // a plain failure of the factory passes through
  // Accepted before that opening ended: it does not start another one.
  auto late = f.send(waitingRequest, waitingAdmission);
  EXPECT_EQ(late->failure<Budget>(), Budget::Kind::expired);
  EXPECT_EQ(f.factory->loadCalls, 1);
}

// Throws whatever the test's refuse function throws, from inside the load, so openSupervisor must
// not be called. A refuse that returned normally would let the load succeed.
class RefusingFactory final : public LocalBackendAgentFactory {
 public:
  std::function<void()> refuse;
  int loadCalls = 0;
  Task<LocalBackendVerifiedInstallation> loadInstallation(
      const LocalBackendAdmissionContext&) override {
    ++loadCalls;
    refuse();
    co_return installationForTesting();
  }
  Task<std::shared_ptr<LocalBackendSupervisor>> openSupervisor(
      const LocalBackendVerifiedInstallation&, const LocalBackendAdmissionContext&) override {
    throw std::logic_error("not reached");
  }
};

TEST(LocalBackendServiceDispatcher, FactoryRefusalsBecomeAdmissionFailureReplies) {
  ManualExecutor executor;
  auto clock = LocalBackendSupervisorClock::uptimeOf(executor.clock());
  auto factory = std::make_shared<RefusingFactory>();
  LocalBackendServiceDispatcher dispatcher(executor, factory);
  const auto request =
      LocalBackendRequest::make("01234567-89ab-4cde-8f01-23456789abcd", kInstallationIDForTesting,
                                Action::status, std::nullopt, std::nullopt);
  // The load coroutine throws this, the shared opening passes it on, and handle turns it into a
  // descriptor reply.
  factory->refuse = [] {
    throw LocalBackendServiceAdmissionFailure(
        LocalBackendServiceAdmissionFailure::Kind::descriptorRequired);
  };
  auto reply = runTaskForTesting(
      executor, dispatcher.handle(request, LocalBackendAdmissionContext::received(request, clock)));
  EXPECT_EQ(reply, LocalBackendReply::descriptorAdmissionFailed(
                       request.requestID(), LocalBackendErrorCode::descriptorRequired));
  factory->refuse = [] {
    throw LocalBackendPreintentFailure(installationForTesting(),
                                       LocalBackendErrorCode::recoveryRequired);
  };
  // Puts the next acceptance 1 ms after the first opening settled, so the same request may open
  // again. Its id is free because the first handling has finished, and loadCalls ends at 2.
  executor.advance(std::chrono::milliseconds(1));
  reply = runTaskForTesting(
      executor, dispatcher.handle(request, LocalBackendAdmissionContext::received(request, clock)));
  // The rejection must name the installation carried by the failure, since no owner was ever
  // adopted to take it from.
  const auto* rejection = std::get_if<LocalBackendReply::JournalAdmissionFailed>(&reply.value());
  ASSERT_NE(rejection, nullptr);
  EXPECT_EQ(rejection->requestID(), request.requestID());
  EXPECT_EQ(rejection->installationID(), kInstallationIDForTesting);
  EXPECT_EQ(rejection->descriptorSHA256(), installationForTesting().descriptor().sha256());
  EXPECT_EQ(rejection->code(), LocalBackendErrorCode::recoveryRequired);
  EXPECT_EQ(factory->loadCalls, 2);
}

TEST(LocalBackendServiceDispatcher, ALateOpeningIsNotAdoptedAndTheNextRequestOpensAfresh) {
  Fixture f;
  auto first = f.send(f.status());
  // Six seconds takes the opening past its deadline while the load is still waiting, so the answer
  // that follows comes too late to be adopted.
  f.executor.advance(6s);
  f.factory->loads.answer(installationForTesting());
  f.executor.runUntilIdle();
  ASSERT_TRUE(first->done);
  EXPECT_EQ(first->failure<Budget>(), Budget::Kind::expired);
  EXPECT_FALSE(f.dispatcher.hasOwnerForTesting());
  // This request is accepted no earlier than the moment the late opening settled, so it is allowed
  // to start a second load.
  auto next = f.send(f.status());
  EXPECT_EQ(f.factory->loadCalls, 2);
  f.factory->loads.answer(installationForTesting());
  f.executor.runUntilIdle();
  ASSERT_TRUE(next->reply.has_value());
  EXPECT_TRUE(f.dispatcher.hasOwnerForTesting());
}

}  // namespace dispatcher_test
}  // namespace norvale
