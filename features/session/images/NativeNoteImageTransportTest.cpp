/*
 * Runs image downloads against a fake transport and a clock the tests set by hand. Each test
 * queues a reply or an error, runs load to its end on a manual executor, and then checks the
 * result, the requests sent and the number of body streams stopped. The fixture's deadline reads
 * its clock member, so time moves only when a test moves it. A final test covers the body object
 * alone, which gives up its bytes once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "features/session/images/NativeNoteImageTransport.h"
#include "platform/net/FakeHTTPTransport.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Reply = FakeHTTPTransport::Reply;

constexpr std::size_t kLimit = 1000;

Reply reply(int status, std::string body, HTTPHeaders headers) {
  Reply out;
  out.status = status;
  out.body = std::move(body);
  out.headers = std::move(headers);
  return out;
}

class NativeNoteImageTransportTest : public ::testing::Test {
 protected:
  HTTPRequest request() const {
    HTTPRequest out;
    out.url = "https://api.example.test/v1/attachments/a/content";
    return out;
  }
  NativeNoteImageDeadline deadline(double end = 10) {
    // The lambda reads now_ through the fixture, so changes made after the deadline is built, or
    // copied, still count.
    return {end, [this] { return now_; }};
  }
  NativeNoteImageResponse load(NativeNoteImageDeadline limitTime, std::size_t limit = kLimit) {
    return runTaskForTesting(
        executor_, NativeNoteImageTransport::load(transport_, request(), limit, limitTime));
  }
  // Gives the code of an image failure and "none" for a finished load. HTTPFailure and
  // TransportError are not caught here, so tests expecting those call load directly.
  std::string failureCode(std::size_t limit = kLimit) {
    try {
      load(deadline(), limit);
    } catch (const NativeNoteImageFailure& failure) {
      return failure.code();
    }
    return "none";
  }

  ManualExecutor executor_;
  FakeHTTPTransport transport_;
  double now_ = 0;
};

TEST_F(NativeNoteImageTransportTest, ReturnsStatusHeadersAndBodyUnderTheDeadlinesTimeouts) {
  now_ = 7.5;
  transport_.enqueue(reply(200, "PNGDATA", {{"content-length", "7"}, {"X-Asset-Version", "3"}}));
  const NativeNoteImageResponse response = load(deadline(10));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body->take(), "PNGDATA");
  // Header names keep the service's spelling.
  EXPECT_EQ(response.headers.fields()[0].first, "content-length");
  ASSERT_EQ(transport_.requests().size(), 1u);
  // The clock stands at 7.5 and the deadline at 10, which leaves 2.5 seconds for both timeouts.
  EXPECT_EQ(transport_.requests()[0].idleTimeout, Nanoseconds(2500ms));
  EXPECT_EQ(transport_.requests()[0].totalTimeout, Nanoseconds(2500ms));
}

TEST_F(NativeNoteImageTransportTest, PassedDeadlineSendsNothing) {
  // Equal to the deadline's end, which already counts as passed.
  now_ = 10;
  EXPECT_EQ(failureCode(), "IMAGE_TIMEOUT");
  EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(NativeNoteImageTransportTest, RefusesSuccessRepliesWithoutAStrictShortLength) {
  // The two lengths of 5 agree and differ only in the spelling of the name; they still count as a
  // repeat and are refused.
  const std::vector<HTTPHeaders> refused = {
      {},
      {{"Content-Length", "0"}},
      {{"Content-Length", "012"}},
      {{"Content-Length", "+5"}},
      {{"Content-Length", "5"}, {"content-length", "5"}},
      {{"Content-Length", "1001"}},  // over the limit: refused before any byte
  };
  for (const HTTPHeaders& headers : refused) {
    transport_.enqueue(reply(200, "12345", headers));
    // The fake's count runs on through the loop, so each row is compared with the value before it.
    const std::size_t stopped = transport_.stoppedBodies();
    EXPECT_EQ(failureCode(), "IMAGE_INTEGRITY_FAILED");
    EXPECT_EQ(transport_.stoppedBodies(), stopped + 1);
  }
}

TEST_F(NativeNoteImageTransportTest, StopsABodyGrowingPastTheLimit) {
  // The announced 10 is within the limit, so the head is accepted and the received bytes decide.
  // Ten pieces of 100 fill the limit of 1000 exactly, and the one byte left over stops the
  // transfer.
  Reply grown = reply(200, std::string(1001, 'x'), {{"Content-Length", "10"}});
  grown.pieceSize = 100;
  transport_.enqueue(grown);
  EXPECT_EQ(failureCode(), "IMAGE_INTEGRITY_FAILED");
  EXPECT_EQ(transport_.stoppedBodies(), 1u);

  // A probe accepts one byte.
  transport_.enqueue(reply(206, "ab", {{"Content-Length", "1"}}));
  // The announced length of 1 equals the limit and passes; the second byte is what gets refused.
  EXPECT_EQ(failureCode(1), "IMAGE_INTEGRITY_FAILED");
}

TEST_F(NativeNoteImageTransportTest, StopsWhenTheDeadlinePassesWhileTheBodyArrives) {
  Reply slow = reply(200, std::string(300, 'x'), {{"Content-Length", "300"}});
  slow.pieceSize = 100;
  transport_.enqueue(slow);
  // Every look at the clock moves it one second on.
  NativeNoteImageDeadline ticking{4, [this] { return now_++; }};
  try {
    load(ticking);
    ADD_FAILURE() << "loaded";
  } catch (const NativeNoteImageFailure& failure) {
    EXPECT_EQ(failure.code(), "IMAGE_TIMEOUT");
  }
  EXPECT_EQ(transport_.stoppedBodies(), 1u);
}

// The transport's timers are the deadline's: when they end the exchange,
// before the reply's head or during its body, that is the image timeout and
// not a lost connection. Other transport failures pass through.
TEST_F(NativeNoteImageTransportTest, ATransportTimeoutIsTheImageTimeout) {
  // The clock stays at 0 in this test, well before the deadline, so the kind of the error alone
  // decides between the image timeout and passing through.
  const auto timedOut = std::make_exception_ptr(TransportError(TransportErrorKind::timedOut));
  const auto lost =
      std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost));
  // Announces 300 bytes but holds 3, so the error strikes after an accepted head.
  Reply cutByTimeout = reply(200, "PNG", {{"Content-Length", "300"}});
  cutByTimeout.bodyError = timedOut;
  Reply cutByLoss = cutByTimeout;
  cutByLoss.bodyError = lost;

  transport_.enqueueError(timedOut);
  EXPECT_EQ(failureCode(), "IMAGE_TIMEOUT") << "before the head";
  transport_.enqueue(cutByTimeout);
  EXPECT_EQ(failureCode(), "IMAGE_TIMEOUT") << "during the body";

  transport_.enqueueError(lost);
  EXPECT_THROW(load(deadline()), TransportError);
  transport_.enqueue(cutByLoss);
  EXPECT_THROW(load(deadline()), TransportError);
}

TEST_F(NativeNoteImageTransportTest, RedirectsAreNeverFollowed) {
  transport_.enqueue(reply(302, "", {{"Location", "https://elsewhere.test/"}}));
  EXPECT_EQ(failureCode(), "IMAGE_CONTENT_UNAVAILABLE");
  // A single recorded request shows that the Location address was not asked for.
  EXPECT_EQ(transport_.requests().size(), 1u);
}

TEST_F(NativeNoteImageTransportTest, ReturnsShortErrorBodiesAndRefusesLongOnes) {
  // 20 characters of JSON and 180 spaces make 200 bytes, below the cap of 1024. There is no
  // Content-Length, which only success replies need.
  const std::string error = R"({"code":"NOT_FOUND"})" + std::string(180, ' ');
  transport_.enqueue(reply(404, error, {}));
  const NativeNoteImageResponse refused = load(deadline());
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.body->take(), error);

  // At 5000 bytes the body is over the cap, so it is dropped and the exception carries the status
  // without a code.
  transport_.enqueue(reply(500, std::string(5000, 'e'), {}));
  try {
    load(deadline());
    ADD_FAILURE() << "loaded";
  } catch (const HTTPFailure& failure) {
    EXPECT_EQ(failure.status(), 500);
    EXPECT_FALSE(failure.safeCode());
  }
}

TEST(NativeNoteImageBody, HandsItsBytesOverOnce) {
  NativeNoteImageBody body("abc");
  EXPECT_EQ(body.count(), 3u);
  EXPECT_EQ(body.take(), "abc");
  EXPECT_EQ(body.count(), 0u);
  try {
    body.take();
    ADD_FAILURE() << "taken twice";
  } catch (const NativeNoteImageFailure& failure) {
    EXPECT_EQ(failure.code(), "IMAGE_INTEGRITY_FAILED");
  }
  NativeNoteImageBody retired("abc");
  retired.retire();
  // A second retire has no effect, unlike a second take, which throws.
  retired.retire();
  EXPECT_EQ(retired.count(), 0u);
  EXPECT_THROW(retired.take(), NativeNoteImageFailure);
}

}  // namespace
}  // namespace norvale
