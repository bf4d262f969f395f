/*
 * Runs FakeHTTPTransport and the shared HTTPTransport::send against scripted replies, errors and
 * waits. A test queues its steps, then starts a task on a ManualExecutor, which runs work only
 * when driven, so nothing depends on real time or a network. send() goes through the fake's open()
 * and body stream, so one call exercises the script, the byte cap and the stream's end together.
 * What happened is then read back from the result, the recorded requests and the count of stopped
 * bodies.
 */
#include <gtest/gtest.h>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "platform/net/FakeHTTPTransport.h"
#include "platform/net/ResponseTooLargeError.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

// The cap has to be given, because a request's default of 0 would make send() refuse any reply
// with a body.
HTTPRequest requestFor(std::string method, std::size_t cap) {
  HTTPRequest request;
  request.method = std::move(method);
  request.url = "http://127.0.0.1:4317/v1/x";
  request.maxResponseBytes = cap;
  return request;
}

// An announced length of -1 skips send()'s check of the announcement, so only the count of
// received bytes can refuse the body.
FakeHTTPTransport::Reply replyOf(int status, std::string body,
                                 std::optional<std::int64_t> announced = std::nullopt,
                                 std::size_t pieceSize = 0) {
  FakeHTTPTransport::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.expectedLength = announced;
  reply.pieceSize = pieceSize;
  return reply;
}

TEST(FakeHTTPTransport, RecordsRequestsAndAnswersInScriptOrderThenFromTheHandler) {
  ManualExecutor executor;
  FakeHTTPTransport transport;
  FakeHTTPTransport::Reply created = replyOf(201, "{}");
  created.headers.set("Content-Type", "application/json");
  transport.enqueue(created);
  transport.enqueueError(
      std::make_exception_ptr(TransportError(TransportErrorKind::cannotConnectToHost)));
  // Echoing the method lets the body show which request the handler answered.
  transport.setHandler([](const HTTPRequest& request) { return replyOf(404, request.method); });
  HTTPRequest first = requestFor("PUT", 100);
  first.headers.set("Idempotency-Key", "k");
  first.body = "payload";

  HTTPResponse first201 = runTaskForTesting(executor, transport.send(first));
  EXPECT_THROW(runTaskForTesting(executor, transport.send(requestFor("GET", 100))), TransportError);
  HTTPResponse fromHandler = runTaskForTesting(executor, transport.send(requestFor("DELETE", 100)));

  EXPECT_EQ(first201.status, 201);
  // Set as "Content-Type" and read in lower case, so this also covers lookup without regard to
  // case.
  EXPECT_EQ(first201.headers.get("content-type"), "application/json");
  EXPECT_EQ(first201.body, "{}");
  EXPECT_EQ(fromHandler.status, 404);
  EXPECT_EQ(fromHandler.body, "DELETE");
  // ASSERT rather than EXPECT: the lines below index the vector and must not run if it is shorter.
  ASSERT_EQ(transport.requests().size(), 3u);
  EXPECT_EQ(transport.requests()[0].body, "payload");
  EXPECT_EQ(transport.requests()[0].headers.get("idempotency-key"), "k");
}

// The byte cap of HTTPTransport::send, which every transport shares.
TEST(HTTPTransportSend, AcceptsBodiesUpToTheCapAndStopsTheTransferPastIt) {
  struct Case {
    const char* name;
    std::string method;
    int status;
    std::size_t bodySize;
    std::optional<std::int64_t> announced;
    std::size_t pieceSize;
    std::size_t cap;
    bool accepted;
  };
  // With cap 10 and pieces of 3, ten bytes arrive as 3, 3, 3, 1 and the last piece just fits the 1
  // byte left; eleven end in a piece of 2, which does not. The third case is refused on its
  // announcement of 11, although its 5 bytes would fit.
  const Case cases[] = {
      {"exactly the cap in pieces", "GET", 200, 10, -1, 3, 10, true},
      {"one byte over in pieces, unannounced", "GET", 200, 11, -1, 3, 10, false},
      {"announced over the cap, short body", "GET", 200, 5, 11, 0, 10, false},
      {"error status is capped too", "GET", 500, 11, -1, 4, 10, false},
      {"HEAD is not judged by its announcement", "HEAD", 200, 0, 5000, 0, 10, true},
      {"204 is not judged by its announcement", "DELETE", 204, 0, 5000, 0, 10, true},
      {"empty body with cap 0", "GET", 200, 0, std::nullopt, 0, 0, true},
  };
  for (const auto& c : cases) {
    // New for each case, so stoppedBodies() counts from 0.
    ManualExecutor executor;
    FakeHTTPTransport transport;
    transport.enqueue(replyOf(c.status, std::string(c.bodySize, 'z'), c.announced, c.pieceSize));
    try {
      HTTPResponse response =
          runTaskForTesting(executor, transport.send(requestFor(c.method, c.cap)));
      EXPECT_TRUE(c.accepted) << c.name;
      EXPECT_EQ(response.body.size(), c.bodySize) << c.name;
      EXPECT_EQ(transport.stoppedBodies(), 0u) << c.name;
    } catch (const ResponseTooLargeError& error) {
      EXPECT_FALSE(c.accepted) << c.name;
      EXPECT_EQ(error.status(), c.status) << c.name;
      EXPECT_EQ(transport.stoppedBodies(), 1u) << c.name << ": transfer not stopped";
    }
  }
}

TEST(HTTPTransportSend, PassesOnAnErrorThatEndsTheBody) {
  ManualExecutor executor;
  FakeHTTPTransport transport;
  // The announced 100 is under the cap of 1000, so send() goes on to read the body and meets the
  // stream's error.
  FakeHTTPTransport::Reply cut = replyOf(200, "partial", 100);
  cut.bodyError =
      std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost));
  transport.enqueue(cut);
  try {
    runTaskForTesting(executor, transport.send(requestFor("GET", 1000)));
    // Without this, a send() that returned normally would let the test pass.
    ADD_FAILURE() << "no error";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), TransportErrorKind::networkConnectionLost);
  }
}

TEST(FakeHTTPTransport, AHungRequestEndsWhenItsTaskIsCancelled) {
  ManualExecutor executor;
  FakeHTTPTransport transport;
  transport.enqueueHang();
  TaskScope scope(executor);
  bool cancelled = false;
  // Kept in a named variable because a coroutine lambda reaches its captures through the closure
  // object, which must still exist when the coroutine resumes.
  auto waiting = [&]() -> Task<void> {
    try {
      co_await transport.send(requestFor("GET", 10));
    } catch (const CancellationError&) {
      cancelled = true;
    }
  };
  TaskHandle handle = scope.spawn(waiting());
  executor.runUntilIdle();
  EXPECT_FALSE(handle.isFinished());
  // Shows that open() was entered, so the cancellation below meets a waiting request and not a
  // task that never started.
  ASSERT_EQ(transport.requests().size(), 1u);

  handle.cancel();
  executor.runUntilIdle();

  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(handle.isFinished());
}

}  // namespace
}  // namespace norvale
