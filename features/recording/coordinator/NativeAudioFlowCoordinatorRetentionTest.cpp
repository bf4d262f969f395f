#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/crypto/Sha256.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/FakeRecordingAdmissionForTesting.h"
#include "features/recording/coordinator/FakeRecordingNoteForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorTestFixture.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/recording/spool/KeychainAudioSpoolKeyStore.h"
#include "features/recording/spool/MemoryAudioSpoolKeyStore.h"
#include "features/recording/spool/NativeAudioSpoolSweeper.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedChunkMetadata.h"
#include "features/recording/spool/RetainedSpoolScope.h"
#include "features/recording/spool/SpoolFileRules.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/net/FakeAudioFlowSocket.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/CaptureStreamRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Reply.h"
#include "service-double/RetainedChunkRoutes.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"
#include "service-double/TranscriptRoutes.h"

namespace norvale::coordinator_retention_test {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::Reply;
using servicedouble::ScriptedReply;

constexpr const char* kUser = "5b0e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
constexpr const char* kWorkspace = "c0ffee00-1234-4abc-9def-0123456789ab";
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr const char* kDeferred =
    "保存音声を送信できませんでした。録音は継続しています。端末に保存した音声は残っています。";

// The lease clock and every sleep of the coordinator, moved by the test.
using coordinator_test_fixture::VirtualClock;

// The session's service client, counting the requests still awaiting the
// double's reply: only they need real time to pass.
class CountingAudioFlowAPI final : public AudioFlowAPI {
 public:
  CountingAudioFlowAPI(std::shared_ptr<AudioFlowAPI> inner, std::shared_ptr<int> inFlight)
      : inner_(std::move(inner)), inFlight_(std::move(inFlight)) {}

  std::string deviceScopeKey() const override { return inner_->deviceScopeKey(); }
  Task<nlohmann::json> call(std::string path, std::string method,
                            std::optional<nlohmann::json> body, std::optional<std::string> key,
                            Query query, BeforeDispatch beforeDispatch) override {
    const Counted counted(inFlight_);
    co_return co_await inner_->call(std::move(path), std::move(method), std::move(body),
                                    std::move(key), std::move(query), std::move(beforeDispatch));
  }
  Task<HTTPRequest> audioStreamRequest(std::string sessionID) override {
    const Counted counted(inFlight_);
    co_return co_await inner_->audioStreamRequest(std::move(sessionID));
  }
  Task<BinaryReply> audioData(std::string path, std::string method, std::string data,
                              Headers headers, std::string key,
                              BeforeDispatch beforeDispatch) override {
    const Counted counted(inFlight_);
    co_return co_await inner_->audioData(std::move(path), std::move(method), std::move(data),
                                         std::move(headers), std::move(key),
                                         std::move(beforeDispatch));
  }
  void reportConnectionFailure(std::exception_ptr error) override {
    inner_->reportConnectionFailure(std::move(error));
  }
  Task<AudioBytes> audioData(std::string path, std::map<std::string, std::string> headers,
                             BeforeDispatch beforeDispatch) override {
    const Counted counted(inFlight_);
    co_return co_await inner_->audioData(std::move(path), std::move(headers),
                                         std::move(beforeDispatch));
  }
  Task<NativeBinaryResponse> transcriptAudioRange(std::string assetID, std::string targetToken,
                                                  std::int64_t firstByte, std::int64_t lastByte,
                                                  BeforeDispatch beforeDispatch) override {
    const Counted counted(inFlight_);
    co_return co_await inner_->transcriptAudioRange(std::move(assetID), std::move(targetToken),
                                                    firstByte, lastByte, std::move(beforeDispatch));
  }

 private:
  struct Counted {
    explicit Counted(std::shared_ptr<int> count) : count(std::move(count)) { ++*this->count; }
    ~Counted() { --*count; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::shared_ptr<int> count;
  };
  std::shared_ptr<AudioFlowAPI> inner_;
  std::shared_ptr<int> inFlight_;
};

json event(const std::string& sid, std::int64_t sequence, const std::string& type,
           json payload = json::object()) {
  return {{"type", type}, {"session_id", sid}, {"event_sequence", sequence}, {"payload", payload}};
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// A RETAIN recording streamed to fake capture sockets: the session client
// is real (libsoup against the service double), the spool is real (a
// temporary folder, keys in memory), the capture driver is a fake with a
// real RAM buffer, and every sleep runs on virtual time.
class RetentionCoordinatorTest : public ::testing::Test {
 public:
  RetentionCoordinatorTest() {
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    meetings_ = servicedouble::installMeetingRoutes(double_.service(), accounts_);
    captures_ = servicedouble::installCaptureRoutes(double_.service(), accounts_, meetings_);
    streams_ = servicedouble::installCaptureStreamRoutes(double_.service(), accounts_, captures_);
    chunks_ = servicedouble::installRetainedChunkRoutes(double_.service(), accounts_, captures_);
    // A panel's refresh reads the summary side too, and an ended recording
    // its transcript.
    servicedouble::installSummaryRoutes(double_.service(), accounts_, meetings_);
    servicedouble::installTranscriptRoutes(double_.service(), accounts_);
    // and its recorded audio (none here).
    double_.service().route("GET", "/v1/meetings/{mid}/audio-assets",
                            [](const servicedouble::Request& request) {
                              return Reply::json(200, {{"meeting_id", request.pathParams.at("mid")},
                                                       {"can_play", false},
                                                       {"assets", json::array()}});
                            });
    accounts_->addAccessToken("access-of-user", kUser);
    client_ = std::make_shared<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = "access-of-user",
                              .refresh = "refresh-of-user",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, nullptr},
        executor_);
  }
  ~RetentionCoordinatorTest() override {
    coordinator_.reset();
    client_->close();
    client_.reset();
    loop_.drain(100);
  }

  // A coordinator for a new meeting, or for the last one.
  void make(bool newMeeting = true) {
    if (newMeeting || meeting_.empty()) {
      meeting_ = meetings_->addMeeting(kWorkspace, kUser, "定例ミーティング");
    }
    NativeAudioFlowCoordinator::Environment environment;
    environment.api = std::make_shared<CountingAudioFlowAPI>(
        std::make_shared<APIClientAudioFlowAPI>(client_), inFlight_);
    environment.meetingID = meeting_;
    environment.workspaceID = kWorkspace;
    environment.actorID = kUser;
    environment.initialAccess.transcript = environment.initialAccess.playback =
        environment.initialAccess.raw = environment.initialAccess.edit =
            environment.initialAccess.editTranscript = environment.initialAccess.manage = true;
    environment.admission = std::make_shared<testing::FakeRecordingAdmission>();
    environment.capture = &capture_;
    environment.nowNS = [this] { return clock_.now + 123; };
    environment.leaseNowNS = [this] { return clock_.now; };
    environment.nowDate = [this] { return static_cast<double>(clock_.now) / kSecond; };
    environment.spoolNow = [this] { return static_cast<double>(clock_.now) / kSecond; };
    environment.sleep = [this](std::uint64_t ns) { return clock_.sleep(ns); };
    environment.heartbeatIntervalNS = heartbeatInterval_;
    environment.userDefaults = &defaults_;
    environment.executor = &executor_;
    environment.makeSocket = FakeAudioFlowSocket::factory(sockets_, [](FakeAudioFlowSocket&) {});
    if (!root_.empty()) environment.spoolRoot = root_;
    environment.spoolKeys = [keys = keys_,
                             other = otherKeys_]() -> std::shared_ptr<AudioSpoolKeyStore> {
      if (other) return other;
      return keys;
    };
    coordinator_ = std::make_unique<NativeAudioFlowCoordinator>(std::move(environment));
    auto note = std::make_unique<testing::FakeRecordingNote>();
    note->published = [this](const json& state) {
      EXPECT_NO_THROW(validateAudioPanelState(state)) << state.dump();
      if (state.contains("status") && state["status"].is_string())
        publishedStatuses_.push_back(state["status"]);
    };
    coordinator_->setNoteHost(std::move(note));
  }

  // A running RETAIN recording of the microphone on its first socket, whose
  // handshake and language have been answered, with `credit` granted.
  void startRetaining(int credit = 100, const std::string& policy = "RETAIN") {
    sockets_->clear();
    nextEvent_.clear();
    segment_.reset();
    next_ = 0;
    make();
    coordinator_->handle(coordinator_->epoch(), "START",
                         {{"sources", {"MIC"}}, {"policy", policy}});
    ASSERT_TRUE(loop_.iterateUntil(
        [&] { return !sockets_->empty() || coordinator_->state() == "ERROR"; }, 10s))
        << coordinator_->status();
    settle();
    ASSERT_EQ(coordinator_->state(), "RECORDING") << coordinator_->status();
    sid_ = (*coordinator_->sessionInfo())["id"];
    say({"ASR_LANGUAGE", {{"language", "ja"}, {"request_id", nullptr}}});
    say({"FLOW_CONTROL", {{"credit_frames", credit}}});
  }

