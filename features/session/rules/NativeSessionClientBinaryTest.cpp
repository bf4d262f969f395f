/*
 * Pins down the exact requests, limits and failures of NativeSessionClient's binary calls, without
 * a network and in virtual time. Audio, uploads, refresh and logout pass through transport_, while
 * images, the current note and folder documents pass through fakeLoad, so each side is scripted
 * and inspected on its own. A test queues replies first, runs a client task on the manual
 * executor, and then reads the recorded calls. Refusals that must happen before sending are proved
 * by an empty record. Session state carries over between calls within a test, so the order of
 * steps there matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "base/check/ExceptionAs.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/rules/NativeSessionClient.h"
#include "features/session/rules/RefreshVault.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/FakeHTTPTransport.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Reply = FakeHTTPTransport::Reply;
using Kind = SessionFailure::Kind;

constexpr const char* kAPIOrigin = "https://api.example.test";
constexpr const char* kBinaryUser = "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f";
constexpr const char* kAsset = "0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5";
constexpr const char* kSession = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
// Two canonical base64url segments, the second of 32 bytes.
constexpr const char* kTarget = "AQ.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Sets just status and body, leaving the reply's other fields at their defaults. Tests that need a
// false announced length or delivery in pieces set expectedLength or pieceSize on the result.
Reply rawReply(int status, std::string body = {}) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// A successful refresh answer. The user id is the one the client was built with, and the 900
// seconds match startFixture, so the new token is not due again at once.
Reply grantReply(const std::string& access, const std::string& refresh) {
  return rawReply(200, json{{"access_token", access},
                            {"refresh_token", refresh},
                            {"expires_in", 900},
                            {"user_id", kBinaryUser},
                            {"pilot_status", "NONE"}}
                           .dump());
}

std::string requestPath(const HTTPRequest& request) {
  const std::size_t scheme = request.url.find("://");
  const std::size_t slash = request.url.find('/', scheme + 3);
  const std::string rest = request.url.substr(slash);
  return rest.substr(0, rest.find('?'));
}

// Runs the action and returns a copy of the expected exception, so its fields can be checked after
// the catch block. Any other standard exception, and a run without one, becomes a logic_error,
// which fails the test with a message instead of passing unnoticed. The Error handler has to come
// first, since it may itself derive from std::exception.
template <class Error>
Error failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Error& error) {
    return error;
  } catch (const std::exception& other) {
    throw std::logic_error(std::string("unexpected error: ") + other.what());
  }
  throw std::logic_error("no error thrown");
}

// The first and fourth fields are both kAsset, so the meeting and the attachment share one id in
// the expected URLs. The block id differs, which shows that it lands in its own query field.
NativeNoteImageLocator locator() {
  return {kAsset, "RAW", "2b3c4d5e-6f70-4a1b-8c2d-3e4f5a6b7c8d", kAsset, 7};
}

// The client over a fake HTTP transport, with a scripted note-image
// transport; time is the executor's virtual time.
class NativeSessionClientBinaryTest : public ::testing::Test {
 protected:
  // One load as the client asked for it. The limit is kept beside the request because it is not
  // part of the HTTP message, yet it is the cap the tests need to check.
  struct ImageCall {
    HTTPRequest request;
    std::size_t limit = 0;
  };
  struct ImageReply {
    int status = 200;
    std::string body;
    HTTPHeaders headers;
  };

  NativeSessionClientBinaryTest() { makeClient(kAPIOrigin, true); }

  // Replaces the client and starts a fresh session with token A0. Transport, executor and recorded
  // calls stay, so a test that switches clients midway still sees earlier requests. Without an
  // image transport the function is left empty, which is how the client learns that it has none.
  void makeClient(const char* origin, bool withImageTransport) {
    NativeSessionClient::NoteImageTransport images;
    if (withImageTransport)
      images = [this](HTTPRequest request, std::size_t limit, NativeNoteImageDeadline) {
        return fakeLoad(std::move(request), limit);
      };
    client_ = std::make_unique<NativeSessionClient>(origin, kBinaryUser,
                                                    std::make_unique<MemoryRefreshVault>(),
                                                    transport_, executor_, nullptr, images);
    client_->startFixture("A0", "R0", 900);
  }

  // Stands in for the image download. It records the call, takes the next scripted reply and hands
  // out its body. Parameters are taken by value because a coroutine may outlive the caller's
  // arguments. A load without a scripted reply throws, so an unexpected extra download cannot pass
  // unnoticed.
  Task<NativeNoteImageResponse> fakeLoad(HTTPRequest request, std::size_t limit) {
    imageCalls_.push_back({std::move(request), limit});
    if (imageReplies_.empty()) throw std::logic_error("unscripted image load");
    ImageReply reply = std::move(imageReplies_.front());
    imageReplies_.pop_front();
    // The fixture keeps a second reference to the body, so a test can still see whether the client
    // emptied it after a failure that returned nothing to the caller.
    lastBody_ = std::make_shared<NativeNoteImageBody>(std::move(reply.body));
    // Runs when the request is already recorded but the reply not yet returned, which is the
    // moment when a deadline, a closed session or a stale caller can overtake a load.
    if (duringLoad_) duringLoad_();
    co_return NativeNoteImageResponse{lastBody_, reply.status, reply.headers};
  }

  double seconds() const {
    return std::chrono::duration<double>(executor_.now(ClockKind::uptime)).count();
  }
  // The end point is fixed from the executor's time alone, while the clock inside adds timeShift_
  // at each reading. Raising timeShift_ to 100 during a load thus carries a 15 s deadline past its
  // end without moving the executor or running its timers.
  NativeNoteImageDeadline deadline(double after = 15) {
    return {seconds() + after, [this] { return seconds() + timeShift_; }};
  }

  template <class T>
  T run(Task<T> task) {
    return runTaskForTesting(executor_, std::move(task));
  }

  // Counts refreshes by path, so a test can tell them from other traffic. It counts from the start
  // of the test, across clients made by makeClient.
  std::size_t refreshes() const {
    std::size_t count = 0;
    for (const auto& request : transport_.requests())
      if (requestPath(request) == "/v1/auth/refresh") ++count;
    return count;
  }

  ManualExecutor executor_;
  FakeHTTPTransport transport_;
  std::unique_ptr<NativeSessionClient> client_;
  std::vector<ImageCall> imageCalls_;
  std::deque<ImageReply> imageReplies_;
  std::shared_ptr<NativeNoteImageBody> lastBody_;
  std::function<void()> duringLoad_;
  double timeShift_ = 0;
};

// --- Note images and folder documents ------------------------------------------

TEST_F(NativeSessionClientBinaryTest, ImageProbeAsksForTheFirstByteAndReturnsA206) {
  imageReplies_.push_back({206, "\x89", {{"Content-Length", "1"}}});
  const auto response = run(client_->noteImageContent(locator(), true, deadline(2.5), {}));
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.body->take(), "\x89");

  ASSERT_EQ(imageCalls_.size(), 1u);
  const HTTPRequest& sent = imageCalls_[0].request;
  // A probe needs one byte, so the load limit is 1 as well as the range being 0-0. A service that
  // ignored the range would still run into the limit.
  EXPECT_EQ(imageCalls_[0].limit, 1u);
  EXPECT_EQ(sent.url, std::string(kAPIOrigin) + "/v1/attachments/" + kAsset +
                          "/content?meeting_id=" + kAsset +
                          "&kind=RAW&note_revision=7&block_id=2b3c4d5e-6f70-4a1b-8c2d-3e4f5a6b7c8d"
                          "&context=CURRENT");
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.headers.get("Accept"), "image/png, image/jpeg");
  EXPECT_EQ(sent.headers.get("Range"), "bytes=0-0");
  EXPECT_EQ(sent.headers.get("Authorization"), "Bearer A0");
  EXPECT_EQ(sent.headers.get("Cache-Control"), "no-store");
  // The time left until the deadline becomes the idle timeout: 2.5 s remain, so 2500 ms is sent.
  // Virtual time does not move between the two readings, which allows an exact comparison.
  EXPECT_EQ(sent.idleTimeout, Nanoseconds(2500ms));
  EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(NativeSessionClientBinaryTest, WholeImageHasTheTwentyMebibyteLimitAndNoRange) {
  imageReplies_.push_back({200, "PNG", {}});
  run(client_->noteImageContent(locator(), false, deadline(), {}));
  ASSERT_EQ(imageCalls_.size(), 1u);
  // 20 * 1024 * 1024 = 20971520. The limit is inclusive, as it is the largest body size that may
  // be accepted.
  EXPECT_EQ(imageCalls_[0].limit, 20971520u);
  EXPECT_FALSE(imageCalls_[0].request.headers.contains("Range"));
}

TEST_F(NativeSessionClientBinaryTest, MissingImageTransportWinsOverAnExpiredDeadline) {
  makeClient(kAPIOrigin, false);
  // Both faults are present at once, a deadline one second in the past and no image transport. The
  // code shows which check comes first; a timeout here would hide a client that can never load
  // images.
  const auto failure = failureOf<NativeNoteImageFailure>(
      [&] { run(client_->noteImageContent(locator(), false, deadline(-1), {})); });
  EXPECT_EQ(failure.code(), "IMAGE_STORAGE_UNAVAILABLE");
  EXPECT_FALSE(failure.http());

  // A folder document cannot start either, nor with an id in upper case.
  EXPECT_THROW(run(client_->folderFileContent(kAsset, deadline(), {})), FolderFilesFailure);
  makeClient(kAPIOrigin, true);
  // The image transport is back, so the upper-case id is the one thing left to refuse. Unlike
  // uploadAttachment, this call does not convert the id but treats it as a changed context.
  const auto upper = failureOf<FolderFilesFailure>([&] {
    run(client_->folderFileContent("0B9E8F7A-6D5C-4B3A-8291-A0B1C2D3E4F5", deadline(), {}));
  });
  EXPECT_EQ(upper.kind(), FolderFilesFailure::Kind::contextChanged);
  EXPECT_TRUE(imageCalls_.empty());
}

TEST_F(NativeSessionClientBinaryTest, ExpiredDeadlineFailsWithTimeoutBeforeSending) {
  // Zero seconds left already counts as expired: the deadline equals the current time, and the
  // load is refused rather than sent with a timeout of nothing.
  const auto failure = failureOf<NativeNoteImageFailure>(
      [&] { run(client_->noteImageContent(locator(), false, deadline(0), {})); });
  EXPECT_EQ(failure.code(), "IMAGE_TIMEOUT");
  EXPECT_TRUE(imageCalls_.empty());
}

TEST_F(NativeSessionClientBinaryTest, RefusalsReachTheCallerWithoutRefreshEven401) {
  // One 401 is queued for each of the three calls. A call that tried again would take the reply
  // meant for the next and leave the last without one.
  imageReplies_.push_back({401, R"({"code":"UNAUTHENTICATED"})", {}});
  imageReplies_.push_back({401, "", {}});
  imageReplies_.push_back({401, "", {}});
  EXPECT_EQ(failureOf<HTTPFailure>([&] {
              run(client_->noteImageContent(locator(), false, deadline(), {}));
            }).status(),
            401);
  EXPECT_EQ(failureOf<HTTPFailure>([&] {
              run(client_->noteImageCurrentNote(locator(), deadline(), {}));
            }).status(),
            401);
  EXPECT_EQ(failureOf<HTTPFailure>([&] {
              run(client_->folderFileContent(kAsset, deadline(), {}));
            }).status(),
            401);
  EXPECT_EQ(refreshes(), 0u);
  EXPECT_EQ(client_->state(), SessionState::active);
}

TEST_F(NativeSessionClientBinaryTest, RefreshesATokenDueWithinThirtySecondsInclusive) {
  // The handler can answer everything with a grant because the image loads do not pass through
  // this transport; a refresh is the one request expected here.
  transport_.setHandler([](const HTTPRequest&) { return grantReply("A1", "R1"); });
  imageReplies_.push_back({200, "x", {}});
  imageReplies_.push_back({200, "x", {}});
  // The token lives 900 s, so 869.5 s leave 30.5 s and the next 0.5 s leave exactly 30 s. The
  // jumps move the continuous clock, on which the token ages, while the deadlines in this fixture
  // read the uptime clock and are not used up.
  executor_.jump(ClockKind::continuous, 869500ms);  // 30.5 s left
  run(client_->noteImageContent(locator(), false, deadline(), {}));
  EXPECT_EQ(refreshes(), 0u);
  executor_.jump(ClockKind::continuous, 500ms);  // exactly 30 s left
  run(client_->noteImageContent(locator(), false, deadline(), {}));
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(imageCalls_[1].request.headers.get("Authorization"), "Bearer A1");
}

TEST_F(NativeSessionClientBinaryTest, LateFailuresRetireTheBody) {
  struct Case {
    const char* name;
    std::function<void()> duringLoad;
    std::function<void(std::exception_ptr)> expect;
  };
  // Off at the start of each round, so the caller's check passes before the load, and switched on
  // by the third case while the load runs. The expected "stale" can then come only from a second
  // call of the check after the load.
  bool failLate = false;
  const auto beforeDispatch = [&] {
    if (failLate) throw std::runtime_error("stale");
  };
  const std::vector<Case> cases = {
      {"deadline passes during the load", [&] { timeShift_ = 100; },
       [](std::exception_ptr error) {
         const auto* failure = exceptionAs<NativeNoteImageFailure>(error);
         ASSERT_NE(failure, nullptr);
         EXPECT_EQ(failure->code(), "IMAGE_TIMEOUT");
       }},
      {"session closed during the load", [&] { client_->close(); },
       [](std::exception_ptr error) {
         const auto* failure = exceptionAs<SessionFailure>(error);
         ASSERT_NE(failure, nullptr);
         EXPECT_EQ(failure->kind(), Kind::ended);
       }},
      {"caller's check fails after the load", [&] { failLate = true; },
       [](std::exception_ptr error) {
         const auto* failure = exceptionAs<std::runtime_error>(error);
         ASSERT_NE(failure, nullptr);
         EXPECT_STREQ(failure->what(), "stale");
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new client is needed for each case, because the second one closes its session. The shift
    // and the flag are cleared too, or the first case would leave later deadlines already expired.
    makeClient(kAPIOrigin, true);
    timeShift_ = 0;
    failLate = false;
    duringLoad_ = test.duringLoad;
    imageReplies_.push_back({200, "image bytes", {}});
    std::exception_ptr error;
    try {
      run(client_->noteImageContent(locator(), false, deadline(), beforeDispatch));
    } catch (...) {
      error = std::current_exception();
    }
    // Stops here when nothing was thrown, since the handlers below inspect the exception and would
    // have none to look at.
    ASSERT_TRUE(error);
    test.expect(error);
    // The bytes had arrived in full, yet the body must be empty after the failure. No data from a
    // load that came too late stays reachable through another reference.
    EXPECT_EQ(lastBody_->count(), 0u);
  }
}

TEST_F(NativeSessionClientBinaryTest, CurrentNoteMustBeAJSONObject) {
  imageReplies_.push_back({200, R"({"revision":3,"blocks":[]})", {}});
  EXPECT_EQ(run(client_->noteImageCurrentNote(locator(), deadline(), {})),
            (json{{"revision", 3}, {"blocks", json::array()}}));
  ASSERT_EQ(imageCalls_.size(), 1u);
  EXPECT_EQ(requestPath(imageCalls_[0].request),
            std::string("/v1/meetings/") + kAsset + "/notes/RAW");
  EXPECT_EQ(imageCalls_[0].request.headers.get("Accept"), "application/json");
  // The note has its own cap of 24 MiB: 24 * 1024 * 1024 = 25165824. It is larger than the 20 MiB
  // allowed for an image or a document.
  EXPECT_EQ(imageCalls_[0].limit, 25165824u);
  // Once the JSON is parsed the raw bytes are dropped, so a successful read also leaves the body
  // empty.
  EXPECT_EQ(lastBody_->count(), 0u);

  // This is valid JSON but an array. The failure carries status 0 rather than 200, which sets a
  // reply with unusable content apart from one refused for its HTTP status.
  imageReplies_.push_back({200, "[1,2]", {}});
  EXPECT_EQ(failureOf<HTTPFailure>([&] {
              run(client_->noteImageCurrentNote(locator(), deadline(), {}));
            }).status(),
            0);
}

TEST_F(NativeSessionClientBinaryTest, FolderDocumentAcceptsOnlyStatus200) {
  imageReplies_.push_back({200, "%PDF", {}});
  const auto response = run(client_->folderFileContent(kAsset, deadline(), {}));
  EXPECT_EQ(response.body->take(), "%PDF");
  ASSERT_EQ(imageCalls_.size(), 1u);
  EXPECT_EQ(requestPath(imageCalls_[0].request),
            std::string("/v1/folder-documents/") + kAsset + "/content");
  EXPECT_EQ(imageCalls_[0].request.headers.get("Accept"), "application/octet-stream");
  EXPECT_EQ(imageCalls_[0].limit, 20971520u);

  // A document is asked for whole, so a partial reply would be an incomplete file. Status 206,
  // which an image probe accepts, is therefore a failure here and is passed on as the failure's
  // status.
  imageReplies_.push_back({206, "%P", {}});
  EXPECT_EQ(failureOf<HTTPFailure>([&] {
              run(client_->folderFileContent(kAsset, deadline(), {}));
            }).status(),
            206);
}

// --- Audio data -------------------------------------------------------------------

std::string chunkPath(const std::string& sequence = "12") {
  return std::string("/v1/capture-sessions/") + kSession + "/chunks/" + sequence;
}

// The full set of eight headers for a capture chunk. Tests that need a refused set start from this
// one and change a single thing, so that the change is the reason for the refusal.
NativeSessionClient::AudioHeaders chunkHeaders() {
  return {{"X-Content-SHA256", std::string(64, 'a')},
          {"X-Source", "MIC"},
          {"X-Segment-Id", kAsset},
          {"X-First-Sample", "0"},
          {"X-Sample-Count", "120000"},
          {"X-Mono-Start-Ns", "123456789"},
          {"X-Capture-Generation", "1"},
          {"X-Lease-Version", "3"}};
}

// The sequence must be plain decimal digits that fit in 64 unsigned bits: 18446744073709551615 is
// 2^64 - 1 and passes, one more does not. The session id may be in either case. Signs, trailing
// characters, a query and a missing leading slash are refused, as the whole path has to match.
TEST(NativeSessionClientChunkPath, RecognisesOnlyTheRetainedChunkPath) {
  const std::string base = std::string("/v1/capture-sessions/") + kSession + "/chunks/";
  EXPECT_TRUE(NativeSessionClient::isRetainedCaptureChunkPath(base + "0"));
  EXPECT_TRUE(NativeSessionClient::isRetainedCaptureChunkPath(base + "18446744073709551615"));
  EXPECT_TRUE(NativeSessionClient::isRetainedCaptureChunkPath(
      "/v1/capture-sessions/1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F/chunks/1"));
  for (const std::string& path :
       {base + "18446744073709551616", base + "1a", base + "+1", base, base + "1/", base + "1?x=1",
        std::string("/v1/capture-sessions/not-a-uuid/chunks/1"),
        std::string("v1/capture-sessions/") + kSession + "/chunks/1",
        std::string("/v1/recoveries/") + kSession + "/chunks/1"})
    EXPECT_FALSE(NativeSessionClient::isRetainedCaptureChunkPath(path)) << path;
}

TEST_F(NativeSessionClientBinaryTest, AudioReadIsSentWithItsRangeAndAcceptsUpToItsLimit) {
  transport_.enqueue(rawReply(206, std::string(44, 'R')));
  const auto reply = run(client_->audioData(std::string("/v1/audio/") + kAsset, "GET", std::nullopt,
                                            {{"Range", "bytes=0-43"}}, std::nullopt));
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body.size(), 44u);
  const HTTPRequest& sent = transport_.requests().back();
  EXPECT_EQ(sent.headers.get("Accept"), "audio/wav");
  EXPECT_EQ(sent.headers.get("Range"), "bytes=0-43");
  EXPECT_FALSE(sent.headers.contains("Content-Type"));
  EXPECT_FALSE(sent.headers.contains("Idempotency-Key"));

  transport_.enqueue(rawReply(200, std::string(1440044, 'a')));
  EXPECT_EQ(run(client_->audioData(std::string("/v1/audio/") + kAsset, "GET", std::nullopt, {},
                                   std::nullopt))
                .body.size(),
            1440044u);
  // One byte above the 1440044 that was just accepted. In pieces of 65536 bytes the excess shows
  // up in the 22nd piece, so the limit is applied to what has arrived so far, and the body is
  // stopped, not merely ignored.
  Reply tooLong = rawReply(200, std::string(1440045, 'a'));
  tooLong.pieceSize = 65536;
  transport_.enqueue(tooLong);
  const std::size_t stopped = transport_.stoppedBodies();
  // The failure reports status 200 because the service did answer with success; it was the length
  // of the body that the client refused.
  EXPECT_EQ(failureOf<HTTPFailure>([&] {
              run(client_->audioData(std::string("/v1/audio/") + kAsset, "GET", std::nullopt, {},
                                     std::nullopt));
            }).status(),
            200);
  EXPECT_EQ(transport_.stoppedBodies(), stopped + 1);
}

// No exchange can hold a caller (or the shared refresh) for ever: JSON calls,
// the refresh and the logout get 30 s in all; transfers of audio and
// attachments 30 s plus their size at 32 KiB/s (downloads counted at the
// most they accept). The audio stream's request opens a long-lived stream
// and has no total.
TEST_F(NativeSessionClientBinaryTest, BoundsEveryExchangeInTotal) {
  // Multiplies before dividing to keep the fraction of a second. For 240000 bytes the result is 30
  // s + 7.32421875 s, and for 1048576 bytes it is 30 s + 32 s = 62 s. The products stay far below
  // the 64-bit range.
  const auto atFloorRate = [](std::int64_t bytes) {
    return 30s + Nanoseconds(bytes * 1000000000 / 32768);
  };
  // An empty access token forces a refresh ahead of the first call, which is why seven requests
  // are expected from six client calls.
  client_->startFixture("", "R0", 900);  // the first call refreshes
  transport_.enqueue(grantReply("A1", "R1"));
  transport_.enqueue(rawReply(200, "{}"));
  run(client_->call("/v1/notes", "GET"));
  transport_.enqueue(rawReply(200, "RIFF"));
  run(client_->audioData(std::string("/v1/audio/") + kAsset, "GET", std::nullopt, {},
                         std::nullopt));
  transport_.enqueue(rawReply(200, "{}"));
  run(client_->audioData(chunkPath(), "PUT", std::string(240000, 'p'), chunkHeaders(),
                         "chunk-KEY-12", [] {}));
  Reply range = rawReply(206, "RIFF");
  transport_.enqueue(range);
  run(client_->transcriptAudioRange(kAsset, kTarget, 0, 3, {}));
  transport_.enqueue(rawReply(200, "{}"));
  run(client_->uploadAttachment(kAsset, std::string(1048576, 'a'), "key-12345678"));
  transport_.enqueue(rawReply(200, "{}"));
  run(client_->logout());

  // In the order sent. The transcript range asks for just four bytes yet gets the time for 240000,
  // and the audio read gets the time for 1440044, because a download is timed by its cap and not
  // by its actual size.
  const std::vector<std::pair<std::string, Nanoseconds>> expected = {
      {"/v1/auth/refresh", 30s},
      {"/v1/notes", 30s},
      {std::string("/v1/audio/") + kAsset, atFloorRate(1440044)},
      {chunkPath(), atFloorRate(240000)},
      {std::string("/v1/audio/") + kAsset, atFloorRate(240000)},
      {std::string("/v1/attachments/") + kAsset + "/content", atFloorRate(1048576)},
      {"/v1/auth/logout", 30s},
  };
  const auto& sent = transport_.requests();
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(requestPath(sent[i]), expected[i].first);
    EXPECT_EQ(sent[i].totalTimeout, expected[i].second) << expected[i].first;
  }
  // The logout ended the session, so a new one is started before asking for the stream request.
  client_->startFixture("A0", "R0", 900);
  EXPECT_EQ(run(client_->audioStreamRequest(kSession)).totalTimeout, std::nullopt);
}

TEST_F(NativeSessionClientBinaryTest, ChunkUploadCarriesItsHeadersAsGiven) {
  transport_.enqueue(rawReply(200, R"({"durable":true})"));
  int checks = 0;
  const auto reply = run(client_->audioData(chunkPath(), "PUT", std::string(240000, 'p'),
                                            chunkHeaders(), "chunk-KEY-12", [&] { ++checks; }));
  EXPECT_EQ(reply.status, 200);
  // The caller's check runs once for the single send. It guards the dispatch, so the count grows
  // with the number of sends, as the 401 test below shows with two.
  EXPECT_EQ(checks, 1);
  const HTTPRequest& sent = transport_.requests().back();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.body.size(), 240000u);
  EXPECT_EQ(sent.headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(sent.headers.get("Accept"), "application/json");
  EXPECT_EQ(sent.headers.get("Idempotency-Key"), "chunk-KEY-12");
  // Walks the raw fields to compare names exactly, including their case; a lookup by name might
  // hide a change of case.
  for (const auto& [name, value] : chunkHeaders()) {
    bool found = false;
    for (const auto& [sentName, sentValue] : sent.headers.fields())
      if (sentName == name && sentValue == value) found = true;
    EXPECT_TRUE(found) << name;
  }
}

TEST_F(NativeSessionClientBinaryTest, RefusesEveryOtherAudioShapeUnsent) {
  using Headers = NativeSessionClient::AudioHeaders;
  const std::string read = std::string("/v1/audio/") + kAsset;
  const std::string recovery = std::string("/v1/recoveries/") + kSession + "/chunks/3";
  const std::string body(10, 'b');
  const std::function<void()> check = [] {};
  auto withHeader = [](std::string name, std::string value) {
    Headers headers = chunkHeaders();
    headers[std::move(name)] = std::move(value);
    return headers;
  };
  // One header beyond the full set of eight, so nothing but the extra one is wrong.
  Headers nine = chunkHeaders();
  nine["X-Extra"] = "1";
  Headers doubled = chunkHeaders();
  doubled["x-source"] = "SYSTEM";
  // One name is swapped for a foreign one, which keeps the count at eight. A check on the number
  // of headers alone would let this set through.
  Headers eightButOneForeign = chunkHeaders();
  eightButOneForeign.erase("X-Lease-Version");
  eightButOneForeign["X-Other"] = "1";

  struct Case {
    const char* name;
    std::string path;
    std::string method;
    std::optional<std::string> data;
    Headers headers;
    std::optional<std::string> key;
    NativeSessionClient::BeforeDispatch beforeDispatch;
  };
  // Each case breaks the allowed shape of a read, a capture chunk or a recovery chunk, and all of
  // them must give the same invalidConfiguration. Numeric limits are tested one step outside:
  // 240001 bytes of body, a header value of 129 bytes and a key of 7 bytes. The transport has no
  // reply queued, so nothing here is meant to reach it.
  const std::vector<Case> cases = {
      {"read with a key", read, "GET", std::nullopt, {{"Range", "bytes=0-1"}}, "key-12345", {}},
      {"read with a body", read, "GET", body, {}, std::nullopt, {}},
      {"read with PUT", read, "PUT", body, {}, "key-12345", check},
      {"read with another header",
       read,
       "GET",
       std::nullopt,
       {{"X-Source", "MIC"}},
       std::nullopt,
       {}},
      {"lower-case method", read, "get", std::nullopt, {}, std::nullopt, {}},
      {"unknown path", "/v1/audio", "GET", std::nullopt, {}, std::nullopt, {}},
      {"chunk with GET", chunkPath(), "GET", std::nullopt, {}, std::nullopt, {}},
      {"chunk of 240001 bytes", chunkPath(), "PUT", std::string(240001, 'b'), chunkHeaders(),
       "key-12345", check},
      {"empty chunk", chunkPath(), "PUT", std::string(), chunkHeaders(), "key-12345", check},
      {"chunk without key", chunkPath(), "PUT", body, chunkHeaders(), std::nullopt, check},
      {"chunk without check", chunkPath(), "PUT", body, chunkHeaders(), "key-12345", {}},
      {"nine headers", chunkPath(), "PUT", body, nine, "key-12345", check},
      {"a name twice in two cases", chunkPath(), "PUT", body, doubled, "key-12345", check},
      {"a foreign header", chunkPath(), "PUT", body, eightButOneForeign, "key-12345", check},
      {"value of 129 bytes", chunkPath(), "PUT", body,
       withHeader("X-Source", std::string(129, 'a')), "key-12345", check},
      {"empty value", chunkPath(), "PUT", body, withHeader("X-Source", ""), "key-12345", check},
      {"value with a tab", chunkPath(), "PUT", body, withHeader("X-Source", "M\tC"), "key-12345",
       check},
      {"value not UTF-8", chunkPath(), "PUT", body, withHeader("X-Source", "\xff"), "key-12345",
       check},
      {"key of 7 bytes", chunkPath(), "PUT", body, chunkHeaders(), "key-123", check},
      {"key with a line feed", chunkPath(), "PUT", body, chunkHeaders(), "key-1234\n", check},
      {"recovery with X-Source",
       recovery,
       "PUT",
       body,
       {{"X-Content-SHA256", "ab"}, {"X-Source", "MIC"}},
       "key-12345",
       check},
      {"sequence 2^64", chunkPath("18446744073709551616"), "PUT", body, chunkHeaders(), "key-12345",
       check},
  };
  for (const Case& test : cases) {
    const auto failure = failureOf<SessionFailure>([&] {
      run(client_->audioData(test.path, test.method, test.data, test.headers, test.key,
                             test.beforeDispatch));
    });
    EXPECT_EQ(failure.kind(), Kind::invalidConfiguration) << test.name;
  }
  EXPECT_TRUE(transport_.requests().empty());

  // The edges that pass: a key of 8 bytes, a recovery chunk with its one header.
  transport_.setHandler([](const HTTPRequest&) { return rawReply(200, "{}"); });
  // "key-1234" has exactly eight bytes, one more than the refused "key-123". The recovery header
  // in the next call is written in lower case, so allowed names are matched without regard to
  // case.
  run(client_->audioData(chunkPath(), "PUT", body, chunkHeaders(), "key-1234", check));
  run(client_->audioData(recovery, "PUT", body, {{"x-content-sha256", "ab"}}, "key-12345", check));
  EXPECT_EQ(transport_.requests().size(), 2u);
}

TEST_F(NativeSessionClientBinaryTest, AudioUploadRefreshesOnceAfterA401AndEndsAfterTwo) {
  // The first upload meets one 401, then a grant, then success. The check runs before both sends,
  // since the caller's situation may have changed while the refresh was under way.
  transport_.enqueue(rawReply(401));
  transport_.enqueue(grantReply("A1", "R1"));
  transport_.enqueue(rawReply(201, "{}"));
  int checks = 0;
  const auto reply = run(client_->audioData(chunkPath(), "PUT", std::string("pcm"), chunkHeaders(),
                                            "chunk-key-1", [&] { ++checks; }));
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(checks, 2);
  const auto& sent = transport_.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].headers.get("Authorization"), "Bearer A1");
  EXPECT_EQ(sent[2].headers.get("Idempotency-Key"), "chunk-key-1");
  EXPECT_EQ(sent[2].body, "pcm");

  // The session is still active with A1, so a new upload may refresh once more. A second 401, this
  // time for the fresh token A2, cannot be cured by refreshing again: the upload fails with 401
  // and the session requires a new login.
  transport_.enqueue(rawReply(401));
  transport_.enqueue(grantReply("A2", "R2"));
  transport_.enqueue(rawReply(401));
  EXPECT_EQ(failureOf<HTTPFailure>([&] {
              run(client_->audioData(chunkPath(), "PUT", std::string("pcm"), chunkHeaders(),
                                     "chunk-key-2", [] {}));
            }).status(),
            401);
  EXPECT_EQ(client_->state(), SessionState::reloginRequired);
}

// --- Transcript audio ranges -------------------------------------------------------

TEST_F(NativeSessionClientBinaryTest, RangeRequestCarriesRangeAndTargetAndReturnsTheReply) {
  // 240000 bytes is the longest range that may be asked for, and positions 0 to 239999 ask for
  // exactly that. The reply's three headers are handed on as text, unparsed.
  Reply reply = rawReply(206, std::string(240000, 'w'));
  reply.headers = {{"Content-Range", "bytes 0-239999/480000"},
                   {"Content-Length", "240000"},
                   {"Content-Type", "audio/wav"}};
  transport_.enqueue(reply);
  const NativeBinaryResponse response =
      run(client_->transcriptAudioRange(kAsset, kTarget, 0, 239999, {}));
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.data.size(), 240000u);
  EXPECT_EQ(response.contentRange, "bytes 0-239999/480000");
  EXPECT_EQ(response.contentLength, "240000");
  EXPECT_EQ(response.contentType, "audio/wav");
  const HTTPRequest& sent = transport_.requests().back();
  EXPECT_EQ(sent.url, std::string(kAPIOrigin) + "/v1/audio/" + kAsset);
  EXPECT_EQ(sent.headers.get("Accept"), "audio/wav");
  EXPECT_EQ(sent.headers.get("Range"), "bytes=0-239999");
  EXPECT_EQ(sent.headers.get("X-Transcript-Playback-Target"), kTarget);

  // A 200 is returned too: the caller insists on 206.
  transport_.enqueue(rawReply(200, "ab"));
  // 4294967293 is accepted as a last position, and 4294967294 is listed as past it in the next
  // test. The range spans two bytes, so its length plays no part here.
  EXPECT_EQ(run(client_->transcriptAudioRange(kAsset, kTarget, 4294967292, 4294967293, {})).status,
            200);
}

TEST_F(NativeSessionClientBinaryTest, RefusesMalformedRangesUnsent) {
  struct Case {
    std::string asset;
    std::string token;
    std::int64_t first;
    std::int64_t last;
  };
  // Each row fails one rule for the asset id, the token or the positions. Because the range is
  // inclusive, 0 to 240000 is already one byte too long. The asset id must come in lower case; it
  // is not converted as an attachment upload's id is.
  const std::vector<Case> cases = {
      {kAsset, kTarget, 0, 240000},      // 240,001 bytes
      {kAsset, kTarget, 0, 4294967294},  // past the last position
      {kAsset, kTarget, -1, 10},
      {kAsset, kTarget, 10, 9},
      {"0B9E8F7A-6D5C-4B3A-8291-A0B1C2D3E4F5", kTarget, 0, 1},
      {kAsset, "not-a-token", 0, 1},
  };
  for (const Case& test : cases) {
    const auto failure = failureOf<TranscriptPlaybackFailure>([&] {
      run(client_->transcriptAudioRange(test.asset, test.token, test.first, test.last, {}));
    });
    EXPECT_EQ(failure.kind(), TranscriptPlaybackFailure::Kind::responseInvalid)
        << test.asset << " " << test.first << "-" << test.last;
  }
  EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(NativeSessionClientBinaryTest, RangeReplyMustAnnounceAShortLength) {
  // Three ways to break the length rule: none announced, one above 240000 announced, and a modest
  // 100 announced but 240001 bytes delivered. The last shows that the announcement is not relied
  // upon: four pieces of 50000 bytes fit, and the fifth brings the total past the limit.
  Reply unannounced = rawReply(206, "ab");
  unannounced.expectedLength = -1;
  Reply announcedLong = rawReply(206, std::string(10, 'a'));
  announcedLong.expectedLength = 240001;
  Reply grown = rawReply(206, std::string(240001, 'a'));
  grown.expectedLength = 100;
  grown.pieceSize = 50000;
  for (const Reply& reply : {unannounced, announcedLong, grown}) {
    transport_.enqueue(reply);
    const std::size_t stopped = transport_.stoppedBodies();
    EXPECT_THROW(run(client_->transcriptAudioRange(kAsset, kTarget, 0, 1, {})),
                 TranscriptPlaybackFailure);
    // In all three cases the transfer must be stopped exactly once, so a refused reply does not go
    // on downloading in the background.
    EXPECT_EQ(transport_.stoppedBodies(), stopped + 1);
  }
}

TEST_F(NativeSessionClientBinaryTest, RangeAfterTwo401sEndsTheSession) {
  transport_.enqueue(rawReply(401));
  transport_.enqueue(grantReply("A1", "R1"));
  transport_.enqueue(rawReply(206, "ab"));
  EXPECT_EQ(run(client_->transcriptAudioRange(kAsset, kTarget, 0, 1, {})).status, 206);
  EXPECT_EQ(transport_.requests().back().headers.get("Authorization"), "Bearer A1");

  // A second refusal after a refresh ends the session as it does for uploads, but the caller gets
  // SessionFailure with kind ended here instead of HTTPFailure with status 401. Code that handles
  // both kinds of call has to expect both.
  transport_.enqueue(rawReply(401));
  transport_.enqueue(grantReply("A2", "R2"));
  transport_.enqueue(rawReply(401));
  EXPECT_EQ(failureOf<SessionFailure>([&] {
              run(client_->transcriptAudioRange(kAsset, kTarget, 0, 1, {}));
            }).kind(),
            Kind::ended);
  EXPECT_EQ(client_->state(), SessionState::reloginRequired);
}

TEST_F(NativeSessionClientBinaryTest, RangeCheckThatFailsFirstStopsRefreshAndRequest) {
  // With an empty access token a refresh would come first. The empty request record shows that the
  // caller's check runs before even that, so a stale playback costs no token exchange.
  client_->startFixture("", "R0", 900);  // a refresh would be due
  EXPECT_THROW(run(client_->transcriptAudioRange(kAsset, kTarget, 0, 1,
                                                 [] { throw std::runtime_error("stale"); })),
               std::runtime_error);
  EXPECT_TRUE(transport_.requests().empty());
}

// --- Attachment upload ----------------------------------------------------------

TEST_F(NativeSessionClientBinaryTest, UploadSendsTheBytesUnderTheLowerCaseId) {
  // The body is exactly 20971520 bytes, the largest accepted upload, and the ten-byte key lies
  // within the allowed length. One byte more is refused in the next test.
  transport_.enqueue(rawReply(201, R"({"id":"x","state":"UPLOADING"})"));
  const json reply = run(client_->uploadAttachment("0B9E8F7A-6D5C-4B3A-8291-A0B1C2D3E4F5",
                                                   std::string(20971520, 'i'), "upload-key"));
  EXPECT_EQ(reply, (json{{"id", "x"}, {"state", "UPLOADING"}}));
  const HTTPRequest& sent = transport_.requests().back();
  EXPECT_EQ(sent.url, std::string(kAPIOrigin) + "/v1/attachments/" + kAsset + "/content");
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.body.size(), 20971520u);
  EXPECT_EQ(sent.headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(sent.headers.get("Accept"), "application/json");
  EXPECT_EQ(sent.headers.get("Idempotency-Key"), "upload-key");
}

TEST_F(NativeSessionClientBinaryTest, UploadRefusesBadArgumentsUnsent) {
  struct Case {
    std::string id;
    std::size_t size;
    std::string key;
  };
  // The sizes 0 and 20971521 lie just outside the allowed 1 to 20971520 bytes, and keys of 7 and
  // 129 bytes just outside the allowed lengths. The key with a line feed is long enough, so it is
  // refused for the character, which would otherwise end up in a header line.
  for (const Case& test : std::vector<Case>{{kAsset, 0, "upload-key"},
                                            {kAsset, 20971521, "upload-key"},
                                            {"not-a-uuid", 1, "upload-key"},
                                            {kAsset, 1, "upload7"},
                                            {kAsset, 1, "upload-key\n"},
                                            {kAsset, 1, std::string(129, 'k')}}) {
    const auto failure = failureOf<SessionFailure>(
        [&] { run(client_->uploadAttachment(test.id, std::string(test.size, 'i'), test.key)); });
    EXPECT_EQ(failure.kind(), Kind::invalidConfiguration) << test.size << " " << test.key;
  }
  EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(NativeSessionClientBinaryTest, UploadReplyIsBoundedAndMustBeAnObject) {
  // Six characters before the run of x and two after it make 65531 + 8 = 65539 bytes, three more
  // than 65536. It would be valid JSON, so its size is what gets it refused.
  Reply big = rawReply(201, "{\"a\":\"" + std::string(65531, 'x') + "\"}");  // over 64 KiB
  big.pieceSize = 4096;
  transport_.enqueue(big);
  const auto oversized = failureOf<HTTPFailure>(
      [&] { run(client_->uploadAttachment(kAsset, "bytes", "upload-key")); });
  EXPECT_EQ(oversized.status(), 201);
  // A reply cut off by the limit is not searched for an error code, so the failure has the status
  // alone.
  EXPECT_FALSE(oversized.safeCode());

  // An array is not an acceptable result, and status 0 marks it as a bad body in spite of the 200.
  // The 409 that follows keeps its status and also yields the code from its JSON, which a caller
  // can act on.
  transport_.enqueue(rawReply(200, "[]"));
  EXPECT_EQ(failureOf<HTTPFailure>([&] {
              run(client_->uploadAttachment(kAsset, "bytes", "upload-key"));
            }).status(),
            0);
  transport_.enqueue(rawReply(409, R"({"code":"ATTACHMENT_IMMUTABLE"})"));
  const auto refused = failureOf<HTTPFailure>(
      [&] { run(client_->uploadAttachment(kAsset, "bytes", "upload-key")); });
  EXPECT_EQ(refused.status(), 409);
  EXPECT_EQ(refused.safeCode(), "ATTACHMENT_IMMUTABLE");
}

TEST_F(NativeSessionClientBinaryTest, UploadRefreshesOnceAfterA401AndEndsAfterTwo) {
  transport_.enqueue(rawReply(401));
  transport_.enqueue(grantReply("A1", "R1"));
  transport_.enqueue(rawReply(200, R"({"ok":true})"));
  EXPECT_EQ(run(client_->uploadAttachment(kAsset, "bytes", "upload-key")), (json{{"ok", true}}));
  EXPECT_EQ(transport_.requests().back().headers.get("Authorization"), "Bearer A1");
  EXPECT_EQ(transport_.requests().back().body, "bytes");

  // The first upload recovered with A1, so this one starts from a working session. Its second 401
  // follows a fresh grant, and the client gives up instead of refreshing in a loop.
  transport_.enqueue(rawReply(401));
  transport_.enqueue(grantReply("A2", "R2"));
  transport_.enqueue(rawReply(401));
  EXPECT_EQ(failureOf<HTTPFailure>([&] {
              run(client_->uploadAttachment(kAsset, "bytes", "upload-key"));
            }).status(),
            401);
  EXPECT_EQ(client_->state(), SessionState::reloginRequired);
}

TEST_F(NativeSessionClientBinaryTest, SharedUploadBytesAreSentAndResentUncopied) {
  // The caller shares ownership of immutable bytes with the request, so they stay alive through
  // the refresh and the second send without being duplicated.
  const auto bytes = std::make_shared<const std::string>(4096, 's');
  transport_.enqueue(rawReply(401));
  transport_.enqueue(grantReply("A1", "R1"));
  transport_.enqueue(rawReply(200, R"({"ok":true})"));
  EXPECT_EQ(run(client_->uploadAttachment(kAsset, bytes, "upload-key")), (json{{"ok", true}}));
  const auto& sent = transport_.requests();
  ASSERT_EQ(sent.size(), 3u);
  // Requests 0 and 2 are the two PUTs, and request 1 between them is the refresh. Comparing the
  // pointers, not just the contents, proves that both sends used the caller's own buffer.
  for (const std::size_t put : {std::size_t{0}, std::size_t{2}}) {
    EXPECT_EQ(sent[put].method, "PUT");
    EXPECT_EQ(sent[put].sharedBody.get(), bytes.get()) << put;
    EXPECT_EQ(sent[put].body, *bytes) << put;
    EXPECT_EQ(sent[put].headers.get("Content-Type"), "application/octet-stream") << put;
    EXPECT_EQ(sent[put].headers.get("Idempotency-Key"), "upload-key") << put;
  }
  EXPECT_EQ(sent[2].headers.get("Authorization"), "Bearer A1");

  // No bytes at all are refused unsent like empty ones.
  EXPECT_EQ(
      failureOf<SessionFailure>([&] {
        run(client_->uploadAttachment(kAsset, std::shared_ptr<const std::string>(), "upload-key"));
      }).kind(),
      Kind::invalidConfiguration);
  // Still the three requests from above, so the null pointer was turned away before anything was
  // sent.
  EXPECT_EQ(transport_.requests().size(), 3u);
}

// --- Audio stream request ----------------------------------------------------------

TEST_F(NativeSessionClientBinaryTest, StreamRequestSwapsTheSchemeAndCarriesTheRelayHeader) {
  // This call builds a request and leaves opening the stream to its caller, so nothing reaches the
  // transport while the token is good. The session id is given in upper case and appears in lower
  // case in the URL.
  const HTTPRequest secure =
      run(client_->audioStreamRequest("1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F"));
  EXPECT_EQ(secure.url,
            std::string("wss://api.example.test/v1/capture-sessions/") + kSession + "/stream");
  EXPECT_EQ(secure.method, "GET");
  EXPECT_EQ(secure.headers.get("X-Zunka-Audio-Relay"), "1");
  EXPECT_EQ(secure.headers.get("Authorization"), "Bearer A0");
  EXPECT_EQ(secure.headers.get("Cache-Control"), "no-store");
  EXPECT_TRUE(transport_.requests().empty());

  // The stream scheme follows the origin: https became wss above, and plain http becomes ws here.
  // The host and the port 4317 are kept as they are.
  makeClient("http://127.0.0.1:4317", true);
  EXPECT_EQ(run(client_->audioStreamRequest(kSession)).url,
            std::string("ws://127.0.0.1:4317/v1/capture-sessions/") + kSession + "/stream");
}

TEST_F(NativeSessionClientBinaryTest, StreamRequestRefusesANonUUIDBeforeAnyRefresh) {
  // The empty token makes a refresh due, yet the bad id is refused without one. The valid id
  // afterwards does trigger the refresh and carries A1, which confirms that it was still
  // outstanding.
  client_->startFixture("", "R0", 900);
  EXPECT_EQ(failureOf<SessionFailure>([&] { run(client_->audioStreamRequest("abc")); }).kind(),
            Kind::invalidConfiguration);
  EXPECT_TRUE(transport_.requests().empty());

  transport_.enqueue(grantReply("A1", "R1"));
  EXPECT_EQ(run(client_->audioStreamRequest(kSession)).headers.get("Authorization"), "Bearer A1");
}

}  // namespace
}  // namespace norvale
