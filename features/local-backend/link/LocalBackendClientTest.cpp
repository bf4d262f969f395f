/*
 * Runs the client against a transport that only records sends, on an executor and clock the test
 * moves by hand. Fixture::exchange() starts a caller and runs the executor until idle, so on
 * return the request has either been recorded or been refused. The test then answers by send
 * index, advances time or closes the client, and reads the caller's Outcome.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/async/TaskScope.h"
#include "features/local-backend/link/LocalBackendClient.h"
#include "features/local-backend/link/LocalBackendClientFailure.h"
#include "features/local-backend/link/LocalBackendSendAuthority.h"
#include "features/local-backend/link/LocalBackendStartNotAdmitted.h"
#include "features/local-backend/link/LocalBackendStartNotDispatched.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"
#include "features/local-backend/supervisor/LocalBackendSupervisorForTesting.h"

namespace norvale {
namespace client_test {

using namespace std::chrono_literals;
using Action = LocalBackendRequest::Action;
using Phase = LocalBackendOperationPhase;

// Fixture::start() uses this id for its operation; the next one plays an operation that the
// request did not ask for.
constexpr const char* kOperation = "fedcba98-7654-4321-8fed-cba987654321";
constexpr const char* kOtherOperation = "0f0e0d0c-0b0a-4908-8706-050403020100";
constexpr const char* kRuntime = "abcdefab-cdef-4abc-8def-abcdefabcdef";

// Keeps every send for the test to answer.
class RecordingTransport final : public LocalBackendDataTransport {
 public:
  struct Send {
    std::string data;
    std::shared_ptr<LocalBackendSendAuthority> authority;
    Completion completion;
  };
  std::vector<Send> sends;
  int retired = 0;
  bool closed = false;

  // Never calls the completion itself, so an exchange stays open until the test answers it, its
  // deadline passes or the client closes.
  void send(std::string data, std::shared_ptr<LocalBackendSendAuthority> authority,
            Completion completion) override {
    sends.push_back({std::move(data), std::move(authority), std::move(completion)});
  }
  void retire(const std::shared_ptr<LocalBackendSendAuthority>&) override { ++retired; }
  void close() override { closed = true; }
};

// Shared between the test and the caller coroutine. After done is set, either reply or error is
// filled.
struct Outcome {
  std::optional<LocalBackendReply> reply;
  std::exception_ptr error;
  bool done = false;
  // Rethrowing is how the stored error's type is found. No error and an error of another type both
  // give nullopt, so a comparison with an expected kind fails in either case.
  std::optional<LocalBackendClientFailure::Kind> clientFailure() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const LocalBackendClientFailure& f) {
      return f.kind();
    } catch (...) {
    }
    return std::nullopt;
  }
  std::optional<LocalBackendErrorCode> notDispatched() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const LocalBackendStartNotDispatched& f) {
      return f.code();
    } catch (...) {
    }
    return std::nullopt;
  }
};

// Members are destroyed in reverse order, so the callers go before the client they use, and both
// go before the executor they refer to. Keep that order when adding members.
class Fixture {
 public:
  ManualExecutor executor;
  SteppedClockForTesting stepped{executor};
  LocalBackendSupervisorClock clock = stepped.clock();
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  LocalBackendVerifiedInstallation installation = installationForTesting();
  LocalBackendClient client{executor, installation, transport, clock};
  TaskScope callers{executor};

  LocalBackendRequest status(std::optional<std::string> operation = std::nullopt) {
    return LocalBackendRequest::make(crypto::UUID::random().lowercaseString(),
                                     kInstallationIDForTesting, Action::status, operation,
                                     std::nullopt);
  }
  // Without a digest the request carries the installation's own, which the client accepts; passing
  // another one provokes a mismatch.
  LocalBackendRequest start(std::optional<std::string> digest = std::nullopt) {
    return LocalBackendRequest::make(crypto::UUID::random().lowercaseString(),
                                     kInstallationIDForTesting, Action::start, kOperation,
                                     digest.value_or(installation.descriptor().sha256()));
  }
  std::shared_ptr<Outcome> exchange(LocalBackendRequest request,
                                    std::optional<double> deadlineAt = std::nullopt) {
    auto outcome = std::make_shared<Outcome>();
    // The coroutine takes everything as parameters, which are kept in its frame. Captures would
    // live in the lambda object, which is gone once this statement ends while the coroutine may
    // still be suspended.
    callers.spawn([](LocalBackendClient& client, LocalBackendRequest request,
                     std::optional<double> deadlineAt,
                     std::shared_ptr<Outcome> outcome) -> Task<void> {
      try {
        outcome->reply = co_await client.exchange(request, deadlineAt);
      } catch (...) {
        outcome->error = std::current_exception();
      }
      outcome->done = true;
    }(client, request, deadlineAt, outcome));
    executor.runUntilIdle();
    return outcome;
  }
  LocalBackendOperationSnapshot snapshot(std::optional<std::string> operation, Phase phase,
                                         std::optional<std::string> runtime = std::nullopt) {
    std::optional<LocalBackendErrorCode> code;
    // Only the unknown phase is given an error code here; the other phases go without one.
    if (phase == Phase::unknown) code = LocalBackendErrorCode::startUnknown;
    return LocalBackendOperationSnapshot::make(
        kInstallationIDForTesting, installation.descriptor().sha256(), operation, phase,
        LocalBackendStage::api, code, runtime, phase == Phase::idle);
  }
  // The index counts requests that reached the transport, so refused exchanges don't take one up.
  // The completion only posts to the executor, which has to run before the outcome changes.
  void answer(std::size_t index, const LocalBackendReply& reply) {
    transport->sends.at(index).completion(reply.encoded());
    executor.runUntilIdle();
  }
};

TEST(LocalBackendClient, DeadlinesAreCutToTheBudgetAndRefusedWhenPast) {
  Fixture f;
  const double now = f.clock.now();
  auto capped = f.exchange(f.status(), now + 60);
  ASSERT_EQ(f.transport->sends.size(), 1u);
  // The caller asked for 60 s but a STATUS gets 5, so the exchange is still open after 4.9 s and
  // ends once the last 100 ms have passed.
  EXPECT_DOUBLE_EQ(f.transport->sends[0].authority->until(), now + 5);
  f.executor.advance(4900ms);
  EXPECT_FALSE(capped->done);
  f.executor.advance(100ms);
  EXPECT_EQ(capped->clientFailure(), LocalBackendClientFailure::Kind::unconfirmed);

  // A deadline equal to now is already past. The STATUS reports unconfirmed and the START not
  // dispatched, and the send count stays at 1 for both.
  auto pastStatus = f.exchange(f.status(), f.clock.now());
  EXPECT_EQ(pastStatus->clientFailure(), LocalBackendClientFailure::Kind::unconfirmed);
  auto pastStart = f.exchange(f.start(), f.clock.now() - 1);
  EXPECT_EQ(pastStart->notDispatched(), LocalBackendErrorCode::serviceUnavailable);
  EXPECT_EQ(f.transport->sends.size(), 1u);
  auto start = f.exchange(f.start());
  EXPECT_DOUBLE_EQ(f.transport->sends.back().authority->until(), f.clock.now() + 160);
}

TEST(LocalBackendClient, ANinthExchangeIsRefusedBeforeTheTransport) {
  Fixture f;
  // The outcomes are dropped but the exchanges stay open, because nothing answers them and the
  // clock stands still; they fill all eight places.
  for (int i = 0; i < 8; ++i) f.exchange(f.status());
  EXPECT_EQ(f.exchange(f.status())->clientFailure(), LocalBackendClientFailure::Kind::unconfirmed);
  EXPECT_EQ(f.exchange(f.start())->notDispatched(), LocalBackendErrorCode::serviceUnavailable);
  EXPECT_EQ(f.transport->sends.size(), 8u);
}

TEST(LocalBackendClient, AStartForAnotherDescriptorIsNeverSent) {
  Fixture f;
  // The digest of 64 letters e has the usual length but differs from the installation's, so the
  // client refuses the request by comparison before it reaches the transport.
  EXPECT_EQ(f.exchange(f.start(std::string(64, 'e')))->notDispatched(),
            LocalBackendErrorCode::installationMismatch);
  EXPECT_TRUE(f.transport->sends.empty());
}

// The snapshots in all three cases carry the right installation and digest, so only the request id
// or the operation id decides. The request names kOperation because a STATUS without an operation
// would accept the third reply as well.
TEST(LocalBackendClient, RepliesMustBelongToTheirRequest) {
  struct Case {
    const char* name;
    std::function<LocalBackendReply(Fixture&, const LocalBackendRequest&)> reply;
    bool accepted;
  };
  const Case cases[] = {
      {"own reply",
       [](Fixture& f, const LocalBackendRequest& r) {
         return LocalBackendReply::operation(r.requestID(),
                                             f.snapshot(kOperation, Phase::starting));
       },
       true},
      {"another request id",
       [](Fixture& f, const LocalBackendRequest&) {
         return LocalBackendReply::operation(crypto::UUID::random().lowercaseString(),
                                             f.snapshot(kOperation, Phase::starting));
       },
       false},
      {"another operation",
       [](Fixture& f, const LocalBackendRequest& r) {
         return LocalBackendReply::operation(r.requestID(),
                                             f.snapshot(kOtherOperation, Phase::starting));
       },
       false},
  };
  for (const Case& c : cases) {
    Fixture f;
    const auto request = f.status(std::string(kOperation));
    auto outcome = f.exchange(request);
    f.answer(0, c.reply(f, request));
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->reply.has_value(), c.accepted) << c.name;
    if (!c.accepted)
      EXPECT_EQ(outcome->clientFailure(), LocalBackendClientFailure::Kind::unconfirmed) << c.name;
  }
}

TEST(LocalBackendClient, AdmissionFailuresByAction) {
  Fixture f;
  const auto status = f.status();
  auto statusOutcome = f.exchange(status);
  // The same kind of refusal reaches a STATUS caller as a normal reply, but a START caller as a
  // not-dispatched error with the agent's code.
  f.answer(0, LocalBackendReply::descriptorAdmissionFailed(
                  status.requestID(), LocalBackendErrorCode::descriptorRequired));
  ASSERT_TRUE(statusOutcome->reply.has_value());
  const auto start = f.start();
  auto startOutcome = f.exchange(start);
  f.answer(1, LocalBackendReply::descriptorAdmissionFailed(
                  start.requestID(), LocalBackendErrorCode::descriptorInvalid));
  EXPECT_EQ(startOutcome->notDispatched(), LocalBackendErrorCode::descriptorInvalid);
  // Another start owns the runtime: not admitted.
  const auto second = f.start();
  auto occupied = f.exchange(second);
  // Index 2 is the third request sent. The snapshot names an operation other than the one
  // requested and is not idle, so the START is refused as not admitted rather than left
  // unconfirmed.
  f.answer(2, LocalBackendReply::operation(
                  second.requestID(), f.snapshot(kOtherOperation, Phase::readyOwned, kRuntime)));
  EXPECT_THROW(std::rethrow_exception(occupied->error), LocalBackendStartNotAdmitted);
}

TEST(LocalBackendClient, LateRepliesAndCloseEndExchangesOnce) {
  Fixture f;
  const auto request = f.status();
  auto late = f.exchange(request);
  // Six seconds is beyond the 5 s limit of a STATUS, so the outcome is unconfirmed whether the
  // deadline task or the late reply is handled first.
  f.stepped.jump(6);
  f.answer(
      0, LocalBackendReply::operation(request.requestID(), f.snapshot(std::nullopt, Phase::idle)));
  EXPECT_EQ(late->clientFailure(), LocalBackendClientFailure::Kind::unconfirmed);

  const auto openRequest = f.status();
  auto open = f.exchange(openRequest);
  // This START has been handed to the transport, so closing can't claim that it was not dispatched
  // and must report it as unconfirmed.
  auto alsoOpen = f.exchange(f.start());
  f.client.close();
  f.executor.runUntilIdle();
  EXPECT_TRUE(f.transport->closed);
  EXPECT_EQ(open->clientFailure(), LocalBackendClientFailure::Kind::unconfirmed);
  EXPECT_EQ(alsoOpen->clientFailure(), LocalBackendClientFailure::Kind::unconfirmed);
  // A reply arriving now is ignored; nothing resumes twice.
  f.answer(1, LocalBackendReply::operation(openRequest.requestID(),
                                           f.snapshot(std::nullopt, Phase::idle)));
  EXPECT_FALSE(open->reply.has_value());
  EXPECT_EQ(f.client.openExchangeCountForTesting(), 0u);
  // After close() a new exchange is refused at once, without reaching the transport.
  EXPECT_EQ(f.exchange(f.status())->clientFailure(), LocalBackendClientFailure::Kind::unconfirmed);
}

TEST(LocalBackendClient, ACompletionFromAnotherThreadComesBackToTheExecutor) {
  Fixture f;
  const auto request = f.status();
  auto outcome = f.exchange(request);
  const std::string reply =
      LocalBackendReply::operation(request.requestID(), f.snapshot(std::nullopt, Phase::idle))
          .encoded();
  // Joining the thread proves that the completion has run, yet the outcome is still open: it only
  // posted a job. The caller resumes when the executor runs on the test thread.
  std::thread([&] { f.transport->sends[0].completion(reply); }).join();
  EXPECT_FALSE(outcome->done);
  f.executor.runUntilIdle();
  ASSERT_TRUE(outcome->reply.has_value());
  // A normal reply also retires its authority at the transport, exactly once.
  EXPECT_EQ(f.transport->retired, 1);
}

}  // namespace client_test
}  // namespace norvale