  FakeAudioFlowSocket& socket() { return *sockets_->back(); }
  void say(std::pair<std::string, json> typed) {
    socket().deliver(event(sid_, nextEvent_[sockets_->size()]++, typed.first, typed.second));
    settle();
  }
  void settle() { loop_.drain(200); }
  // Moves virtual time on by `ns`, waking each sleeper at its own instant
  // and letting the double's replies arrive.
  void advance(std::uint64_t ns) {
    const std::uint64_t end = clock_.now + ns;
    settle();
    for (;;) {
      const std::optional<std::uint64_t> due = clock_.nextDue();
      if (!due || *due > end) break;
      clock_.now = std::max(clock_.now, *due);
      clock_.wakeDue();
      settle();
    }
    clock_.now = end;
    settle();
  }
  // Runs the loop until `done` holds, moving virtual time in 20 ms steps.
  // Real time passes only while a request awaits the double's reply.
  bool until(const std::function<bool()>& done, int steps = 200) {
    for (int i = 0; i < steps; ++i) {
      if (done()) return true;
      if (*inFlight_ > 0) {
        loop_.iterateUntil([&] { return done() || *inFlight_ == 0; }, 10s);
        settle();
        if (done()) return true;
      }
      advance(20 * kMs);
    }
    return done();
  }

  // Queues a 100 ms microphone frame into the RAM buffer.
  void capture() {
    if (!segment_) {
      segment_ = crypto::UUID::random();
      segmentStart_ = clock_.now + 123;
    }
    const std::uint64_t mono = segmentStart_ + next_ * 1'000'000'000 / 24'000;
    capture_.buffer().enqueue(
        NativeAudioFrame(
            crypto::UUID::random(), *capture_.epoch(), AudioSource::microphone, *segment_, next_,
            mono,
            PCMBytes(std::vector<std::uint8_t>(4800, static_cast<std::uint8_t>(next_ / 2400 + 1))),
            false),
        clock_.now);
    next_ += 2400;
  }

  std::vector<json> headers() {
    std::vector<json> frames;
    for (const json& text : socket().sentTexts()) {
      if (text["type"] == "AUDIO_FRAME") frames.push_back(text);
    }
    return frames;
  }
  json ack(const json& header) {
    return {{"source", header["source"]},
            {"frame_sequence", header["frame_sequence"]},
            {"connection_generation", header["connection_generation"]},
            {"durable", false}};
  }
  const NativeAudioFlowCoordinatorRetentionState& retention() {
    return coordinator_->retentionForTesting();
  }
  std::vector<std::uint64_t> pending() {
    return coordinator_->retentionForTesting().spool->pendingSequences();
  }
  std::string chunkPath(std::uint64_t sequence) {
    return "/v1/capture-sessions/" + sid_ + "/chunks/" + std::to_string(sequence);
  }
  // The chunk uploads the double received, in arrival order.
  std::vector<servicedouble::RecordedRequest> chunkUploads() {
    std::vector<servicedouble::RecordedRequest> chunks;
    for (auto& request : double_.service().requests()) {
      if (request.method == "PUT" && request.path.find("/chunks/") != std::string::npos) {
        chunks.push_back(request);
      }
    }
    return chunks;
  }
  std::string status() { return coordinator_->snapshot()["status"]; }
  std::string controlsStatus() { return coordinator_->recordingSnapshot()["status"]; }

  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::MeetingStore> meetings_;
  std::shared_ptr<servicedouble::CaptureStore> captures_;
  std::shared_ptr<servicedouble::CaptureStreamStore> streams_;
  std::shared_ptr<servicedouble::RetainedChunkStore> chunks_;
  std::shared_ptr<APIClient> client_;
  std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
  files::TemporaryDirectoryForTesting scratch_;
  std::filesystem::path root_ =
      std::filesystem::canonical(scratch_.path()) / "data" / "NorvaleJP-AudioSpool";
  std::shared_ptr<MemoryAudioSpoolKeyStore> keys_ = std::make_shared<MemoryAudioSpoolKeyStore>();
  // Instead of keys_ when set.
  std::shared_ptr<AudioSpoolKeyStore> otherKeys_;
  std::string meeting_;
  std::string sid_;
  // Every status the panel was handed, in order.
  std::vector<std::string> publishedStatuses_;
  testing::FakeAudioFlowCapture capture_;
  MemoryUserDefaults defaults_;
  VirtualClock clock_;
  std::uint64_t heartbeatInterval_ = 3'600 * kSecond;
  std::optional<crypto::UUID> segment_;
  std::uint64_t segmentStart_ = 0;
  std::uint64_t next_ = 0;
  std::map<std::size_t, std::int64_t> nextEvent_;
  std::shared_ptr<std::vector<std::shared_ptr<FakeAudioFlowSocket>>> sockets_ =
      std::make_shared<std::vector<std::shared_ptr<FakeAudioFlowSocket>>>();
  std::unique_ptr<NativeAudioFlowCoordinator> coordinator_;
};

TEST_F(RetentionCoordinatorTest, AChunkLeavesTheSpoolOnlyOnceUploadedAndAcceptedLive) {
  startRetaining();
  ASSERT_TRUE(retention().spool);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / sid_));
  EXPECT_EQ(keys_->keys.count(sid_), 1u);

  for (int i = 0; i < 3; ++i) capture();
  advance(20 * kMs);
  // Sent live at once from the RAM buffer, but kept there until stored.
  ASSERT_EQ(headers().size(), 3u);
  EXPECT_EQ(capture_.buffer().queuedCount(), 3);
  EXPECT_TRUE(pending().empty());

  // A second after its first frame the batch becomes chunk 0 and the RAM
  // buffer lets its frames go, though the service has accepted none yet.
  ASSERT_TRUE(until([&] { return !chunkUploads().empty(); }, 100));
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);
  EXPECT_EQ(retention().storedFrames.size(), 3u);

  const auto chunk = chunkUploads().front();
  EXPECT_EQ(chunk.path, chunkPath(0));
  EXPECT_EQ(chunk.header("Idempotency-Key"), "chunk-" + upper(sid_) + "-0");
  EXPECT_EQ(chunk.header("X-Source"), "MIC");
  EXPECT_EQ(chunk.header("X-Segment-Id"), segment_->lowercaseString());
  EXPECT_EQ(chunk.header("X-Sample-Count"), "7200");
  EXPECT_EQ(chunk.header("X-Capture-Generation"), "1");
  EXPECT_EQ(chunk.header("X-Lease-Version"),
            std::to_string((*coordinator_->sessionInfo())["lease_version"].get<std::int64_t>()));
  ASSERT_EQ(chunk.body.size(), 14400u);
  EXPECT_EQ(chunk.body.substr(0, 4800), std::string(4800, '\x01'));
  EXPECT_EQ(chunk.body.substr(9600), std::string(4800, '\x03'));

  // The upload is confirmed, but the stream still waits for the frames: the
  // local copy stays.
  ASSERT_TRUE(until([&] { return retention().uploadedChunks.count(0) > 0; }, 20));
  EXPECT_EQ(pending(), std::vector<std::uint64_t>{0});

  const std::vector<json> sent = headers();
  say({"FRAME_ACCEPTED", ack(sent[0])});
  say({"FRAME_ACCEPTED", ack(sent[1])});
  EXPECT_EQ(pending(), std::vector<std::uint64_t>{0});
  say({"FRAME_ACCEPTED", ack(sent[2])});
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(retention().storedFrames.empty());
  EXPECT_TRUE(retention().uploadedChunks.empty());
  EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
  // The service holds the chunk once, as sent.
  EXPECT_EQ(chunkUploads().size(), 1u);
  const auto ledger = chunks_->ledger(sid_);
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger.at(0).firstSample, 0u);
  EXPECT_EQ(ledger.at(0).sampleCount, 7200u);
  EXPECT_EQ(chunks_->replays(), 0);
}

// The retention task runs when a frame is queued and when the open batch
// comes of age, never on a timer of its own: an idle recording makes no
// pass, and a batch no later frame arrives for is stored at its age.
TEST_F(RetentionCoordinatorTest, RetentionRunsOnFramesAndTheBatchAgeOnly) {
  startRetaining();
  advance(20 * kMs);
  std::uint64_t turns = retention().retentionTurns;
  advance(5 * kSecond);
  EXPECT_EQ(retention().retentionTurns, turns) << "passes while nothing was captured";

  capture();
  settle();
  EXPECT_GT(retention().retentionTurns, turns) << "a queued frame did not wake retention";
  EXPECT_EQ(retention().retainedQueued.size(), 1u);
  advance(kSecond - 1);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(capture_.buffer().queuedCount(), 1);
  advance(1);
  EXPECT_EQ(pending(), std::vector<std::uint64_t>{0});
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);

  ASSERT_TRUE(until([&] { return retention().uploadedChunks.count(0) > 0; }, 20));
  ASSERT_EQ(headers().size(), 1u);
  say({"FRAME_ACCEPTED", ack(headers()[0])});
  EXPECT_TRUE(pending().empty());
  turns = retention().retentionTurns;
  advance(5 * kSecond);
  EXPECT_EQ(retention().retentionTurns, turns) << "passes after the batch was stored";
  EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
}

