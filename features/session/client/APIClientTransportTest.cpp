/*
 * Runs an APIClientTransport over a fake transport with scripted replies, to pin which requests it
 * alters, which replies become an exception and what it does once invalidated. The tests send a
 * request through openAndRead on a manual executor, then look at the received status and body, the
 * thrown error, or the requests and stopped bodies the fake has counted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/async/ManualExecutor.h"
#include "base/async/Task.h"
#include "base/async/TaskTesting.h"
#include "features/session/client/APIClientTransport.h"
#include "features/session/client/RetainedChunkUploadFailure.h"
#include "platform/net/FakeHTTPTransport.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Reply = FakeHTTPTransport::Reply;

constexpr const char* kChunkURL =
    "https://api.example.test/v1/capture-sessions/0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5/chunks/7";

// Meets the request side of RetainedChunkUploadFailure::isEdgeBlock: method, content type, and a
// chunk path without a query. A test that changes one of these gets a request whose 403 is handed
// on.
HTTPRequest chunkUpload() {
  HTTPRequest request;
  request.method = "PUT";
  request.url = kChunkURL;
  request.headers.add("Content-Type", "application/octet-stream");
  request.body = std::string(240000, 'a');
  return request;
}

Reply balancerReply(std::string body) {
  Reply reply;
  reply.status = 403;
  reply.headers.add("Server", "awselb/2.0");
  reply.headers.add("Content-Type", "text/html");
  reply.body = std::move(body);
  // At 100 bytes a piece the 5000-byte page needs 50 pieces, so reading can stop at a bound with
  // most of the page still to come.
  reply.pieceSize = 100;
  return reply;
}

struct Received {
  int status = 0;
  std::string body;
};

// Whatever open() or next() throws leaves through this coroutine unchanged, which is what lets the
// tests check the type of the failure.
Task<Received> openAndRead(HTTPTransport& transport, HTTPRequest request) {
  HTTPStreamingResponse response = co_await transport.open(std::move(request));
  Received received{response.head.status, {}};
  while (std::optional<std::string> piece = co_await response.body->next()) received.body += *piece;
  co_return received;
}

class APIClientTransportTest : public ::testing::Test {
 protected:
  ManualExecutor executor_;
  // Owned by transport_, whose initialiser reads this pointer, so it has to be declared first.
  // After invalidate() the fake is gone and the pointer must not be used.
  FakeHTTPTransport* fake_ = new FakeHTTPTransport;
  APIClientTransport transport_{std::unique_ptr<HTTPTransport>(fake_)};
};

TEST_F(APIClientTransportTest, ThrowsEdgeBlockedForTheBalancersRefusalAndStopsItsBody) {
  // The balancer's own page, empty or longer than any error body of the
  // service: either way no service field survives.
  for (const std::string& page : {std::string(), std::string(5000, 'x')}) {
    fake_->enqueue(balancerReply(page));
    // The fake serves both turns of the loop and its count keeps growing, so only the difference
    // says something about this page.
    const std::size_t stoppedBefore = fake_->stoppedBodies();
    EXPECT_THROW(runTaskForTesting(executor_, openAndRead(transport_, chunkUpload())),
                 RetainedChunkUploadFailure)
        << page.size();
    if (!page.empty()) {
      EXPECT_EQ(fake_->stoppedBodies(), stoppedBefore + 1);
    }
  }
}

TEST_F(APIClientTransportTest, HandsOnTheServicesOwnRefusalWithItsBodyIntact) {
  const std::string body = R"({"code":"LEASE_CONFLICT","request_id":"x"})";
  Reply reply = balancerReply(body);
  // Seven-byte pieces split the 42-byte body into six, so the pieces read for the decision have to
  // come back complete and in order.
  reply.pieceSize = 7;
  fake_->enqueue(reply);
  const Received received = runTaskForTesting(executor_, openAndRead(transport_, chunkUpload()));
  EXPECT_EQ(received.status, 403);
  EXPECT_EQ(received.body, body);
}

TEST_F(APIClientTransportTest, PassesOtherRefusalsThroughUntouched) {
  // The method, headers and balancer reply stay the same, so the path alone makes the difference.
  HTTPRequest recovery = chunkUpload();
  recovery.url =
      "https://api.example.test/v1/recoveries/0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5/chunks/7";
  fake_->enqueue(balancerReply("<html>blocked</html>"));
  const Received received = runTaskForTesting(executor_, openAndRead(transport_, recovery));
  EXPECT_EQ(received.status, 403);
  EXPECT_EQ(received.body, "<html>blocked</html>");
}

TEST_F(APIClientTransportTest, GivesAnIdleTimeoutOnlyWhereNoneIsSetAndNeverCapsTheTransfer) {
  fake_->setHandler([](const HTTPRequest&) { return Reply{}; });
  HTTPRequest plain;
  plain.url = "https://api.example.test/v1/x";
  HTTPRequest own = plain;
  own.idleTimeout = 60s;
  HTTPRequest capped = plain;
  capped.totalTimeout = 5s;
  // The sending order fixes the indexes below: 0 is plain, 1 is own, 2 is capped.
  for (HTTPRequest request : {plain, own, capped})
    runTaskForTesting(executor_, openAndRead(transport_, request));

  const auto& sent = fake_->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].idleTimeout, APIClientTransport::requestTimeout);
  EXPECT_EQ(sent[0].totalTimeout, std::nullopt);
  EXPECT_EQ(sent[1].idleTimeout, 60s);
  EXPECT_EQ(sent[1].totalTimeout, std::nullopt);
  EXPECT_EQ(sent[2].totalTimeout, 5s);
}

TEST_F(APIClientTransportTest, RefusesEveryRequestOnceInvalidated) {
  transport_.invalidate();
  EXPECT_TRUE(transport_.invalidated());
  HTTPRequest request;
  request.url = "https://api.example.test/v1/x";
  // Caught by hand because the kind of the error matters here, not just its type.
  try {
    runTaskForTesting(executor_, openAndRead(transport_, request));
    FAIL() << "sent after invalidate()";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), TransportErrorKind::cancelled);
  }
}

}  // namespace
}  // namespace norvale
