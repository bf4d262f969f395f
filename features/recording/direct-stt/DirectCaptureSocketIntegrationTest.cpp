/*
 * Checks the grant request and the upload of finals as actual HTTP exchanges, while the provider
 * side stays a fake that gets no audio. The fixture wires the stores of the service double, a
 * session client and an audio flow API together and creates one capture session by an ordinary
 * call. A test then fetches a grant, puts finals into the shared buffer and opens the socket,
 * whose flush loop does the uploading. Client and socket run on the test's own loop, so they
 * progress only inside `loop_.run`, `iterateUntil` or `drain`, and these waits take real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/async/TaskScope.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/direct-stt/DirectCaptureSocket.h"
#include "features/recording/direct-stt/DirectSttFakesForTesting.h"
#include "features/recording/direct-stt/DirectSttFinalBuffer.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/DirectSttRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kDirectUser = "5b0e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2e";
constexpr const char* kDirectWorkspace = "c0ffee00-1234-4abc-9def-0123456789ac";
constexpr const char* kDirectDevice = "00000000-0000-4000-8000-00000000d401";

// The direct socket's service calls through the real session client over
// libsoup, against the service double on its own thread.
class DirectCaptureSocketIntegrationTest : public ::testing::Test {
 protected:
  // The stores build on one another: captures need the accounts and meetings, and the direct
  // routes need the accounts and captures. Token and availability are set before the client
  // exists, because the session call at the end already depends on the token and `grant()` on the
  // availability.
  DirectCaptureSocketIntegrationTest() {
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    meetings_ = servicedouble::installMeetingRoutes(double_.service(), accounts_);
    captures_ = servicedouble::installCaptureRoutes(double_.service(), accounts_, meetings_);
    direct_ = servicedouble::installDirectSttRoutes(double_.service(), accounts_, captures_);
    accounts_->addAccessToken("access-of-user", kDirectUser);
    captures_->setDirectSttAvailability(true, true);
    client_ = std::make_shared<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kDirectUser,
                              .access = "access-of-user",
                              .refresh = "refresh-of-user",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, nullptr},
        executor_);
    // The count is how a test learns that a reply was lost; without it there would be nothing on
    // the client side to wait for.
    client_->onConnectionFailure = [this](std::exception_ptr) { ++connectionFailures_; };
    api_ = std::make_shared<APIClientAudioFlowAPI>(client_);

    const std::string meeting = meetings_->addMeeting(kDirectWorkspace, kDirectUser, "定例");
    // Blocks until the service has answered, so `session_` names a session the capture store knows
    // before a test asks for a grant.
    const json session =
        loop_.run(executor_,
                  api_->call("/v1/meetings/" + meeting + "/capture-sessions", "POST",
                             json{{"expected_meeting_version", 1},
                                  {"device_id", kDirectDevice},
                                  {"client_mono_origin_ns", "1"},
                                  {"sources", {"MIC"}}},
                             "create-key", {}, {}),
                  10s);
    session_ = session.at("id");
  }
  // The socket goes first, as it calls the client and never closes itself. Draining last lets work
  // that was cancelled by the two `close()` calls unwind while loop and executor still exist.
  ~DirectCaptureSocketIntegrationTest() override {
    if (socket_) socket_->close();
    socket_.reset();
    client_->close();
    client_.reset();
    loop_.drain(100);
  }

  // Needs no socket, since `requestGrant` is static. A refusal by the service comes out of `run`
  // as an exception, which the refusal test catches.
  DirectSttGrant grant() {
    return loop_.run(executor_,
                     DirectCaptureSocket::requestGrant(
                         api_, session_, 1, false, [] {}, executor_),
                     10s);
  }

  // Hands the socket `buffer_` itself, so finals a test adds before or after this call are the
  // ones the flush loop uploads. The constant clock is enough because no frame is sent here.
  void open(const DirectSttGrant& initial) {
    DirectCaptureSocket::Parameters p;
    p.session = session_;
    p.generation = 1;
    p.sources = {AudioSource::microphone};
    p.api = api_;
    p.grant = initial;
    p.resultBuffer = buffer_;
    p.nowNS = [] { return std::uint64_t{0}; };
    p.makeProviderSocket = [this](HTTPRequest request) {
      return std::make_shared<FakeProviderSocketForTesting>(std::move(request), executor_);
    };
    p.providerOrigin = "wss://stt.test";
    p.authorize = [] {};
    p.executor = &executor_;
    socket_ = DirectCaptureSocket::make(std::move(p));
    socket_->resume();
  }

  // Builds a distinct, repeatable final from `n`: 2 gives the text 第2文 from 2000 to 2500 ms. Grant
  // id and proof come from the grant passed in, as the service checks the upload against a grant
  // it issued.
  DirectSttFinalBuffer::Final final(const DirectSttGrant& grant, int n) {
    DirectSttFinalBuffer::Final entry;
    entry.grantID = grant.id;
    entry.grantProof = grant.proof;
    entry.utteranceID = DirectCaptureSocket::utteranceID(session_ + "/" + std::to_string(n));
    entry.row = json{
        {"source", "MIC"},
        {"id", entry.utteranceID},
        {"text", "第" + std::to_string(n) + "文"},
        {"start_ms", n * 1000},
        {"end_ms", n * 1000 + 500},
        {"speaker", 0},
        {"stream",
         {{"first_sample", 0},
          {"first_mono_ns", "1"},
          {"first_sample_count", 2400},
          {"next_sample",
           48000}}}}.dump();
    return entry;
  }

  GLibTestLoop loop_;
  // Built on the context of `loop_` and used by the client and the socket, so it has to stay
  // declared after the loop and before them; members are destroyed in reverse order.
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::MeetingStore> meetings_;
  std::shared_ptr<servicedouble::CaptureStore> captures_;
  std::shared_ptr<servicedouble::DirectSttStore> direct_;
  std::shared_ptr<APIClient> client_;
  std::shared_ptr<AudioFlowAPI> api_;
  std::shared_ptr<DirectSttFinalBuffer> buffer_ = std::make_shared<DirectSttFinalBuffer>();
  std::shared_ptr<DirectCaptureSocket> socket_;
  std::string session_;
  int connectionFailures_ = 0;
};

TEST_F(DirectCaptureSocketIntegrationTest, GrantsComeFromTheServiceAndRefusalsKeepTheirCodes) {
  const DirectSttGrant first = grant();
  EXPECT_TRUE(crypto::UUID::isCanonical(first.id));
  EXPECT_EQ(first.language, "ja");
  EXPECT_EQ(direct_->grantCount(session_), 1);

  // Availability is withdrawn after a grant was given, so the second request fails for this reason
  // alone and not because of the session or the token.
  captures_->setDirectSttAvailability(false, false);
  try {
    grant();
    ADD_FAILURE() << "granted while disabled";
  } catch (const HTTPFailure& failure) {
    EXPECT_EQ(failure.status(), 404);
    EXPECT_EQ(failure.safeCode(), "DIRECT_STT_DISABLED");
  }
}

// Three uploads are expected. The first carries finals 1 and 2 and loses its reply, the second
// repeats it byte for byte, and the third carries final 3 alone.
TEST_F(DirectCaptureSocketIntegrationTest, ABatchWhoseReplyWasLostIsReplayedByItsKey) {
  const DirectSttGrant granted = grant();
  buffer_->pending.push_back(final(granted, 1));
  buffer_->pending.push_back(final(granted, 2));
  // The service applies the first upload but its reply never arrives.
  double_.service().script("POST", "/v1/capture-sessions/" + session_ + "/direct-transcript",
                           servicedouble::ScriptedReply::dropAfterHandling());
  open(granted);
  // Stops as soon as the failure is seen, before the next flush. Both finals are still pending
  // then, because a batch leaves the buffer only once its reply has confirmed it.
  ASSERT_TRUE(loop_.iterateUntil([&] { return connectionFailures_ == 1; }, 5s));
  EXPECT_EQ(buffer_->pending.size(), 2u);
  // A final that arrives meanwhile must not change the batch already sent:
  // the service would refuse its key with other bytes.
  buffer_->pending.push_back(final(granted, 3));
  ASSERT_TRUE(loop_.iterateUntil([&] { return buffer_->pending.empty(); }, 5s));

  std::vector<servicedouble::RecordedRequest> uploads;
  for (auto& request : double_.service().requests())
    if (request.path.ends_with("/direct-transcript")) uploads.push_back(request);
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[1].body, uploads[0].body);
  EXPECT_EQ(json::parse(uploads[2].body).at("results").size(), 1u);
  // Three and not five: the service had already applied finals 1 and 2, and the repeated key did
  // not add them again.
  EXPECT_EQ(direct_->acceptedUtterances(session_).size(), 3u);
  EXPECT_EQ(connectionFailures_, 1);
}

}  // namespace
}  // namespace norvale