// The uploader sends a chunk as soon as it is stored and otherwise waits for
// the next one, never on a timer of its own: an idle recording makes no pass,
// and a chunk stored at its batch's age goes out at that same instant.
TEST_F(RetentionCoordinatorTest, TheUploaderRunsOnStoredChunksOnly) {
  startRetaining();
  advance(20 * kMs);
  std::uint64_t turns = retention().uploaderTurns;
  advance(5 * kSecond);
  EXPECT_EQ(retention().uploaderTurns, turns) << "passes while nothing was stored";

  capture();
  advance(kSecond);
  ASSERT_EQ(pending(), std::vector<std::uint64_t>{0});
  const std::uint64_t storedAt = clock_.now;
  // Real time only, for the double's reply; virtual time stands still.
  ASSERT_TRUE(loop_.iterateUntil([&] { return retention().uploadedChunks.count(0) > 0; }, 10s));
  EXPECT_EQ(clock_.now, storedAt);
  ASSERT_EQ(chunkUploads().size(), 1u);
  EXPECT_EQ(chunkUploads()[0].path, chunkPath(0));

  settle();
  turns = retention().uploaderTurns;
  advance(5 * kSecond);
  EXPECT_EQ(retention().uploaderTurns, turns) << "passes after the chunk was uploaded";
  EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
}

// A burst larger than one pass is stored in full at once, without waiting
// for a later frame or the batch age: 100 frames of 4800 bytes fill two
// chunks of 240000 bytes.
TEST_F(RetentionCoordinatorTest, ABurstOfFramesIsStoredWithoutWaiting) {
  startRetaining(0);
  for (int i = 0; i < 100; ++i) capture();
  settle();
  EXPECT_EQ(pending(), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);
  EXPECT_EQ(retention().storedFrames.size(), 100u);
}

TEST_F(RetentionCoordinatorTest, StoredFramesAreSentFromTheSpoolWithTheirOwnAudio) {
  // No credit: nothing can go live before the batch is stored.
  startRetaining(0);
  for (int i = 0; i < 2; ++i) capture();
  ASSERT_TRUE(until([&] { return retention().storedFrames.size() == 2; }, 100));
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);
  EXPECT_TRUE(headers().empty());

  say({"FLOW_CONTROL", {{"credit_frames", 10}}});
  advance(40 * kMs);
  const std::vector<json> sent = headers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["source_first_sample"], "0");
  EXPECT_EQ(sent[1]["source_first_sample"], "2400");
  ASSERT_EQ(socket().sentBinaries().size(), 2u);
  EXPECT_EQ(socket().sentBinaries()[0], std::vector<std::uint8_t>(4800, 1));
  EXPECT_EQ(socket().sentBinaries()[1], std::vector<std::uint8_t>(4800, 2));

  // Accepted: the records go; the chunk goes once its upload is confirmed.
  say({"FRAME_ACCEPTED", ack(sent[0])});
  say({"FRAME_ACCEPTED", ack(sent[1])});
  EXPECT_TRUE(retention().storedFrames.empty());
  ASSERT_TRUE(until([&] { return pending().empty(); }, 50));
  EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
}

TEST_F(RetentionCoordinatorTest, StoredFramesGoOutAgainOnTheNextConnection) {
  startRetaining();
  for (int i = 0; i < 2; ++i) capture();
  advance(20 * kMs);
  ASSERT_EQ(headers().size(), 2u);
  ASSERT_TRUE(until([&] { return retention().storedFrames.size() == 2; }, 100));
  ASSERT_EQ(capture_.buffer().queuedCount(), 0);

  // The connection drops before the service accepted anything: the frames
  // are no longer in the RAM buffer, so only the spool can resend them.
  json record = *captures_->session(sid_);
  record["stream_checkpoints"] = json::array();
  double_.service().script("GET", "/v1/capture-sessions/" + sid_,
                           ScriptedReply{Reply::json(200, record)});
  socket().drop();
  settle();
  ASSERT_TRUE(
      until([&] { return sockets_->size() == 2 && coordinator_->state() == "RECORDING"; }, 100))
      << status();
  say({"ASR_LANGUAGE", {{"language", "ja"}, {"request_id", nullptr}}});
  say({"FLOW_CONTROL", {{"credit_frames", 10}}});
  advance(40 * kMs);
  const std::vector<json> resent = headers();
  ASSERT_EQ(resent.size(), 2u);
  EXPECT_EQ(resent[0]["source_first_sample"], "0");
  EXPECT_EQ(socket().sentBinaries().at(1), std::vector<std::uint8_t>(4800, 2));
}

// A reconnect writes what waits in an open retain batch at once, rather
// than on the batch's age, and what is then held by the spool leaves the
// RAM buffer.
TEST_F(RetentionCoordinatorTest, AReconnectStoresTheOpenBatchAtOnce) {
  // No credit: nothing goes live, the frame waits in its batch.
  startRetaining(0);
  capture();
  settle();
  ASSERT_EQ(retention().retainedQueued.size(), 1u);
  ASSERT_TRUE(pending().empty());
  const std::uint64_t capturedAt = clock_.now;
  json record = *captures_->session(sid_);
  record["stream_checkpoints"] = json::array();
  double_.service().script("GET", "/v1/capture-sessions/" + sid_,
                           ScriptedReply{Reply::json(200, record)});
  socket().drop();
  settle();
  ASSERT_TRUE(
      until([&] { return sockets_->size() == 2 && coordinator_->state() == "RECORDING"; }, 100))
      << status();
  ASSERT_LT(clock_.now - capturedAt, kSecond) << "the batch's own age came first";
  EXPECT_EQ(pending(), std::vector<std::uint64_t>{0});
  EXPECT_EQ(retention().storedFrames.size(), 1u);
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);
}

