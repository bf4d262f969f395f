/*
 * Drives NativeSessionClient through real HTTP exchanges for audio, attachments, images and folder
 * documents, and checks both what the caller receives and what the service double recorded. The
 * fixture joins a client, two transports and the double, which shares its stored bytes and
 * accounts with the test through store_ and accounts_. A test first places bytes in the store or
 * scripts a reply for one method and path, then runs a client task to its end on the loop, then
 * reads the recorded requests or uploads. Failures travel back as exceptions out of run().
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/async/TaskScope.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "features/session/images/NativeNoteImageTransport.h"
#include "features/session/rules/NativeSessionClient.h"
#include "features/session/rules/RefreshVault.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/BinaryRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::Reply;
using servicedouble::ScriptedReply;

constexpr const char* kBinaryUser = "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f";
constexpr const char* kAsset = "0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5";
constexpr const char* kSession = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr const char* kTarget = "AQ.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr std::size_t kMiB = 1024 * 1024;

// Gives bytes that depend on their position, so a shifted, cut or reordered body does not compare
// equal by luck. The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0
// is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The client on a private main context iterated by the test, through the
// libsoup transport (and a second one for images and documents), against
// the service double on its own thread.
class NativeSessionClientBinaryIntegrationTest : public ::testing::Test {
 protected:
  // The routes go in before the client exists, so no request can meet a double without them. The
  // client gets transport_ by reference and the image loader as a function that captures this, so
  // both depend on the fixture staying where it is.
  NativeSessionClientBinaryIntegrationTest() {
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    store_ = servicedouble::installBinaryRoutes(double_.service());
    auto images = [this](HTTPRequest request, std::size_t limit, NativeNoteImageDeadline deadline) {
      return NativeNoteImageTransport::load(*imageTransport_, std::move(request), limit,
                                            std::move(deadline));
    };
    client_ = std::make_unique<NativeSessionClient>(double_.baseURL(), kBinaryUser,
                                                    std::make_unique<MemoryRefreshVault>(),
                                                    *transport_, executor_, nullptr, images);
    // The account must know the refresh token that the client starts with; the 401 test relies on
    // the double exchanging it for a new access token. The 900 seconds keep the first token from
    // falling due during a test.
    accounts_->addRefreshToken("fixture-refresh", kBinaryUser);
    client_->startFixture("fixture-access", "fixture-refresh", 900);
  }
  // Teardown runs from user to used: the client first, since it refers to the transports, then the
  // transports, and last the loop is drained of work they left behind. Doing this in the body,
  // ahead of member destruction, means the loop, the executor and the double are all still alive
  // meanwhile.
  ~NativeSessionClientBinaryIntegrationTest() override {
    client_.reset();
    transport_.reset();
    imageTransport_.reset();
    loop_.drain(100);
  }

  template <class T>
  T run(Task<T> task, std::chrono::milliseconds limit = 20s) {
    return loop_.run(executor_, std::move(task), limit);
  }

  // A deadline is an absolute point plus the clock to read it against. Both come from
  // steadySeconds, because a point taken from one clock means nothing on another.
  static NativeNoteImageDeadline deadline(double seconds = 10) {
    return {steadySeconds() + seconds, steadySeconds};
  }

  // Reduces a download to its image failure code so that a test can compare strings. A download
  // that succeeds gives "none", and an exception of another type passes through and fails the
  // test.
  std::string imageFailureCode(Task<NativeNoteImageResponse> task) {
    try {
      run(std::move(task));
    } catch (const NativeNoteImageFailure& failure) {
      return failure.code();
    }
    return "none";
  }

  // Declaration order matters here: the executor is built from the loop's context and the
  // transports from the executor, so each must already exist when the next is initialised.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  std::unique_ptr<SoupHTTPTransport> transport_ = std::make_unique<SoupHTTPTransport>(executor_);
  std::unique_ptr<SoupHTTPTransport> imageTransport_ =
      std::make_unique<SoupHTTPTransport>(executor_);
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::BinaryStore> store_;
  std::unique_ptr<NativeSessionClient> client_;
};

TEST_F(NativeSessionClientBinaryIntegrationTest, ReadsTranscriptAudioRanges) {
  const std::string audio = pattern(480000);
  store_->putAudio(kAsset, audio);

  // Both ends of the range are inclusive, so 1000 to 240999 is 240999 - 1000 + 1 = 240000 bytes,
  // which is why the expected data is substr(1000, 240000).
  const NativeBinaryResponse range =
      run(client_->transcriptAudioRange(kAsset, kTarget, 1000, 240999, {}));
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.data, audio.substr(1000, 240000));
  EXPECT_EQ(range.contentRange, "bytes 1000-240999/480000");
  EXPECT_EQ(range.contentLength, "240000");
  EXPECT_EQ(range.contentType, "audio/wav");

  const auto requests = double_.service().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=1000-240999");
  EXPECT_EQ(requests[0].header("X-Transcript-Playback-Target"), kTarget);
  EXPECT_EQ(requests[0].header("Accept"), "audio/wav");

  // The same asset through the audio read, first its 44-byte header.
  const auto header =
      run(client_->audioData(std::string("/v1/audio/") + kAsset, "GET", std::nullopt,
                             {{"Range", "bytes=0-43"}}, std::nullopt));
  EXPECT_EQ(header.status, 206);
  EXPECT_EQ(header.body, audio.substr(0, 44));
}

TEST_F(NativeSessionClientBinaryIntegrationTest, UploadsChunksWithTheirHeaders) {
  const std::string pcm = pattern(240000);
  const NativeSessionClient::AudioHeaders headers = {{"X-Content-SHA256", std::string(64, 'c')},
                                                     {"X-Source", "SYSTEM"},
                                                     {"X-Segment-Id", kAsset},
                                                     {"X-First-Sample", "240000"},
                                                     {"X-Sample-Count", "120000"},
                                                     {"X-Mono-Start-Ns", "5000000000"},
                                                     {"X-Capture-Generation", "2"},
                                                     {"X-Lease-Version", "9"}};
  const std::string path = std::string("/v1/capture-sessions/") + kSession + "/chunks/18";
  const auto reply = run(client_->audioData(
      path, "PUT", pcm, headers, "chunk-1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F-18", [] {}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body), (json{{"session_id", kSession},
                                           {"seq", 18},
                                           {"durable", true},
                                           {"sha256", std::string(64, 'c')}}));

  // A recovery chunk goes through the same audioData call but with the checksum as its sole extra
  // header. The missing X-Source checked at the end shows that nothing from the first upload leaks
  // into the second.
  const std::string recoveryPath = std::string("/v1/recoveries/") + kAsset + "/chunks/4";
  run(client_->audioData(recoveryPath, "PUT", std::string("pcm!"),
                         {{"X-Content-SHA256", std::string(64, 'd')}}, "recovery-key-4", [] {}));

  const auto uploads = store_->uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].path, path);
  EXPECT_EQ(uploads[0].body, pcm);
  for (const auto& [name, value] : headers) EXPECT_EQ(uploads[0].header(name), value) << name;
  EXPECT_EQ(uploads[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(uploads[0].header("Accept"), "application/json");
  EXPECT_EQ(uploads[0].header("Idempotency-Key"), "chunk-1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F-18");
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer fixture-access");
  EXPECT_EQ(uploads[1].path, recoveryPath);
  EXPECT_EQ(uploads[1].body, "pcm!");
  EXPECT_FALSE(uploads[1].header("X-Source"));
}

TEST_F(NativeSessionClientBinaryIntegrationTest, RefreshesAndResendsAChunkRefusedWith401) {
  const std::string path = std::string("/v1/capture-sessions/") + kSession + "/chunks/1";
  // The scripted 401 answers the first PUT, and the installed routes answer what follows. The
  // exchange is therefore three requests: the refused PUT, the refresh, and the PUT again with the
  // new token but the same key and body, so the service can recognise the repeat.
  double_.service().script("PUT", path,
                           ScriptedReply::respond(Reply::error(401, "UNAUTHENTICATED")));
  const auto reply = run(client_->audioData(path, "PUT", std::string("pcm"),
                                            {{"X-Content-SHA256", "ab"}}, "chunk-key-1", [] {}));
  EXPECT_EQ(reply.status, 200);
  const auto requests = double_.service().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/v1/auth/refresh");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(requests[2].header("Idempotency-Key"), "chunk-key-1");
  EXPECT_EQ(requests[2].body, "pcm");
}

TEST_F(NativeSessionClientBinaryIntegrationTest, UploadsAnAttachment) {
  const std::string bytes = pattern(3 * kMiB);
  // The id is passed in upper case and kAsset is the same id in lower case. The recorded path and
  // the reply both show the lower-case form, so the client converts it before building the URL.
  const json reply = run(client_->uploadAttachment("0B9E8F7A-6D5C-4B3A-8291-A0B1C2D3E4F5", bytes,
                                                   "8e1f7c2a-3b4d-4e5f-9a6b-7c8d9e0f1a2b"));
  EXPECT_EQ(reply, (json{{"id", kAsset}, {"state", "UPLOADING"}, {"bytes", 3 * kMiB}}));
  const auto uploads = store_->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].path, std::string("/v1/attachments/") + kAsset + "/content");
  EXPECT_EQ(uploads[0].body, bytes);
}

TEST_F(NativeSessionClientBinaryIntegrationTest, DownloadsImagesAndDocumentsUnderTheirCaps) {
  const std::string image = pattern(5 * kMiB);
  store_->putImage(kAsset, image);
  const NativeNoteImageLocator locator{kSession, "RAW", kSession, kAsset, 3};

  // The true argument makes this a probe for one byte. The total after the slash in Content-Range
  // still gives the full image size, so a caller learns the size without downloading the image.
  const auto probe = run(client_->noteImageContent(locator, true, deadline(), {}));
  EXPECT_EQ(probe.status, 206);
  EXPECT_EQ(probe.headers.get("Content-Range"), "bytes 0-0/" + std::to_string(image.size()));
  EXPECT_EQ(probe.body->take(), image.substr(0, 1));

  const auto whole = run(client_->noteImageContent(locator, false, deadline(), {}));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body->take(), image);
  // Read before the folder document is fetched, because back() is the latest request and must
  // still be the whole-image download here.
  const auto query = double_.service().requests().back().rawQuery;
  EXPECT_EQ(query, std::string("meeting_id=") + kSession +
                       "&kind=RAW&note_revision=3&block_id=" + kSession + "&context=CURRENT");

  store_->putFolderDocument(kAsset, image);
  EXPECT_EQ(run(client_->folderFileContent(kAsset, deadline(), {})).body->take(), image);
}

TEST_F(NativeSessionClientBinaryIntegrationTest, RefusesDownloadsPastTheirCapAndStopsThem) {
  // One byte past the 20 MiB cap, 20971521 in all, is the smallest body that has to be refused.
  // The same bytes serve as image and as folder document, since both downloads share that cap.
  const std::string oversized = pattern(20 * kMiB + 1);
  store_->putImage(kAsset, oversized);
  store_->putFolderDocument(kAsset, oversized);
  const NativeNoteImageLocator locator{kSession, "RAW", kSession, kAsset, 3};

  EXPECT_EQ(imageFailureCode(client_->noteImageContent(locator, false, deadline(), {})),
            "IMAGE_INTEGRITY_FAILED");
  EXPECT_EQ(imageFailureCode(client_->folderFileContent(kAsset, deadline(), {})),
            "IMAGE_INTEGRITY_FAILED");
  // A probe of the same image asks for one byte and gets it.
  EXPECT_EQ(run(client_->noteImageContent(locator, true, deadline(), {})).body->count(), 1u);
  // Refused on the announced length, before any body is read: a reply that
  // announces 20 MiB + 1 but sends one byte and hangs up is still refused
  // for its size, not seen as a lost connection.
  double_.service().script(
      "GET", std::string("/v1/attachments/") + kAsset + "/content",
      ScriptedReply::truncatedBody(Reply::bytes(200, "x", "image/png"), 20 * kMiB));
  EXPECT_EQ(imageFailureCode(client_->noteImageContent(locator, false, deadline(), {})),
            "IMAGE_INTEGRITY_FAILED");

  // The stopped transfers leave both transports usable.
  store_->putFolderDocument(kAsset, "small");
  // The document uses the image transport and the audio read uses the main one, so these two calls
  // cover both after the refusals.
  EXPECT_EQ(run(client_->folderFileContent(kAsset, deadline(), {})).body->take(), "small");
  store_->putAudio(kAsset, "RIFF");
  EXPECT_EQ(run(client_->audioData(std::string("/v1/audio/") + kAsset, "GET", std::nullopt, {},
                                   std::nullopt))
                .body,
            "RIFF");
}

// A 401 on an image download does not start the refresh and resend that a chunk upload gets. One
// recorded request proves that nothing followed it, and the state stays active, so the decision is
// left to the caller.
TEST_F(NativeSessionClientBinaryIntegrationTest, ImageDownloadOf401IsHandedBackWithoutRefresh) {
  store_->putImage(kAsset, "png");
  const NativeNoteImageLocator locator{kSession, "RAW", kSession, kAsset, 3};
  double_.service().script("GET", std::string("/v1/attachments/") + kAsset + "/content",
                           ScriptedReply::respond(Reply::error(401, "UNAUTHENTICATED")));
  try {
    run(client_->noteImageContent(locator, false, deadline(), {}));
    // Recorded as a failure rather than thrown, so a download that wrongly succeeds is reported
    // and the checks below still run.
    ADD_FAILURE() << "downloaded";
  } catch (const HTTPFailure& failure) {
    EXPECT_EQ(failure.status(), 401);
  }
  EXPECT_EQ(double_.service().requests().size(), 1u);
  EXPECT_EQ(client_->state(), SessionState::active);
}

TEST_F(NativeSessionClientBinaryIntegrationTest, AReplyHeadLaterThanTheDeadlineIsTheImageTimeout) {
  store_->putImage(kAsset, "png");
  const NativeNoteImageLocator locator{kSession, "RAW", kSession, kAsset, 3};
  // The three numbers work together: the reply would come after 3 s, the deadline is 0.3 s, and
  // the call must end within 2 s. Finishing under 2 s shows that the client stopped waiting at the
  // deadline instead of noticing it when the late reply arrived.
  double_.service().script("GET", std::string("/v1/attachments/") + kAsset + "/content",
                           ScriptedReply::delayHandler(3s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(imageFailureCode(client_->noteImageContent(locator, false, deadline(0.3), {})),
            "IMAGE_TIMEOUT");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace norvale