// After a reconnect the service's checkpoints say how far it admitted the
// audio: stored frames below a floor are not sent again, and a floor that
// falls inside a stored frame cannot be reconciled.
TEST_F(RetentionCoordinatorTest, StoredFramesBelowTheCheckpointFloorsAreNotSentAgain) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> floor;  // of the microphone; absent: no checkpoint
    std::vector<std::string> resent;     // their "source_first_sample"
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"no checkpoint", std::nullopt, {"0", "2400"}},
      {"the first frame admitted", 2400, {"2400"}},
      {"both frames admitted", 4800, {}},
      {"a floor inside the second frame", 3600, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No credit: the frames are stored before anything goes live.
    startRetaining(0);
    for (int i = 0; i < 2; ++i) capture();
    ASSERT_TRUE(until([&] { return retention().storedFrames.size() == 2; }, 100));
    ASSERT_TRUE(headers().empty());
    json record = *captures_->session(sid_);
    record["stream_checkpoints"] = json::array();
    if (c.floor) {
      record["stream_checkpoints"].push_back({{"source", "MIC"},
                                              {"next_sample", std::to_string(*c.floor)},
                                              {"connection_generation", 1},
                                              {"delivery_status", "ADMITTED_OUTCOME_UNCERTAIN"}});
    }
    double_.service().script("GET", "/v1/capture-sessions/" + sid_,
                             ScriptedReply{Reply::json(200, record)});
    socket().drop();
    settle();
    if (c.fails) {
      ASSERT_TRUE(until([&] { return coordinator_->state() == "ERROR"; }, 100)) << status();
      EXPECT_NE(status().find("invalidReceipt"), std::string::npos) << status();
      continue;
    }
    ASSERT_TRUE(
        until([&] { return sockets_->size() == 2 && coordinator_->state() == "RECORDING"; }, 100))
        << status();
    say({"ASR_LANGUAGE", {{"language", "ja"}, {"request_id", nullptr}}});
    say({"FLOW_CONTROL", {{"credit_frames", 10}}});
    advance(40 * kMs);
    std::vector<std::string> resent;
    for (const json& header : headers()) resent.push_back(header["source_first_sample"]);
    EXPECT_EQ(resent, c.resent);
    // What the service holds left the ledger; the rest waits for its receipt.
    EXPECT_EQ(retention().storedFrames.size(), c.resent.size());
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

// A reconnect while retaining, after the service acknowledged every frame
// it was sent live and stored them: the checkpoints confirm only what was
// acknowledged here, so nothing is missing and no gap is told; the frames
// the service admitted unheard make one.
TEST_F(RetentionCoordinatorTest, AReconnectTellsAGapOnlyForAudioAdmittedUnheard) {
  for (const bool allAcknowledged : {true, false}) {
    SCOPED_TRACE(allAcknowledged ? "every frame acknowledged" : "the last one unheard");
    startRetaining(100);
    for (int i = 0; i < 3; ++i) capture();
    advance(40 * kMs);
    const std::vector<json> sent = headers();
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < sent.size(); ++i)
      if (allAcknowledged || i + 1 < sent.size()) say({"FRAME_ACCEPTED", ack(sent[i])});
    ASSERT_TRUE(until([&] { return pending().empty() || !retention().storedFrames.empty(); }));
    advance(2 * kSecond);
    json record = *captures_->session(sid_);
    record["stream_checkpoints"] =
        json::array({{{"source", "MIC"},
                      {"next_sample", std::to_string(3 * 2400)},
                      {"connection_generation", 1},
                      {"delivery_status", "ADMITTED_OUTCOME_UNCERTAIN"}}});
    double_.service().script("GET", "/v1/capture-sessions/" + sid_,
                             ScriptedReply{Reply::json(200, record)});
    EXPECT_FALSE(coordinator_->transcriptHasGap());
    socket().drop();
    settle();
    ASSERT_TRUE(
        until([&] { return sockets_->size() == 2 && coordinator_->state() == "RECORDING"; }, 100))
        << status();
    EXPECT_EQ(coordinator_->transcriptHasGap(), !allAcknowledged)
        << "stored " << retention().storedFrames.size();
    EXPECT_EQ(status() == "文字起こしに欠落の可能性があります。", !allAcknowledged) << status();
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(RetentionCoordinatorTest, RefusedReceiptsDeferUploadsAndKeepTheChunk) {
  struct Case {
    const char* name;
    // The reply to the first upload, given the chunk's digest.
    std::function<Reply(const std::string& sid, const std::string& sha)> reply;
  };
  const std::vector<Case> cases = {
      {"not durable",
       [](const std::string& sid, const std::string& sha) {
         return Reply::json(200,
                            {{"session_id", sid}, {"seq", 0}, {"durable", false}, {"sha256", sha}});
       }},
      {"another sequence",
       [](const std::string& sid, const std::string& sha) {
         return Reply::json(200,
                            {{"session_id", sid}, {"seq", 1}, {"durable", true}, {"sha256", sha}});
       }},
      {"upper-case session",
       [](const std::string& sid, const std::string& sha) {
         return Reply::json(
             200, {{"session_id", upper(sid)}, {"seq", 0}, {"durable", true}, {"sha256", sha}});
       }},
      {"another digest",
       [](const std::string& sid, const std::string&) {
         return Reply::json(200, {{"session_id", sid},
                                  {"seq", 0},
                                  {"durable", true},
                                  {"sha256", std::string(64, 'a')}});
       }},
      {"not JSON",
       [](const std::string&, const std::string&) {
         return Reply::bytes(200, "durable", "application/json");
       }},
      {"bad request", [](const std::string&, const std::string&) {
         return Reply::error(400, "INVALID_REQUEST");
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No credit: the frames stay held for the live stream, so only the
    // receipt could let the chunk go.
    startRetaining(0);
    // The upload follows the store at once, so its reply is scripted first:
    // the chunk holds the one frame's PCM, whose digest is known beforehand.
    const std::string sha = crypto::sha256Hex(std::vector<std::uint8_t>(4800, 1));
    double_.service().script("PUT", chunkPath(0), ScriptedReply{c.reply(sid_, sha)});
    capture();
    ASSERT_TRUE(until([&] { return retention().storedFrames.size() == 1; }, 100));
    ASSERT_EQ(retention().spool->read(0).first.sha256, sha);
    ASSERT_TRUE(until([&] { return retention().uploadDeferred; }, 50)) << status();
    EXPECT_TRUE(retention().uploadedChunks.empty());
    EXPECT_EQ(pending(), std::vector<std::uint64_t>{0});
    EXPECT_EQ(status(), kDeferred);
    EXPECT_EQ(coordinator_->state(), "RECORDING");
    // The chunk waits for the next lease: no second attempt under this one.
    advance(2 * kSecond);
    std::size_t puts = 0;
    for (const auto& request : double_.service().requests()) {
      if (request.method == "PUT") ++puts;
    }
    EXPECT_EQ(puts, 1u);
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
    double_.service().clearRequests();
  }
}

// A chunk the service refuses, whatever the refusal, holds up neither the
// recording nor the chunks after it: it waits for the next lease, is sent
// again under it, and the notice that its audio stays on the device goes
// once the service holds it.
TEST_F(RetentionCoordinatorTest, ARefusedChunkWaitsForTheNextLeaseWhileLaterChunksGoOut) {
  struct Case {
    const char* name;
    Reply refusal;
  };
  const std::vector<Case> cases = {{"generation conflict under an unchanged lease",
                                    Reply::error(409, "CAPTURE_GENERATION_CONFLICT")},
                                   {"another conflict", Reply::error(409, "LEASE_CONFLICT")},
                                   {"bad request", Reply::error(400, "INVALID_REQUEST")}};
  heartbeatInterval_ = 10 * kSecond;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_.service().clearRequests();
    startRetaining(0);
    double_.service().script("PUT", chunkPath(0), ScriptedReply{c.refusal});
    capture();
    ASSERT_TRUE(until([&] { return retention().uploadDeferred; }, 100)) << status();
    EXPECT_EQ(status(), kDeferred);
    EXPECT_EQ(coordinator_->state(), "RECORDING");
    // The next chunk goes out under the same lease; the refused one waits.
    capture();
    ASSERT_TRUE(until([&] { return chunks_->ledger(sid_).count(1) > 0; }, 150)) << status();
    EXPECT_EQ(chunks_->ledger(sid_).count(0), 0u);
    EXPECT_EQ(chunkUploads().size(), 2u);
    EXPECT_TRUE(retention().uploadDeferred);
    // The heartbeat renews the lease: the refused chunk goes out again, with
    // the same key, under the new lease version.
    ASSERT_TRUE(until([&] { return chunks_->ledger(sid_).count(0) > 0; }, 800)) << status();
    const auto uploads = chunkUploads();
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[2].path, chunkPath(0));
    EXPECT_EQ(uploads[2].header("Idempotency-Key"), uploads[0].header("Idempotency-Key"));
    EXPECT_NE(uploads[2].header("X-Lease-Version"), uploads[0].header("X-Lease-Version"));
    EXPECT_EQ(uploads[2].header("X-Lease-Version"),
              std::to_string((*captures_->session(sid_))["lease_version"].get<int>()));
    ASSERT_TRUE(until([&] { return !retention().uploadDeferred; }, 50)) << status();
    EXPECT_EQ(status(), "収録中です。");
    EXPECT_EQ(coordinator_->state(), "RECORDING");
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(RetentionCoordinatorTest, TransientUploadFailuresAreRetriedWithTheSameKey) {
  startRetaining(0);
  for (int i = 0; i < 3; ++i) {
    double_.service().script("PUT", chunkPath(0),
                             ScriptedReply{Reply::error(503, "SERVICE_UNAVAILABLE")});
  }
  capture();
  ASSERT_TRUE(until([&] { return retention().storedFrames.size() == 1; }, 100));
  ASSERT_TRUE(until([&] { return retention().uploadedChunks.count(0) > 0; }, 200)) << status();
  std::vector<std::string> keys;
  for (const auto& request : double_.service().requests()) {
    if (request.method == "PUT") keys.push_back(request.header("Idempotency-Key").value_or(""));
  }
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_TRUE(std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
    return key == "chunk-" + upper(sid_) + "-0";
  }));
  EXPECT_FALSE(retention().uploadDeferred);
  EXPECT_EQ(coordinator_->state(), "RECORDING");
}

TEST_F(RetentionCoordinatorTest, TheEdgeRefusesAnUploadOnceWithoutConsequence) {
  // The load balancer's bare refusal, as the transport recognises it.
  const auto edge = [] {
    Reply reply = Reply::bytes(403, "<html>403 Forbidden</html>", "text/html");
    reply.headers.emplace_back("Server", "awselb/2.0");
    return ScriptedReply{reply};
  };
  struct Case {
    const char* name;
    int refusals;
    bool confirmed;
  };
  const std::vector<Case> cases = {{"once", 1, true}, {"twice in a row", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_.service().clearRequests();
    startRetaining(0);
    for (int i = 0; i < c.refusals; ++i) double_.service().script("PUT", chunkPath(0), edge());
    capture();
    ASSERT_TRUE(until([&] { return retention().storedFrames.size() == 1; }, 100));
    ASSERT_TRUE(until(
        [&] { return retention().uploadedChunks.count(0) > 0 || retention().uploadDeferred; }, 200))
        << status();
    EXPECT_EQ(retention().uploadedChunks.count(0) > 0, c.confirmed);
    EXPECT_EQ(chunkUploads().size(), 2u);
    EXPECT_EQ(coordinator_->state(), "RECORDING");
    if (!c.confirmed) {
      EXPECT_EQ(status(),
                std::string(kDeferred) + "（確認コード: AUDIO_UPLOAD_EDGE_BLOCKED / HTTP 403）");
      EXPECT_EQ(pending(), std::vector<std::uint64_t>{0});
    }
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(RetentionCoordinatorTest, AServiceRefusalOfAnUploadEndsTheRecording) {
  startRetaining(0);
  double_.service().script("PUT", chunkPath(0), ScriptedReply{Reply::error(403, "FORBIDDEN")});
  capture();
  // The chunk goes out the moment it is stored, so the refusal may already
  // have ended the recording (and dropped its stored frames) by the time the
  // loop first stops: wait for the request the double saw instead.
  ASSERT_TRUE(until([&] { return !chunkUploads().empty(); }, 100));
  ASSERT_TRUE(until([&] { return coordinator_->state() == "ENDED"; }, 50)) << status();
  EXPECT_EQ(chunkUploads().size(), 1u);
  EXPECT_EQ(coordinator_->status(), "アクセス権が変更されました。音声画面を開き直してください。");
}

TEST_F(RetentionCoordinatorTest, ASpoolThatFailsLeavesTheRecordingRunningWithoutRetention) {
  startRetaining();
  // While the spool works, the panel says nothing of a retention given up.
  EXPECT_FALSE(coordinator_->snapshot().contains("retentionIncomplete"));
  // The session's folder vanishes under the recording: the next chunk
  // cannot be written.
  std::filesystem::remove_all(root_ / sid_);
  for (int i = 0; i < 2; ++i) capture();
  ASSERT_TRUE(until([&] { return retention().localRetentionUnavailable; }, 100)) << status();
  EXPECT_EQ(coordinator_->state(), "RECORDING");
  // The panel says what failed; the recording controls, that the recording
  // goes on without all of its audio kept.
  EXPECT_EQ(status(),
            "端末への音声保存を完了できませんでした。録音と文字起こしは継続しています。これ以降は"
            "音声を保存できない場合があります。（確認コード: recording.spoolFailure）");
  EXPECT_EQ(controlsStatus(), "録音は継続しています。端末への音声保存は一部未完了です。");
  // The panel's header no longer promises that the audio is kept.
  EXPECT_EQ(coordinator_->snapshot()["retentionIncomplete"], true);
  EXPECT_TRUE(retention().storedFrames.empty());

  // From now on the live stream releases what the service accepted.
  const std::vector<json> sent = headers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(capture_.buffer().queuedCount(), 2);
  say({"FRAME_ACCEPTED", ack(sent[0])});
  say({"FRAME_ACCEPTED", ack(sent[1])});
  advance(40 * kMs);
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);

  // The end of the recording still says that some audio was not kept.
  coordinator_->recordingControl("END");
  ASSERT_TRUE(until([&] { return coordinator_->state() == "COMPLETED"; }, 2000)) << status();
  const std::string suffix = " 端末への音声保存は一部未完了です。";
  const std::string ended = controlsStatus();
  EXPECT_EQ(ended, status() + suffix);
  EXPECT_EQ(coordinator_->snapshot()["retentionIncomplete"], true);
  // A coordinator that is no longer active says nothing of it.
  coordinator_->invalidate();
  EXPECT_EQ(controlsStatus().find("一部未完了"), std::string::npos) << controlsStatus();
}

TEST_F(RetentionCoordinatorTest, AnEndStoresWhatIsLeftAndKeepsUnconfirmedChunksForRecovery) {
  startRetaining(0);
  for (int i = 0; i < 3; ++i) capture();
  // The service refuses every upload: the chunk can only be recovered later.
  for (int i = 0; i < 3; ++i) {
    double_.service().script("PUT", "/v1/capture-sessions/{sid}/chunks/{seq}",
                             ScriptedReply{Reply::error(400, "INVALID_REQUEST")});
  }
  // Well before the batch is a second old.
  advance(100 * kMs);
  EXPECT_TRUE(pending().empty());
  coordinator_->recordingControl("END");
  ASSERT_TRUE(until([&] { return coordinator_->state() == "COMPLETED"; }, 2000)) << status();
  // The stop sealed the open batch at once; its upload failed; nothing of it
  // was accepted live, so it stays on disk.
  EXPECT_EQ(pending(), std::vector<std::uint64_t>{0});
  EXPECT_EQ(retention().spool->read(0).second.size(), 14400u);
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);
  // The end says what it always says, and the panel offers the unsent audio
  // at once, with no refresh: sending it gives the service the chunk. The
  // summary's state may follow the end's text within the same turn of the
  // loop (a slow machine delivers both replies together), so the panel is
  // checked for having shown it, not for showing it still.
  EXPECT_NE(std::find(publishedStatuses_.begin(), publishedStatuses_.end(),
                      "収録を終了しました。要約の状態を確認してください。"),
            publishedStatuses_.end())
      << status();
  ASSERT_TRUE(until([&] { return !coordinator_->busy(); }, 200)) << status();
  const json listed = coordinator_->snapshot()["recoveries"];
  ASSERT_EQ(listed.size(), 1u) << coordinator_->snapshot().dump();
  EXPECT_EQ(listed[0]["id"], sid_);
  EXPECT_EQ(listed[0]["label"], "未送信の保存音声を復旧（文字起こしは再実行しません）");
  EXPECT_EQ(listed[0]["pendingChunks"], 1);
  const std::string kept = [&] {
    const std::vector<std::uint8_t> pcm = retention().spool->read(0).second;
    return std::string(pcm.begin(), pcm.end());
  }();
  coordinator_->handle(coordinator_->epoch(), "RECOVER_PENDING", {{"sessionId", sid_}});
  ASSERT_TRUE(until(
      [&] { return status() == "保存音声を復旧しました。文字起こしは再実行していません。"; }, 200))
      << status();
  ASSERT_EQ(chunks_->ledger(sid_).size(), 1u);
  EXPECT_EQ(chunks_->ledger(sid_).at(0).body, kept);
  EXPECT_FALSE(std::filesystem::exists(root_ / sid_));
}

TEST_F(RetentionCoordinatorTest, AudioTheServiceNeverConfirmedIsRecoveredInALaterPanel) {
  startRetaining(0);
  for (int i = 0; i < 3; ++i) capture();
  double_.service().script("PUT", "/v1/capture-sessions/{sid}/chunks/{seq}",
                           ScriptedReply{Reply::error(400, "INVALID_REQUEST")});
  coordinator_->recordingControl("END");
  ASSERT_TRUE(until([&] { return coordinator_->state() == "COMPLETED"; }, 2000)) << status();
  ASSERT_EQ(pending(), std::vector<std::uint64_t>{0});
  const std::string session = sid_;
  const std::vector<std::uint8_t> kept = retention().spool->read(0).second;

  // The next panel of the meeting lists the session's audio.
  make(false);
  coordinator_->startRefresh(false, false);
  const auto listedAndIdle = [&] {
    return !coordinator_->busy() && !coordinator_->snapshot()["recoveries"].empty();
  };
  ASSERT_TRUE(until(listedAndIdle, 100)) << status();
  const json listed = coordinator_->snapshot()["recoveries"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], session);
  EXPECT_EQ(listed[0]["label"], "未送信の保存音声を復旧（文字起こしは再実行しません）");
  EXPECT_EQ(listed[0]["expiresAt"], (*captures_->session(session))["retention_until"]);
  EXPECT_EQ(listed[0]["pendingChunks"], 1);

  // An unlisted id is refused without touching anything.
  coordinator_->handle(coordinator_->epoch(), "RECOVER_PENDING", {{"sessionId", upper(session)}});
  ASSERT_TRUE(until([&] { return !coordinator_->busy(); }, 50));
  EXPECT_EQ(coordinator_->state(), "ERROR");
  EXPECT_TRUE(chunks_->recoveries().empty());
  EXPECT_TRUE(std::filesystem::exists(root_ / session));

  make(false);
  coordinator_->startRefresh(false, false);
  ASSERT_TRUE(until(listedAndIdle, 100)) << status();
  coordinator_->handle(coordinator_->epoch(), "RECOVER_PENDING", {{"sessionId", session}});
  ASSERT_TRUE(until(
      [&] { return status() == "保存音声を復旧しました。文字起こしは再実行していません。"; }, 200))
      << status();
  const auto ledger = chunks_->ledger(session);
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_TRUE(ledger.at(0).recovered);
  EXPECT_EQ(ledger.at(0).body, std::string(kept.begin(), kept.end()));
  EXPECT_EQ(ledger.at(0).firstSample, 0u);
  // The spool and its key are gone, and so is the entry.
  EXPECT_FALSE(std::filesystem::exists(root_ / session));
  EXPECT_EQ(keys_->keys.count(session), 0u);
  EXPECT_TRUE(coordinator_->snapshot()["recoveries"].empty());
  EXPECT_FALSE(coordinator_->busy());
}

// A recording whose program died stays active at the service until its
// lease runs out: a panel opened meanwhile lists nothing, and then lists the
// unsent audio by itself once the lease has run out, with no refresh.
TEST_F(RetentionCoordinatorTest, ACrashedRecordingsAudioIsListedOnceItsLeaseRunsOut) {
  startRetaining(0);
  const std::string session = sid_;
  for (int i = 0; i < 4; ++i) {
    double_.service().script("PUT", "/v1/capture-sessions/{sid}/chunks/{seq}",
                             ScriptedReply{Reply::error(400, "INVALID_REQUEST")});
  }
  for (int i = 0; i < 3; ++i) capture();
  ASSERT_TRUE(until([&] { return retention().uploadDeferred; }, 200)) << status();
  ASSERT_EQ(pending(), std::vector<std::uint64_t>{0});
  // The program dies: no end, no heartbeat reaches the service any more.
  coordinator_.reset();

  make(false);
  coordinator_->startRefresh(false, false);
  ASSERT_TRUE(until([&] { return !coordinator_->busy(); }, 100)) << status();
  EXPECT_TRUE(coordinator_->snapshot()["recoveries"].empty());
  EXPECT_EQ((*captures_->session(session))["state"], "ACTIVE");

  captures_->shiftClock(61);
  advance(63 * kSecond);
  ASSERT_TRUE(until([&] { return !coordinator_->snapshot()["recoveries"].empty(); }, 100))
      << status();
  const json listed = coordinator_->snapshot()["recoveries"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], session);
  EXPECT_EQ(listed[0]["pendingChunks"], 1);
  EXPECT_EQ(listed[0]["expiresAt"], (*captures_->session(session))["retention_until"]);
}

TEST_F(RetentionCoordinatorTest, ARecoveryAnnouncesAtMost128ChunksARound) {
  startRetaining(0);
  const std::string session = sid_;
  // 129 chunks the service never saw (one more than a round takes),
  // written under the session's own spool handle behind the uploader's
  // back: the end keeps them.
  const auto sessionID = *crypto::UUID::parse(session);
  const auto segment = crypto::UUID::random();
  for (std::uint64_t seq = 0; seq < 129; ++seq) {
    const std::vector<std::uint8_t> pcm(480, static_cast<std::uint8_t>(seq));
    retention().spool->store(
        pcm, RetainedChunkMetadata::make(sessionID, seq, AudioSource::system, segment, seq * 240,
                                         1000 + seq, pcm, 1));
  }
  coordinator_->recordingControl("END");
  ASSERT_TRUE(until([&] { return coordinator_->state() == "COMPLETED"; }, 2000)) << status();

  make(false);
  coordinator_->startRefresh(false, false);
  ASSERT_TRUE(until(
      [&] { return !coordinator_->busy() && !coordinator_->snapshot()["recoveries"].empty(); },
      100))
      << status();
  EXPECT_EQ(coordinator_->snapshot()["recoveries"][0]["pendingChunks"], 129);
  coordinator_->handle(coordinator_->epoch(), "RECOVER_PENDING", {{"sessionId", session}});
  ASSERT_TRUE(until(
      [&] { return status() == "保存音声を復旧しました。文字起こしは再実行していません。"; }, 400))
      << status();

  std::vector<std::size_t> rounds;
  std::set<std::string> keys;
  for (const auto& request : double_.service().requests()) {
    if (request.method == "POST" && request.path.ends_with("/recovery")) {
      const json body = json::parse(request.body);
      rounds.push_back(body["chunks"].size());
      keys.insert(request.header("Idempotency-Key").value_or(""));
      EXPECT_EQ(body["chunks"][0]["sample_rate"], 24000);
      EXPECT_EQ(body["chunks"][0]["source"], "SYSTEM");
    }
  }
  EXPECT_EQ(rounds, (std::vector<std::size_t>{128, 1}));
  EXPECT_EQ(keys.size(), 2u);
  const auto ledger = chunks_->ledger(session);
  ASSERT_EQ(ledger.size(), 129u);
  EXPECT_EQ(ledger.at(128).firstSample, 128u * 240);
  EXPECT_EQ(ledger.at(128).body, std::string(480, static_cast<char>(128)));
  EXPECT_FALSE(std::filesystem::exists(root_ / session));
}

// 16-bit samples counting up from `first`: a sample lost, repeated or
// moved shows in the bytes.
std::vector<std::uint8_t> ramp(std::uint16_t first, std::size_t samples) {
  std::vector<std::uint8_t> pcm(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const auto sample = static_cast<std::uint16_t>(first + i);
    pcm[2 * i] = static_cast<std::uint8_t>(sample & 0xff);
    pcm[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
  return pcm;
}

// A chunk cut in half between two good ones: a sweep while the retention
// runs keeps all of it, the recovery then sends both good chunks exactly as
// sealed, sets the damaged one aside (no longer pending, still on disk) and
// says the recovery was partial.
TEST_F(RetentionCoordinatorTest, ADamagedChunkIsSetAsideAndTheOthersAreRecovered) {
  startRetaining(0);
  const std::string session = sid_;
  const auto sessionID = *crypto::UUID::parse(session);
  const auto segment = crypto::UUID::random();
  std::map<std::uint64_t, std::vector<std::uint8_t>> sealed;
  for (std::uint64_t seq = 0; seq < 3; ++seq) {
    sealed[seq] = ramp(static_cast<std::uint16_t>(seq * 480), 480);
    retention().spool->store(
        sealed[seq], RetainedChunkMetadata::make(sessionID, seq, AudioSource::microphone, segment,
                                                 seq * 480, 1000 + seq * 20 * kMs, sealed[seq], 1));
  }
  coordinator_->recordingControl("END");
  ASSERT_TRUE(until([&] { return coordinator_->state() == "COMPLETED"; }, 2000)) << status();
  const std::filesystem::path folder = root_ / session;
  std::filesystem::resize_file(folder / "1.sealed",
                               std::filesystem::file_size(folder / "1.sealed") / 2);

  {
    auto sweeper = NativeAudioSpoolSweeper::owned(
        executor_, root_, RetainedSpoolScope(client_->deviceScopeKey()),
        [] { return std::make_unique<MemoryAudioSpoolKeyStore>(); },
        [this](std::string path) -> Task<json> { co_return co_await client_->call(path, "GET"); },
        [] { return true; }, [] { return std::set<std::string>{}; },
        [this] { return static_cast<double>(clock_.now) / kSecond; });
    sweeper->tick();
    ASSERT_TRUE(loop_.iterateUntil([&] { return !sweeper->isSweeping(); }, 10s));
  }
  for (const char* name : {"0.sealed", "1.sealed", "2.sealed"})
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;

  make(false);
  coordinator_->startRefresh(false, false);
  ASSERT_TRUE(until(
      [&] { return !coordinator_->busy() && !coordinator_->snapshot()["recoveries"].empty(); },
      100))
      << status();
  EXPECT_EQ(coordinator_->snapshot()["recoveries"][0]["pendingChunks"], 3);
  coordinator_->handle(coordinator_->epoch(), "RECOVER_PENDING", {{"sessionId", session}});
  ASSERT_TRUE(until([&] { return !coordinator_->busy(); }, 400)) << status();
  EXPECT_EQ(status(),
            "保存音声を一部復旧しました。読み取れない音声ファイル1件は送信できませんでした。"
            "文字起こしは再実行していません。");
  EXPECT_NE(coordinator_->state(), "ERROR");

  const auto ledger = chunks_->ledger(session);
  ASSERT_EQ(ledger.size(), 2u);
  for (const std::uint64_t seq : {0u, 2u}) {
    ASSERT_TRUE(ledger.count(seq)) << seq;
    EXPECT_TRUE(ledger.at(seq).recovered) << seq;
    EXPECT_EQ(ledger.at(seq).firstSample, seq * 480) << seq;
    EXPECT_EQ(ledger.at(seq).body, std::string(sealed[seq].begin(), sealed[seq].end())) << seq;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "1.sealed"));
  EXPECT_TRUE(std::filesystem::exists(folder / "1.sealed.damaged"));
  EXPECT_FALSE(std::filesystem::exists(folder / "0.sealed"));
  EXPECT_FALSE(std::filesystem::exists(folder / "2.sealed"));
  // Nothing is left to offer.
  EXPECT_TRUE(coordinator_->snapshot()["recoveries"].empty());
}

// One unreadable chunk holds up no later upload: the uploader leaves it to
// the recovery, sends the next chunk as captured, and the recording goes on.
TEST_F(RetentionCoordinatorTest, TheUploaderLeavesAnUnreadableChunkToTheRecovery) {
  startRetaining(0);
  // Chunk 0's reply comes late, so chunks 1 and 2 are stored meanwhile.
  double_.service().script("PUT", chunkPath(0), ScriptedReply::delayHandler(1500ms));
  capture();
  advance(kSecond);
  ASSERT_EQ(pending(), std::vector<std::uint64_t>{0});
  capture();
  advance(kSecond);
  ASSERT_EQ(pending(), (std::vector<std::uint64_t>{0, 1}));
  const std::filesystem::path damaged = root_ / sid_ / "1.sealed";
  std::filesystem::resize_file(damaged, std::filesystem::file_size(damaged) / 2);
  capture();
  advance(kSecond);
  ASSERT_TRUE(until(
      [&] { return retention().uploadedChunks.count(2) > 0 || retention().uploadDeferred; }, 400))
      << status();
  EXPECT_FALSE(retention().uploadDeferred) << status();
  EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
  const auto ledger = chunks_->ledger(sid_);
  EXPECT_EQ(ledger.count(1), 0u);
  ASSERT_EQ(ledger.count(0), 1u);
  ASSERT_EQ(ledger.count(2), 1u);
  EXPECT_EQ(ledger.at(0).body, std::string(4800, '\x01'));
  EXPECT_EQ(ledger.at(2).body, std::string(4800, '\x03'));
  // The damaged chunk stays for the recovery.
  EXPECT_TRUE(std::filesystem::exists(damaged));
}

// A chunk sealed under another capture generation (as one found in the
// session's folder when its spool opened) is not sent live: the service would
// refuse it, and that refusal would hold up every later upload. It stays in
// the spool for the recovery, and the chunks after it go out as captured.
TEST_F(RetentionCoordinatorTest, AChunkOfAnotherCaptureGenerationIsLeftToTheRecovery) {
  startRetaining(0);
  const std::uint64_t older = 1000;
  const std::vector<std::uint8_t> audio = ramp(0, 480);
  retention().spool->store(
      audio, RetainedChunkMetadata::make(*crypto::UUID::parse(sid_), older, AudioSource::microphone,
                                         crypto::UUID::random(), 0, 1000, audio, 2));
  const_cast<NativeAudioFlowCoordinatorRetentionState&>(retention()).spooledChunks.insert(older);

  for (const std::uint64_t sequence : {0u, 1u}) {
    capture();
    advance(kSecond);
    ASSERT_TRUE(loop_.iterateUntil(
        [&] {
          return retention().uploadedChunks.count(sequence) > 0 || retention().uploadDeferred;
        },
        10s))
        << status();
    settle();
  }
  EXPECT_FALSE(retention().uploadDeferred) << status();
  EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
  for (const auto& upload : chunkUploads()) EXPECT_NE(upload.path, chunkPath(older));
  EXPECT_EQ(chunks_->ledger(sid_).count(older), 0u);
  const std::vector<std::uint64_t> kept = pending();
  EXPECT_EQ(std::count(kept.begin(), kept.end(), older), 1);
}

// The service must take exactly the chunks a recovery round announced; a
// reply that takes fewer or others is refused before any audio is sent, and
// the spool stays for a later attempt.
TEST_F(RetentionCoordinatorTest, ARecoveryReplyThatTakesOtherChunksIsRefused) {
  struct Case {
    const char* name;
    json accepted;
  };
  const std::vector<Case> cases = {
      {"fewer than announced", json::array({0})},
      {"one more than announced", json::array({0, 1, 2})},
      {"another chunk", json::array({0, 5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startRetaining(0);
    const std::string session = sid_;
    const auto sessionID = *crypto::UUID::parse(session);
    const auto segment = crypto::UUID::random();
    for (std::uint64_t seq = 0; seq < 2; ++seq) {
      const std::vector<std::uint8_t> pcm(480, static_cast<std::uint8_t>(seq));
      retention().spool->store(
          pcm, RetainedChunkMetadata::make(sessionID, seq, AudioSource::system, segment, seq * 240,
                                           1000 + seq, pcm, 1));
    }
    coordinator_->recordingControl("END");
    ASSERT_TRUE(until([&] { return coordinator_->state() == "COMPLETED"; }, 2000)) << status();
    make(false);
    coordinator_->startRefresh(false, false);
    ASSERT_TRUE(until(
        [&] { return !coordinator_->busy() && !coordinator_->snapshot()["recoveries"].empty(); },
        100))
        << status();
    double_.service().script(
        "POST", "/v1/capture-sessions/" + session + "/recovery",
        ScriptedReply{Reply::json(200, {{"session_id", session},
                                        {"recovery_id", crypto::UUID::random().lowercaseString()},
                                        {"accepted_seq", c.accepted}})});
    coordinator_->handle(coordinator_->epoch(), "RECOVER_PENDING", {{"sessionId", session}});
    ASSERT_TRUE(until([&] { return !coordinator_->busy(); }, 200)) << status();
    EXPECT_NE(status(), "保存音声を復旧しました。文字起こしは再実行していません。");
    bool sent = false;
    for (const auto& request : double_.service().requests())
      sent = sent || request.path.starts_with("/v1/recoveries/");
    EXPECT_FALSE(sent) << "audio sent on a reply that took other chunks";
    EXPECT_TRUE(chunks_->ledger(session).empty());
    EXPECT_TRUE(std::filesystem::exists(root_ / session));
    coordinator_->invalidate();
  }
}

TEST_F(RetentionCoordinatorTest, TheRelayIsToldOfTheInputEndOnlyForRetainedAudio) {
  struct Case {
    const char* name;
    std::string policy;
    bool relayConfirms;
  };
  const std::vector<Case> cases = {{"retained, confirmed", "RETAIN", true},
                                   {"retained, silent relay", "RETAIN", false},
                                   {"discarded", "DISCARD", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_.service().clearRequests();
    startRetaining(100, c.policy);
    say({"FLOW_CONTROL", {{"credit_frames", 100}, {"relay_input_end", true}}});
    for (int i = 0; i < 2; ++i) capture();
    advance(20 * kMs);
    ASSERT_EQ(headers().size(), 2u);
    if (c.policy == "RETAIN") {
      ASSERT_TRUE(until([&] { return retention().storedFrames.size() == 2; }, 100));
    }
    coordinator_->recordingControl("END");
    advance(100 * kMs);
    std::vector<json> markers;
    for (const json& text : socket().sentTexts()) {
      if (text["type"] == "RELAY_INPUT_END") markers.push_back(text);
    }
    if (c.policy != "RETAIN") {
      EXPECT_TRUE(markers.empty());
      coordinator_->invalidate();
      continue;
    }
    ASSERT_EQ(markers.size(), 1u);
    const std::string request = markers[0]["request_id"];
    ASSERT_TRUE(crypto::UUID::parse(request));
    EXPECT_EQ(crypto::UUID::parse(request)->lowercaseString(), request);
    EXPECT_EQ(markers[0].size(), 2u);
    if (c.relayConfirms) say({"RELAY_INPUT_ACCEPTED", {{"request_id", request}}});
    ASSERT_TRUE(until([&] { return coordinator_->state() == "COMPLETED"; }, 2000)) << status();
    json control;
    for (const auto& sent : double_.service().requests()) {
      if (sent.method == "POST" && sent.path.find("/control") != std::string::npos) {
        control = json::parse(sent.body);
      }
    }
    ASSERT_TRUE(control.is_object());
    if (c.relayConfirms) {
      EXPECT_FALSE(control.contains("relay_input_end_request_id")) << control.dump();
    } else {
      EXPECT_EQ(control.value("relay_input_end_request_id", json()), request) << control.dump();
    }
    // Still one marker: a later poll never sends another.
    std::size_t after = 0;
    for (const json& text : socket().sentTexts()) after += text["type"] == "RELAY_INPUT_END";
    EXPECT_EQ(after, 1u);
  }
}

TEST_F(RetentionCoordinatorTest, WithoutASpoolFolderARetainedRecordingDoesNotStart) {
  root_.clear();
  make();
  coordinator_->handle(coordinator_->epoch(), "START",
                       {{"sources", {"MIC"}}, {"policy", "RETAIN"}});
  ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "ERROR"; }, 10s))
      << coordinator_->status();
  EXPECT_NE(coordinator_->status().find("storage.spoolFailure"), std::string::npos);
  EXPECT_EQ(capture_.starts, 0);
}

// A retained recording whose spool cannot be made tells the user what on
// this system stops it: the keyring, the disk or the folder.
TEST_F(RetentionCoordinatorTest, ASpoolThatCannotBeMadeSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(RetentionCoordinatorTest&)> arrange;
    std::optional<ScopedSpoolWriteFaultsForTesting::Faults> faults;
    std::string status;
  };
  const Case cases[] = {
      {"the keyring is unreachable",
       [](RetentionCoordinatorTest& t) {
         auto store = std::make_shared<FakeGenericPasswordStore>();
         store->setUnavailable(true);
         t.otherKeys_ = std::make_shared<KeychainAudioSpoolKeyStore>(
             store, KeychainAudioSpoolKeyStore::applicationService);
       },
       std::nullopt,
       "音声保存用キーリングを利用できません。キーリングのロック解除が必要です。音声保存は開始して"
       "いません。（確認コード: storage.spoolFailure）"},
      {"the disk is full", nullptr,
       ScopedSpoolWriteFaultsForTesting::Faults{.failAfterBytes = 0, .writeError = ENOSPC},
       "音声保存用のディスクに空きがありません。空き容量の確保が必要です。音声保存は開始していま"
       "せん。（確認コード: storage.spoolFailure）"},
      {"the folder is open to others",
       [](RetentionCoordinatorTest& t) {
         std::filesystem::create_directories(t.root_);
         std::filesystem::permissions(t.root_, std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::group_exec);
       },
       std::nullopt,
       "音声保存用フォルダーを利用できません。フォルダーの権限設定の確認が必要です。"
       "音声保存は開始していません。（確認コード: storage.spoolFailure）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    otherKeys_.reset();
    if (c.arrange) c.arrange(*this);
    std::optional<ScopedSpoolWriteFaultsForTesting> faults;
    if (c.faults) faults.emplace(*c.faults);
    make();
    coordinator_->handle(coordinator_->epoch(), "START",
                         {{"sources", {"MIC"}}, {"policy", "RETAIN"}});
    ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "ERROR"; }, 10s))
        << coordinator_->status();
    EXPECT_EQ(coordinator_->status(), c.status);
    EXPECT_EQ(capture_.starts, 0);
    coordinator_.reset();
  }
}

TEST_F(RetentionCoordinatorTest, InputRecoveryKeepsBufferedAudioAndResumesUploads) {
  struct Case {
    const char* name;
    bool deferUploads;
    bool breakSpool;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"plain", false, false, ""},
      {"uploads on hold", true, false, "保存音声の送信は保留されています。"},
      {"spool gone", false, true, "端末への音声保存は一部未完了です。"},
      {"both, in that order", true, true,
       "保存音声の送信は保留されています。端末への音声保存は一部未完了です。"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_.service().clearRequests();
    // No credit: nothing the capture delivers can go out live.
    startRetaining(0);
    if (c.deferUploads) {
      double_.service().script("PUT", chunkPath(0),
                               ScriptedReply{Reply::error(400, "INVALID_REQUEST")});
      capture();
      ASSERT_TRUE(until([&] { return retention().storedFrames.size() == 1; }, 100));
      ASSERT_TRUE(until([&] { return retention().uploadDeferred; }, 50)) << status();
      // The next frames are captured now, as the clock says.
      segmentStart_ = clock_.now + 123 - next_ * 1'000'000'000 / 24'000;
    }
    const std::uint64_t firstSample = next_;
    // Two frames still in an open batch, well before it is a second old.
    for (int i = 0; i < 2; ++i) capture();
    advance(100 * kMs);
    // Without a chunk before them, the two frames are still in an open batch.
    if (!c.deferUploads) ASSERT_TRUE(pending().empty());
    const std::size_t putsBefore = chunkUploads().size();
    if (c.breakSpool) std::filesystem::remove_all(root_ / sid_);
    // The reconnect after the recovery finds the service's checkpoints.
    captures_->setStreamCheckpoints(sid_, json::array());

    capture_.interruption = AudioCaptureFailure::Kind::deviceChanged;
    capture_.stopCallback(AudioCaptureFailure(AudioCaptureFailure::Kind::deviceChanged));
    ASSERT_TRUE(coordinator_->inputRecoveryPending());
    ASSERT_TRUE(until([&] { return !coordinator_->inputRecoveryPending(); }, 200)) << status();
    capture_.interruption.reset();
    EXPECT_EQ(coordinator_->status(),
              "音声入力を復旧しました。途切れた区間がある可能性があります。" + c.suffix);
    // The stream reconnects on its own.
    ASSERT_TRUE(until([&] { return coordinator_->state() == "RECORDING"; }, 100))
        << coordinator_->state() << " " << status();
    EXPECT_EQ(retention().localRetentionUnavailable, c.breakSpool);

    if (c.breakSpool) {
      EXPECT_FALSE(std::filesystem::exists(root_ / sid_));
    } else if (c.deferUploads) {
      // The two frames are sealed into a chunk of their own, which the
      // restarted uploader sends; the refused chunk still waits for the next
      // lease.
      ASSERT_TRUE(until([&] { return chunks_->ledger(sid_).count(1) > 0; }, 100)) << status();
      EXPECT_EQ(chunks_->ledger(sid_).at(1).sampleCount, 4800u);
      EXPECT_EQ(chunkUploads().size(), putsBefore + 1);
      advance(2 * kSecond);
      EXPECT_EQ(chunkUploads().size(), putsBefore + 1);
      EXPECT_EQ(pending(), std::vector<std::uint64_t>{0});
    } else {
      // The open batch was sealed at once, and the restarted uploader hands
      // it to the service, which then holds exactly the two frames.
      ASSERT_TRUE(until([&] { return chunks_->ledger(sid_).size() == 1; }, 100)) << status();
      const auto ledger = chunks_->ledger(sid_);
      EXPECT_EQ(ledger.at(0).firstSample, firstSample);
      EXPECT_EQ(ledger.at(0).sampleCount, 4800u);
      EXPECT_EQ(ledger.at(0).body.substr(0, 4800), std::string(4800, '\x01'));
      EXPECT_EQ(ledger.at(0).body.substr(4800), std::string(4800, '\x02'));
      ASSERT_TRUE(until([&] { return pending().empty(); }, 50))
          << coordinator_->state() << " " << status();
    }
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(RetentionCoordinatorTest, AWakeRestartsTheUploaderAndARefusedChunkStillWaits) {
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "on hold" : "running");
    double_.service().clearRequests();
    startRetaining(0);
    // The upload of the chunk stalls at the service until the machine sleeps.
    // Scripted before the capture: the chunk goes out the moment it is stored.
    double_.service().script(
        "PUT", chunkPath(0),
        deferred ? ScriptedReply{Reply::error(400, "INVALID_REQUEST")}
                 : ScriptedReply::respond(Reply::error(503, "SERVICE_UNAVAILABLE")));
    capture();
    ASSERT_TRUE(until([&] { return chunkUploads().size() == 1; }, 100));
    // A refused upload puts uploads on hold once its reply is handled, which
    // can come after the double has seen the request.
    if (deferred) ASSERT_TRUE(until([&] { return retention().uploadDeferred; }, 50)) << status();
    advance(100 * kMs);
    captures_->setStreamCheckpoints(sid_, json::array());
    capture_.endRun(AudioCaptureFailure::Kind::workspaceSleep);
    ASSERT_TRUE(coordinator_->wakeRecoveryPending());
    EXPECT_FALSE(retention().uploaderTask);
    EXPECT_FALSE(retention().uploading);
    const std::size_t putsAsleep = chunkUploads().size();
    advance(5 * kSecond);
    EXPECT_EQ(chunkUploads().size(), putsAsleep) << "nothing is uploaded while parked";

    capture_.wake();
    ASSERT_TRUE(until([&] { return !coordinator_->wakeRecoveryPending(); }, 100)) << status();
    EXPECT_EQ(retention().uploadDeferred, deferred);
    if (deferred) {
      advance(2 * kSecond);
      EXPECT_EQ(chunkUploads().size(), putsAsleep);
      EXPECT_EQ(pending(), std::vector<std::uint64_t>{0});
    } else {
      ASSERT_TRUE(until([&] { return chunks_->ledger(sid_).size() == 1; }, 100)) << status();
      EXPECT_EQ(chunks_->ledger(sid_).at(0).sampleCount, 2400u);
    }
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(RetentionCoordinatorTest, HeartbeatsAndTheEndRenewTheSpoolsAuthorization) {
  heartbeatInterval_ = 20 * kSecond;
  startRetaining(0);
  const double started = static_cast<double>(clock_.now) / kSecond;
  // The start's authorization: the lease (60 s) plus seven days, from the
  // moment the session was asked for, less a millisecond.
  const double firstDeadline = retention().spool->deadline();
  EXPECT_NEAR(firstDeadline, started + 604860 - 0.001, 1e-6);
  const double firstExpiry = retention().spool->manifest().expiresAt;

  // The service's clock moves on with the heartbeat (less than the lease's
  // 60 s, after which the service ends the session): the renewed lease
  // moves the spool's expiry and its deadline from the heartbeat's sending.
  captures_->shiftClock(40);
  advance(heartbeatInterval_);
  ASSERT_TRUE(until([&] { return captures_->session(sid_)->value("heartbeat_seq", 0) == 1; }, 50))
      << status();
  ASSERT_TRUE(until([&] { return retention().spool->manifest().expiresAt > firstExpiry; }, 50));
  EXPECT_GE(retention().spool->manifest().expiresAt - firstExpiry, 40);
  EXPECT_LE(retention().spool->manifest().expiresAt - firstExpiry, 70);
  EXPECT_NEAR(retention().spool->deadline(), firstDeadline + 20, 1e-6);
  EXPECT_FALSE(retention().spool->manifest().finalized);
  EXPECT_EQ(coordinator_->state(), "RECORDING") << status();

  // The service refuses the chunk: the end keeps it, under the final
  // retention the ended session gives.
  double_.service().script("PUT", "/v1/capture-sessions/{sid}/chunks/{seq}",
                           ScriptedReply{Reply::error(400, "INVALID_REQUEST")});
  capture();
  coordinator_->recordingControl("END");
  ASSERT_TRUE(until([&] { return coordinator_->state() == "COMPLETED"; }, 2000)) << status();
  ASSERT_TRUE(retention().spool);
  EXPECT_EQ(pending(), std::vector<std::uint64_t>{0});
  EXPECT_TRUE(retention().spool->manifest().finalized);
  EXPECT_FALSE(retention().uploaderTask);
}

TEST_F(RetentionCoordinatorTest, AnEndWhoseAudioTheServiceHoldsRemovesTheSpoolAndItsKey) {
  startRetaining();
  for (int i = 0; i < 3; ++i) capture();
  advance(20 * kMs);
  for (const json& header : headers()) say({"FRAME_ACCEPTED", ack(header)});
  ASSERT_TRUE(until([&] { return chunks_->ledger(sid_).size() == 1; }, 100)) << status();
  coordinator_->recordingControl("END");
  ASSERT_TRUE(until([&] { return coordinator_->state() == "COMPLETED"; }, 2000)) << status();
  EXPECT_FALSE(retention().spool);
  EXPECT_FALSE(std::filesystem::exists(root_ / sid_));
  EXPECT_EQ(keys_->keys.count(sid_), 0u);
  EXPECT_EQ(chunks_->ledger(sid_).at(0).sampleCount, 7200u);
}

// The machine goes to sleep with audio in the RAM buffer: two frames in a
// batch younger than a second and one the retention task has not seen yet.
// The run's end would drop them all; they are sealed into one chunk first,
// which the uploader sends once the machine has woken.
TEST_F(RetentionCoordinatorTest, AudioBufferedWhenTheMachineSleepsIsStoredBeforeTheRunEnds) {
  startRetaining(0);
  capture();
  capture();
  advance(20 * kMs);
  ASSERT_EQ(retention().retainedQueued.size(), 2u);
  capture();
  EXPECT_TRUE(pending().empty());
  captures_->setStreamCheckpoints(sid_, json::array());
  capture_.endRun(AudioCaptureFailure::Kind::workspaceSleep);
  ASSERT_TRUE(coordinator_->wakeRecoveryPending());
  ASSERT_EQ(pending(), std::vector<std::uint64_t>{0});
  const auto [chunk, pcm] = retention().spool->read(0);
  EXPECT_EQ(chunk.sourceFirstSample, 0u);
  EXPECT_EQ(chunk.sampleCount, 7200);
  ASSERT_EQ(pcm.size(), 14400u);
  EXPECT_EQ(pcm[0], 1);
  EXPECT_EQ(pcm[4800], 2);
  EXPECT_EQ(pcm[9600], 3);

  capture_.wake();
  ASSERT_TRUE(until([&] { return !coordinator_->wakeRecoveryPending(); }, 100)) << status();
  ASSERT_TRUE(until([&] { return chunks_->ledger(sid_).size() == 1; }, 100)) << status();
  EXPECT_EQ(chunks_->ledger(sid_).at(0).sampleCount, 7200u);
  EXPECT_FALSE(retention().localRetentionUnavailable);
  coordinator_->invalidate();
  captures_->endSession(sid_, "ENDED");
}

}  // namespace norvale::coordinator_retention_test
