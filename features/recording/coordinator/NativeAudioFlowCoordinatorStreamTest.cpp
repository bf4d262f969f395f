#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorTestFixture.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/session/client/APIClient.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/net/FakeAudioFlowSocket.h"
#include "platform/net/TransportError.h"
#include "platform/net/WebSocketUpgradeRefused.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/soup/NativeAudioSocket.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/CaptureStreamRoutes.h"
#include "service-double/DirectSttRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/TranscriptRoutes.h"

namespace norvale::coordinator_stream_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::Reply;
using servicedouble::ScriptedReply;

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr const char* kDelay = "文字起こしが遅れています。録音は継続しています。";

json event(const std::string& sid, std::int64_t sequence, const std::string& type,
           json payload = json::object()) {
  return {{"type", type}, {"session_id", sid}, {"event_sequence", sequence}, {"payload", payload}};
}

// The coordinator streaming to fake capture sockets: the session client is
// real (libsoup against the service double on its own thread), the capture
// driver is a fake with a real RAM buffer, and every sleep runs on virtual
// time moved by the test.
class StreamingCoordinatorTest : public coordinator_test_fixture::CoordinatorFixture {
 public:
  StreamingCoordinatorTest() {
    captures_ = servicedouble::installCaptureRoutes(double_.service(), accounts_, meetings_);
    direct_ = servicedouble::installDirectSttRoutes(double_.service(), accounts_, captures_);
    streams_ = servicedouble::installCaptureStreamRoutes(double_.service(), accounts_, captures_);
    // An ended recording reads its transcript and recorded audio again.
    transcripts_ = installEndedRecordingRoutes();
    meeting_ = addMeeting();
  }
  ~StreamingCoordinatorTest() override { coordinator_.reset(); }

  std::shared_ptr<servicedouble::TranscriptStore> transcripts_;

  void make() {
    NativeAudioFlowCoordinator::Environment environment = this->environment();
    grantEverything(environment);
    useVirtualTime(environment);
    environment.heartbeatIntervalNS = heartbeatNS_;
    environment.directProviderOrigin = providerOrigin_;
    environment.makeSocket =
        realSockets_ ? makeNativeAudioSocketFactory(executor_)
                     : FakeAudioFlowSocket::factory(sockets_, [this](FakeAudioFlowSocket& s) {
                         if (configureSocket) configureSocket(s);
                       });
    coordinator_ = std::make_unique<NativeAudioFlowCoordinator>(std::move(environment));
    keepValidPublications();
  }

  // A running recording streamed to its first socket, whose handshake has
  // been answered; the service has said its language and granted `credit`.
  void startStreaming(std::vector<std::string> sources = {"MIC"}, int credit = 100) {
    make();
    coordinator_->handle(coordinator_->epoch(), "START",
                         {{"sources", sources}, {"policy", "DISCARD"}});
    ASSERT_TRUE(loop_.iterateUntil(
        [&] { return !sockets_->empty() || coordinator_->state() == "ERROR"; }, 10s))
        << coordinator_->status();
    ASSERT_EQ(sockets_->size(), 1u) << coordinator_->status();
    settle();
    sid_ = (*coordinator_->sessionInfo())["id"];
    if (socket().pingMode == FakeAudioFlowSocket::PingMode::answer) {
      ASSERT_EQ(coordinator_->state(), "RECORDING") << coordinator_->status();
      say({"ASR_LANGUAGE", {{"language", "ja"}, {"request_id", nullptr}}});
      say({"FLOW_CONTROL", {{"credit_frames", credit}}});
    }
  }

  FakeAudioFlowSocket& socket(std::size_t index = SIZE_MAX) {
    return *sockets_->at(index == SIZE_MAX ? sockets_->size() - 1 : index);
  }
  // The service sends the next event of the current connection.
  void say(std::pair<std::string, json> typed) {
    socket().deliver(event(sid_, nextEvent_[sockets_->size()]++, typed.first, typed.second));
    settle();
  }
  void settle() { loop_.drain(200); }
  // Moves virtual time on by `ns`, waking each sleeper at its own instant.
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

  // Queues a 100 ms frame of `source` into the capture's RAM buffer,
  // continuing that source's segment.
  void capture(AudioSource source, bool gap = false, std::size_t samples = 2400) {
    Segment& segment = segments_[static_cast<std::size_t>(source)];
    if (!segment.id) {
      segment.id = crypto::UUID::random();
      segment.startNS = clock_.now + 123;
    }
    const std::uint64_t mono = segment.startNS + segment.next * 1'000'000'000 / 24'000;
    capture_.buffer().enqueue(
        NativeAudioFrame(crypto::UUID::random(), *capture_.epoch(), source, *segment.id,
                         segment.next, mono,
                         PCMBytes(std::vector<std::uint8_t>(samples * 2, gap ? 0 : 7)), gap),
        clock_.now);
    segment.next += samples;
  }

  std::vector<json> headers(std::size_t index = SIZE_MAX) {
    std::vector<json> frames;
    for (const json& text : socket(index).sentTexts()) {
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
  const NativeAudioFlowCoordinatorStreamState& stream() { return coordinator_->streamForTesting(); }
  const StreamReconnect& reconnect() { return coordinator_->reconnectForTesting(); }
  std::string status() { return coordinator_->snapshot()["status"]; }
  // The record the service now holds, with `checkpoints`, answered to the
  // next session read.
  void scriptSessionRead(json checkpoints) {
    json record = *captures_->session(sid_);
    record["stream_checkpoints"] = std::move(checkpoints);
    double_.service().script("GET", "/v1/capture-sessions/" + sid_,
                             ScriptedReply{Reply::json(200, record)});
  }

  struct Segment {
    std::optional<crypto::UUID> id;
    std::uint64_t startNS = 0;
    std::uint64_t next = 0;
  };

  std::shared_ptr<servicedouble::CaptureStore> captures_;
  std::shared_ptr<servicedouble::DirectSttStore> direct_;
  std::shared_ptr<servicedouble::CaptureStreamStore> streams_;
  std::string sid_;
  std::array<Segment, 2> segments_;
  std::map<std::size_t, std::int64_t> nextEvent_;
  std::function<void(FakeAudioFlowSocket&)> configureSocket;
  // No heartbeat falls due within a case unless one sets a shorter interval.
  std::uint64_t heartbeatNS_ = 3'600 * kSecond;
  // Empty: no direct transport.
  std::string providerOrigin_;
  // The application's WebSocket client against the double's stream socket.
  bool realSockets_ = false;
  std::shared_ptr<std::vector<std::shared_ptr<FakeAudioFlowSocket>>> sockets_ =
      std::make_shared<std::vector<std::shared_ptr<FakeAudioFlowSocket>>>();
};

TEST_F(StreamingCoordinatorTest, StartOpensTheRelaySocketAndSendsFramesUnderCredit) {
  startStreaming({"MIC"}, 2);
  const FakeAudioFlowSocket& first = socket();
  EXPECT_EQ(first.request.url,
            "ws" + double_.baseURL().substr(4) + "/v1/capture-sessions/" + sid_ + "/stream");
  EXPECT_EQ(first.request.headers.get("X-Zunka-Audio-Relay"), "1");
  EXPECT_EQ(first.request.headers.get("Authorization"), "Bearer access-of-user");
  EXPECT_EQ(first.resumes, 1);
  EXPECT_EQ(first.pings, 1);

  for (int i = 0; i < 3; ++i) capture(AudioSource::microphone);
  advance(20 * kMs);
  std::vector<json> sent = headers();
  ASSERT_EQ(sent.size(), 2u);  // the credit was 2
  EXPECT_EQ(socket().sentBinaries().size(), 2u);
  EXPECT_EQ(socket().sentBinaries()[0], std::vector<std::uint8_t>(4800, 7));
  const json& header = sent[0];
  EXPECT_EQ(header["session_id"], sid_);
  EXPECT_EQ(header["source"], "MIC");
  EXPECT_EQ(header["connection_generation"], 1);
  EXPECT_EQ(header["frame_sequence"], 0);
  EXPECT_EQ(sent[1]["frame_sequence"], 1);
  EXPECT_EQ(header["sample_count"], 2400);
  EXPECT_EQ(header["binary_bytes"], 4800);
  EXPECT_EQ(header["sample_rate"], 24000);
  EXPECT_EQ(header["capture_generation"], 1);
  EXPECT_TRUE(header["source_first_sample"].is_string());
  EXPECT_EQ(std::stoull(sent[1]["source_first_sample"].get<std::string>()),
            std::stoull(header["source_first_sample"].get<std::string>()) + 2400);
  EXPECT_FALSE(header.contains("input_gap"));
  EXPECT_EQ(capture_.buffer().queuedCount(), 3);

  // Acknowledged frames leave the RAM buffer; the third waits for credit.
  say({"FRAME_ACCEPTED", ack(sent[0])});
  advance(20 * kMs);
  EXPECT_EQ(capture_.buffer().queuedCount(), 2);
  EXPECT_EQ(headers().size(), 2u);
  say({"FLOW_CONTROL", {{"credit_frames", 1}}});
  advance(20 * kMs);
  ASSERT_EQ(headers().size(), 3u);
  EXPECT_EQ(headers()[2]["frame_sequence"], 2);
  // The same acknowledgement again after the frame left the buffer is a
  // harmless repeat; the recording goes on.
  say({"FRAME_ACCEPTED", ack(sent[0])});
  say({"FRAME_ACCEPTED", ack(sent[0])});
  advance(20 * kMs);
  EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
  EXPECT_EQ(stream().credit, 0);
}

TEST_F(StreamingCoordinatorTest, EventAdmissionFailuresEndTheRecordingWithTheirCode) {
  struct Case {
    const char* name;
    // Sends the case's events on the running connection.
    std::function<void(StreamingCoordinatorTest&)> send;
    // The check code, or "" when the recording goes on.
    std::string code;
  };
  const auto raw = [](json value) {
    return [value](StreamingCoordinatorTest& t) {
      json copy = value;
      if (copy.contains("session_id") && copy["session_id"] == "SID") copy["session_id"] = t.sid_;
      t.socket().deliver(copy);
      t.settle();
    };
  };
  const auto typed = [](std::string type, json payload) {
    return [type, payload](StreamingCoordinatorTest& t) { t.say({type, payload}); };
  };
  const std::vector<Case> cases = {
      {"other session",
       raw(event("8f14e45f-ceea-467f-a0e6-1b2c3d4e5f60", 2, "FLOW_CONTROL",
                 {{"credit_frames", 1}})),
       "recording.invalidState"},
      {"skipped sequence", raw(event("SID", 5, "FLOW_CONTROL", {{"credit_frames", 1}})),
       "recording.invalidState"},
      {"repeated sequence", raw(event("SID", 1, "NEW_KIND")), "recording.invalidState"},
      {"credit above 100", typed("FLOW_CONTROL", {{"credit_frames", 101}}),
       "recording.invalidState"},
      {"bad replay floor",
       typed("FLOW_CONTROL", {{"credit_frames", 1}, {"relay_replay_floors", "x"}}),
       "recording.invalidReceipt"},
      {"acknowledgement of nothing sent",
       typed("FRAME_ACCEPTED", {{"source", "MIC"},
                                {"frame_sequence", 0},
                                {"connection_generation", 1},
                                {"durable", false}}),
       "recording.invalidReceipt"},
      {"second language report",
       typed("ASR_LANGUAGE", {{"language", "ja"}, {"request_id", nullptr}}),
       "recording.invalidReceipt"},
      {"relay input accepted unasked", typed("RELAY_INPUT_ACCEPTED", {{"request_id", "x"}}),
       "recording.invalidReceipt"},
      {"repaired gap never sent",
       typed("GAP", {{"reason", "INPUT_GAP_REPAIRED"},
                     {"source", "MIC"},
                     {"connection_generation", 1},
                     {"first_sample", "480"},
                     {"next_sample", "720"},
                     {"start_ms", 20},
                     {"end_ms", 30}}),
       "recording.invalidReceipt"},
      {"invalidated", typed("INVALIDATED", {{"reason", "EXPIRED"}}),
       "recording.stream_INVALIDATED_EXPIRED"},
      {"final error", typed("ERROR", {{"code", "FRAME_REPLAY"}, {"retryable", "true"}}),
       "recording.stream_FRAME_REPLAY"},
      {"oversize",
       [](StreamingCoordinatorTest& t) {
         json big = event(t.sid_, 2, "NOTE", {{"text", std::string(262144, 'a')}});
         t.socket().deliver(big);
         t.settle();
       },
       "recording.invalidState"},
      {"unknown type", raw(event("SID", 2, "NEW_KIND")), ""},
      {"gap of unstated cause", typed("GAP", json::array()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sockets_->clear();
    nextEvent_.clear();
    published_.clear();
    startStreaming();
    c.send(*this);
    if (c.code.empty()) {
      EXPECT_EQ(coordinator_->state(), "RECORDING");
      EXPECT_EQ(sockets_->size(), 1u);
    } else {
      EXPECT_EQ(coordinator_->state(), "ERROR");
      EXPECT_NE(status().find("（確認コード: " + c.code + "）"), std::string::npos) << status();
      EXPECT_TRUE(socket().closed());
    }
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(StreamingCoordinatorTest, StreamFailuresShowTheirOwnSentences) {
  startStreaming();
  say({"ERROR", {{"code", "FRAME_REPLAY"}}});
  EXPECT_EQ(
      status(),
      "音声の送信位置がサーバーの記録と一致しなかったため、録音を停止しました。状態を更新してか"
      "ら録音を再開してください。（確認コード: recording.stream_FRAME_REPLAY）");
}

TEST_F(StreamingCoordinatorTest, RetryableErrorsAndDroppedSocketsReconnect) {
  struct Case {
    const char* name;
    std::function<void(StreamingCoordinatorTest&)> cause;
  };
  const std::vector<Case> cases = {
      {"retryable error",
       [](StreamingCoordinatorTest& t) {
         t.say({"ERROR", {{"code", "STREAM_OVERLOADED"}, {"retryable", true}}});
       }},
      {"frame expired while recording",
       [](StreamingCoordinatorTest& t) {
         t.say({"ERROR", {{"code", "FRAME_EXPIRED"}}});
       }},
      {"dropped socket",
       [](StreamingCoordinatorTest& t) {
         t.socket().drop();
         t.settle();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sockets_->clear();
    nextEvent_.clear();
    startStreaming();
    scriptSessionRead(json::array());
    // The handshake of the next socket is held so the wait can be seen.
    configureSocket = [](FakeAudioFlowSocket& s) {
      s.pingMode = FakeAudioFlowSocket::PingMode::hold;
    };
    c.cause(*this);
    EXPECT_EQ(coordinator_->state(), "NETWORK_WAIT");
    EXPECT_TRUE(socket(0).closed());
    // The panel keeps showing a running recording while capture runs.
    EXPECT_EQ(coordinator_->visibleCaptureState(), "RECORDING");
    // The reconnect opens the next socket at once.
    ASSERT_EQ(sockets_->size(), 2u);
    socket().answerPing();
    loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 5s);
    EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
    configureSocket = nullptr;
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(StreamingCoordinatorTest, DrainHoldsTheWindowAndThePerSourceLimits) {
  struct Case {
    std::vector<std::string> sources;
    std::size_t micQueued;
    std::size_t systemQueued;
    std::size_t micSent;
    std::size_t systemSent;
  };
  const std::vector<Case> cases = {
      {{"MIC"}, 120, 0, 100, 0},
      {{"MIC", "SYSTEM"}, 60, 60, 50, 50},
      {{"MIC", "SYSTEM"}, 60, 10, 50, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sources.size());
    sockets_->clear();
    nextEvent_.clear();
    segments_ = {};
    startStreaming(c.sources, 100);
    for (std::size_t i = 0; i < std::max(c.micQueued, c.systemQueued); ++i) {
      if (i < c.micQueued) capture(AudioSource::microphone);
      if (i < c.systemQueued) capture(AudioSource::system);
    }
    say({"FLOW_CONTROL", {{"credit_frames", 100}}});
    advance(30 * kMs);
    say({"FLOW_CONTROL", {{"credit_frames", 100}}});
    advance(30 * kMs);
    std::size_t mic = 0, system = 0;
    const std::vector<json> sent = headers();
    for (const json& header : sent) ++(header["source"] == "MIC" ? mic : system);
    EXPECT_EQ(mic, c.micSent);
    EXPECT_EQ(system, c.systemSent);
    // One acknowledgement lets exactly one more frame of that source go.
    ASSERT_FALSE(sent.empty());
    say({"FRAME_ACCEPTED", ack(sent[0])});
    advance(30 * kMs);
    std::size_t after = 0;
    for (const json& header : headers()) after += header["source"] == sent[0]["source"] ? 1 : 0;
    EXPECT_EQ(after, (sent[0]["source"] == "MIC" ? c.micSent : c.systemSent) + 1);
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(StreamingCoordinatorTest, NoCreditSendsNothing) {
  startStreaming({"MIC"}, 0);
  capture(AudioSource::microphone);
  advance(2 * kSecond);
  EXPECT_TRUE(headers().empty());
  EXPECT_EQ(coordinator_->state(), "RECORDING");
}

// The drain sleeps until something it waits for comes: a queued frame or an
// event of the service wakes it at once, with no timer to turn, and a burst
// of frames from the capture's thread makes a single pass.
TEST_F(StreamingCoordinatorTest, TheDrainWakesOnFramesAndEventsAndSleepsWhenIdle) {
  startStreaming({"MIC", "SYSTEM"}, 0);
  const std::uint64_t start = clock_.now;
  std::uint64_t turns = stream().drainTurns;

  // Five frames queued by another thread while the credit is spent.
  std::thread capturing([&] {
    for (int i = 0; i < 5; ++i) {
      capture(AudioSource::microphone);
      if (i < 2) capture(AudioSource::system);
    }
  });
  capturing.join();
  settle();
  EXPECT_EQ(stream().drainTurns - turns, 1u) << "the burst was not one pass";
  EXPECT_TRUE(headers().empty());

  // Credit sends the seven at once.
  say({"FLOW_CONTROL", {{"credit_frames", 10}}});
  EXPECT_EQ(headers().size(), 7u);
  EXPECT_EQ(clock_.now, start) << "a timer had to turn";

  // Each acknowledgement lets its frame leave the RAM buffer at once.
  for (const json& header : headers()) say({"FRAME_ACCEPTED", ack(header)});
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);

  // Idle: a second passes without a single pass of the drain.
  turns = stream().drainTurns;
  advance(kSecond);
  EXPECT_EQ(stream().drainTurns, turns);

  // A frame captured now goes out without any time passing.
  const std::uint64_t quiet = clock_.now;
  capture(AudioSource::system);
  settle();
  ASSERT_EQ(headers().size(), 8u);
  EXPECT_EQ(headers().back()["source"], "SYSTEM");
  EXPECT_EQ(clock_.now, quiet);
  EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
}

TEST_F(StreamingCoordinatorTest, ReplayFloorsTrimFramesAndMarkTheGap) {
  startStreaming({"MIC"}, 0);
  capture(AudioSource::microphone);
  capture(AudioSource::microphone);
  capture(AudioSource::microphone);
  // The first frame's place on the timeline: read from an unfloored send.
  say({"FLOW_CONTROL", {{"credit_frames", 1}}});
  advance(20 * kMs);
  ASSERT_EQ(headers().size(), 1u);
  const std::uint64_t first = std::stoull(headers()[0]["source_first_sample"].get<std::string>());
  say({"FRAME_ACCEPTED", ack(headers()[0])});
  // The relay already has the second frame and 200 samples of the third.
  say({"FLOW_CONTROL",
       {{"credit_frames", 5},
        {"relay_replay_floors",
         json::array(
             {{{"source", "MIC"}, {"relay_skip_before", std::to_string(first + 4800 + 200)}}})}}});
  advance(30 * kMs);
  const std::vector<json> sent = headers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["source_first_sample"], std::to_string(first + 4800 + 200));
  EXPECT_EQ(sent[1]["sample_count"], 2200);
  EXPECT_EQ(sent[1]["binary_bytes"], 4400);
  EXPECT_EQ(sent[1]["frame_sequence"], 1);
  EXPECT_EQ(socket().sentBinaries()[1].size(), 4400u);
  EXPECT_TRUE(coordinator_->transcriptHasGap());
  // The skipped frame left the buffer as settled: only the trimmed one waits.
  EXPECT_EQ(capture_.buffer().queuedCount(), 1);
  say({"FRAME_ACCEPTED", ack(sent[1])});
  advance(20 * kMs);
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);
}

TEST_F(StreamingCoordinatorTest, SegmentChangesNumberGenerationsAndSystemChangesReconnect) {
  startStreaming({"MIC", "SYSTEM"}, 100);
  capture(AudioSource::microphone);
  capture(AudioSource::microphone);
  advance(20 * kMs);
  segments_[0] = {};  // a new microphone segment
  segments_[0].id = crypto::UUID::random();
  segments_[0].startNS = clock_.now + 123 + 300 * kMs;
  capture(AudioSource::microphone);
  advance(20 * kMs);
  std::vector<json> sent = headers();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2]["connection_generation"], 2);
  EXPECT_EQ(sent[2]["frame_sequence"], 0);
  EXPECT_EQ(sent[2]["microphone_handoff"], true);
  EXPECT_FALSE(sent[1].contains("microphone_handoff"));

  capture(AudioSource::system);
  advance(20 * kMs);
  scriptSessionRead(json::array());
  segments_[1] = {};
  segments_[1].id = crypto::UUID::random();
  segments_[1].startNS = clock_.now + 123 + 300 * kMs;
  capture(AudioSource::system);
  advance(20 * kMs);
  // The relay takes a new system segment only on a new connection.
  EXPECT_EQ(headers(0).size(), 4u);
  EXPECT_TRUE(socket(0).closed());
  EXPECT_EQ(sockets_->size(), 2u);
  EXPECT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 5s))
      << status();
}

// Checkpoints above zero that only confirm audio already acknowledged here
// (all of it, as after a pause the user asked for) leave nothing unheard
// of: no gap is told.
TEST_F(StreamingCoordinatorTest, AReconnectAfterEveryFrameWasAcknowledgedMarksNoGap) {
  startStreaming({"MIC"}, 100);
  for (int i = 0; i < 3; ++i) capture(AudioSource::microphone);
  advance(20 * kMs);
  const std::vector<json> sent = headers();
  ASSERT_EQ(sent.size(), 3u);
  for (const json& header : sent) say({"FRAME_ACCEPTED", ack(header)});
  advance(20 * kMs);
  ASSERT_EQ(capture_.buffer().queuedCount(), 0);
  const std::uint64_t first = std::stoull(sent[0]["source_first_sample"].get<std::string>());
  scriptSessionRead(json::array({{{"source", "MIC"},
                                  {"next_sample", std::to_string(first + 3 * 2400)},
                                  {"connection_generation", 1},
                                  {"delivery_status", "ADMITTED_OUTCOME_UNCERTAIN"}}}));
  socket().drop();
  settle();
  ASSERT_EQ(sockets_->size(), 2u);
  ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 5s))
      << status();
  EXPECT_FALSE(coordinator_->transcriptHasGap());
}

TEST_F(StreamingCoordinatorTest, ReconnectAdoptsCheckpointsAndSendsWhatTheServiceLacks) {
  startStreaming({"MIC"}, 100);
  for (int i = 0; i < 3; ++i) capture(AudioSource::microphone);
  advance(20 * kMs);
  const std::vector<json> sent = headers();
  ASSERT_EQ(sent.size(), 3u);
  const std::uint64_t first = std::stoull(sent[0]["source_first_sample"].get<std::string>());
  // The service admitted the first frame on generation 1 before the drop.
  scriptSessionRead(json::array({{{"source", "MIC"},
                                  {"next_sample", std::to_string(first + 2400)},
                                  {"connection_generation", 1},
                                  {"delivery_status", "ADMITTED_OUTCOME_UNCERTAIN"}}}));
  socket().drop();
  settle();
  ASSERT_EQ(sockets_->size(), 2u);
  ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 5s))
      << status();
  EXPECT_TRUE(coordinator_->transcriptHasGap());
  say({"ASR_LANGUAGE", {{"language", "ja"}, {"request_id", nullptr}}});
  say({"FLOW_CONTROL", {{"credit_frames", 100}}});
  advance(20 * kMs);
  const std::vector<json> again = headers();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0]["source_first_sample"], std::to_string(first + 2400));
  EXPECT_EQ(again[0]["connection_generation"], 2);
  EXPECT_EQ(again[0]["frame_sequence"], 0);
  EXPECT_EQ(capture_.buffer().queuedCount(), 2);
  const auto reads = double_.service().requests();
  EXPECT_EQ(reads.back().method + " " + reads.back().path, "GET /v1/capture-sessions/" + sid_);
}

TEST_F(StreamingCoordinatorTest, ReconciliationRefusesWhatItCannotTrust) {
  struct Case {
    const char* name;
    std::optional<json> checkpoints;  // none: the record carries no key
    std::string code;
  };
  const json ok = "ADMITTED_OUTCOME_UNCERTAIN";
  const std::vector<Case> cases = {
      {"no checkpoints when reconciling", std::nullopt, "socket.invalidState"},
      {"bad generation",
       json::array({{{"source", "MIC"},
                     {"next_sample", "0"},
                     {"connection_generation", 0},
                     {"delivery_status", ok}}}),
       "socket.invalidState"},
      {"floor inside a sent frame",
       json::array({{{"source", "MIC"},
                     {"next_sample", "FIRST+1200"},
                     {"connection_generation", 1},
                     {"delivery_status", ok}}}),
       "socket.invalidReceipt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sockets_->clear();
    nextEvent_.clear();
    segments_ = {};
    startStreaming();
    capture(AudioSource::microphone);
    advance(20 * kMs);
    ASSERT_EQ(headers().size(), 1u);
    const std::uint64_t first = std::stoull(headers()[0]["source_first_sample"].get<std::string>());
    json record = *captures_->session(sid_);
    record.erase("stream_checkpoints");
    if (c.checkpoints) {
      json checkpoints = *c.checkpoints;
      if (checkpoints[0]["next_sample"] == "FIRST+1200") {
        checkpoints[0]["next_sample"] = std::to_string(first + 1200);
      }
      record["stream_checkpoints"] = checkpoints;
    }
    double_.service().script("GET", "/v1/capture-sessions/" + sid_,
                             ScriptedReply{Reply::json(200, record)});
    socket().drop();
    settle();
    loop_.iterateUntil([&] { return coordinator_->state() == "ERROR"; }, 5s);
    EXPECT_EQ(coordinator_->state(), "ERROR");
    EXPECT_NE(status().find(c.code), std::string::npos) << status();
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(StreamingCoordinatorTest, AWaitOfThreeSecondsShowsTheDelayAndOldAudioIsTrimmed) {
  configureSocket = [](FakeAudioFlowSocket& s) {
    s.pingMode = FakeAudioFlowSocket::PingMode::hold;
  };
  make();
  coordinator_->handle(coordinator_->epoch(), "START",
                       {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(loop_.iterateUntil([&] { return !sockets_->empty(); }, 10s)) << status();
  settle();
  EXPECT_EQ(coordinator_->state(), "NETWORK_WAIT");
  // Captured at the start; the monitor looks every 0.25 s from then on.
  capture(AudioSource::microphone);
  capture(AudioSource::microphone);
  advance(2'999 * kMs);
  EXPECT_NE(status(), kDelay);
  EXPECT_EQ(capture_.buffer().queuedCount(), 2);
  advance(1 * kMs);
  EXPECT_EQ(status(), kDelay);
  EXPECT_EQ(coordinator_->snapshot()["partialText"], "");
  // Exactly 3 s old at this wake: kept. Older at the next: trimmed.
  EXPECT_EQ(capture_.buffer().queuedCount(), 2);
  EXPECT_FALSE(coordinator_->transcriptHasGap());
  advance(250 * kMs);
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);
  EXPECT_TRUE(coordinator_->transcriptHasGap());
  EXPECT_TRUE(coordinator_->captureInputUnconfirmed());
  // Once the handshake succeeds the notice goes and the recording shows again.
  socket().answerPing();
  settle();
  EXPECT_EQ(coordinator_->state(), "RECORDING");
  EXPECT_NE(status(), kDelay);
  EXPECT_EQ(coordinator_->recordingSnapshot()["status"],
            "接続待ちで文字起こしに欠けた区間があります。録音は継続中です。");
  // The panel's footer tells it too.
  EXPECT_EQ(status(), "接続待ちで文字起こしに欠けた区間があります。録音は継続中です。");
  EXPECT_EQ(coordinator_->snapshot()["transcriptHasGap"], true);
}

// Audio the direct speech-to-text path gave up (too old to transcribe) is a
// gap of the transcript like any other: the panel marks it and its footer
// says so while the recording goes on.
TEST_F(StreamingCoordinatorTest, AGapOfTheDirectPathIsTold) {
  providerOrigin_ = "wss://stt.test";
  captures_->setDirectSttAvailability(true, false);
  make();
  coordinator_->handle(coordinator_->epoch(), "START",
                       {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 10s))
      << status();
  ASSERT_TRUE(coordinator_->streamForTesting().socket);
  EXPECT_EQ(coordinator_->snapshot()["transcriptHasGap"], false);
  // A frame captured five seconds ago reaches the direct socket only now.
  advance(6 * kSecond);
  segments_[0].id = crypto::UUID::random();
  segments_[0].startNS = clock_.now + 123 - 5 * kSecond;
  capture(AudioSource::microphone);
  for (int i = 0; i < 200 && capture_.buffer().queuedCount() > 0; ++i) {
    advance(10 * kMs);
    loop_.iterateUntil([&] { return false; }, 5ms);
  }
  ASSERT_EQ(capture_.buffer().queuedCount(), 0);
  EXPECT_EQ(coordinator_->state(), "RECORDING");
  EXPECT_TRUE(coordinator_->captureInputUnconfirmed());
  EXPECT_EQ(coordinator_->snapshot()["transcriptHasGap"], true);
  EXPECT_EQ(status(), "文字起こしに欠落の可能性があります。");
  EXPECT_EQ(coordinator_->recordingSnapshot()["status"], "文字起こしに欠落の可能性があります。");
}

// A renewal repeated through an outage puts the recording into the network
// wait without a reconnect, and the stream sends nothing while the renewal
// is unanswered: audio waiting ten seconds still makes the guard reconnect,
// and from then on what waited longer than three seconds is given up.
TEST_F(StreamingCoordinatorTest, TheBacklogGuardActsInAWaitEnteredByARetry) {
  heartbeatNS_ = 10 * kSecond;
  startStreaming({"MIC"}, 100);
  const std::string path = "/v1/capture-sessions/" + sid_ + "/heartbeat";
  for (int i = 0; i < 200; ++i) {
    double_.service().script("POST", path,
                             ScriptedReply::respond(Reply::error(503, "SERVICE_UNAVAILABLE")));
  }
  advance(10 * kSecond);
  ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "NETWORK_WAIT"; }, 5s));
  ASSERT_FALSE(reconnect().pending());
  // Twelve seconds of audio, captured as time passes; none of it can go.
  for (int i = 0; i < 120; ++i) {
    capture(AudioSource::microphone);
    advance(100 * kMs);
  }
  EXPECT_TRUE(headers().empty());
  EXPECT_TRUE(socket(0).closed());
  EXPECT_LE(capture_.buffer().queuedCount(), 31);
  EXPECT_TRUE(coordinator_->transcriptHasGap());
  EXPECT_EQ(coordinator_->state(), "NETWORK_WAIT");
  coordinator_->invalidate();
  captures_->endSession(sid_, "ENDED");
}

TEST_F(StreamingCoordinatorTest, ATrimmedFrameAtThreeSecondsAndOneNanosecond) {
  configureSocket = [](FakeAudioFlowSocket& s) {
    s.pingMode = FakeAudioFlowSocket::PingMode::hold;
  };
  make();
  coordinator_->handle(coordinator_->epoch(), "START",
                       {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(loop_.iterateUntil([&] { return !sockets_->empty(); }, 10s)) << status();
  settle();
  // Frames whose start lies 3 s + 1 ns and exactly 3 s before the next
  // monitor wake (every 0.25 s from the start), after the recording's origin.
  advance(3'250 * kMs);
  const std::uint64_t wake = clock_.now + 250 * kMs;
  segments_[0].id = crypto::UUID::random();
  segments_[0].startNS = wake + 123 - 3 * kSecond - 1;
  capture(AudioSource::microphone, false, 240);  // 10 ms of audio
  // The next frame continues the segment by its samples; its time is set
  // by hand to lie 1 ns after the first's.
  const crypto::UUID id = crypto::UUID::random();
  capture_.buffer().enqueue(NativeAudioFrame(id, *capture_.epoch(), AudioSource::microphone,
                                             *segments_[0].id, 240, wake + 123 - 3 * kSecond,
                                             PCMBytes(std::vector<std::uint8_t>(480, 7)), false),
                            clock_.now);
  advance(250 * kMs);
  ASSERT_EQ(capture_.buffer().queuedCount(), 1);
  EXPECT_EQ(capture_.buffer().peek(*capture_.epoch(), clock_.now)->id(), id);
}

TEST_F(StreamingCoordinatorTest, TheBacklogMonitorReconnectsAfterTenSeconds) {
  startStreaming({"MIC"}, 0);
  capture(AudioSource::microphone);
  const std::uint64_t mono = segments_[0].startNS;
  // Checks every 0.25 s: at exactly 10 s nothing happens, past it a
  // reconnect begins.
  while (clock_.now + 123 - mono < 10 * kSecond) advance(250 * kMs);
  ASSERT_EQ(clock_.now + 123 - mono, 10 * kSecond);
  EXPECT_EQ(sockets_->size(), 1u);
  scriptSessionRead(json::array());
  advance(250 * kMs);
  EXPECT_TRUE(socket(0).closed());
  EXPECT_EQ(sockets_->size(), 2u);
}

// The service's record read as it is: before it admitted any frame its
// checkpoint list is empty, which a reconciling reconnect accepts.
TEST_F(StreamingCoordinatorTest, AStallBeforeAnyAdmissionReconnectsOnTheServicesOwnRecord) {
  startStreaming({"MIC"}, 0);
  capture(AudioSource::microphone);
  advance(10 * kSecond + 250 * kMs);
  EXPECT_TRUE(socket(0).closed());
  EXPECT_EQ(sockets_->size(), 2u);
  // The session read goes to the double over the real loop.
  loop_.iterateUntil([&] { return coordinator_->state() != "NETWORK_WAIT"; }, 5s);
  EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
}

TEST_F(StreamingCoordinatorTest, LanguageChangeWaitsForAQuietStreamAndIsBoundedAtFifteenSeconds) {
  startStreaming({"MIC"}, 100);
  capture(AudioSource::microphone);
  advance(20 * kMs);
  ASSERT_EQ(headers().size(), 1u);
  const json projection = coordinator_->snapshot()["activeTranscriptLanguage"];
  EXPECT_EQ(projection["language"], "ja");
  coordinator_->setActiveTranscriptLanguage("en", projection["version"]);
  EXPECT_EQ(coordinator_->snapshot()["activeTranscriptLanguage"]["saving"], true);
  advance(50 * kMs);
  // A frame awaits its acknowledgement: the change waits.
  for (const json& text : socket().sentTexts()) EXPECT_NE(text["type"], "SET_ASR_LANGUAGE");
  say({"FRAME_ACCEPTED", ack(headers()[0])});
  advance(20 * kMs);
  std::optional<json> change;
  for (const json& text : socket().sentTexts()) {
    if (text["type"] == "SET_ASR_LANGUAGE") change = text;
  }
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["language"], "en");
  // Nothing is buffered, so only the unanswered change can force the
  // reconnect (an old buffered frame would, after 10 s).
  scriptSessionRead(json::array());
  advance(14'900 * kMs);
  EXPECT_EQ(headers().size(), 1u);
  EXPECT_EQ(sockets_->size(), 1u);
  advance(100 * kMs);
  EXPECT_TRUE(socket(0).closed());
  EXPECT_EQ(sockets_->size(), 2u);
}

TEST_F(StreamingCoordinatorTest, AnAppliedLanguageNumbersFramesAfreshInNewSegments) {
  startStreaming({"MIC"}, 100);
  capture(AudioSource::microphone);
  advance(20 * kMs);
  say({"FRAME_ACCEPTED", ack(headers()[0])});
  advance(20 * kMs);
  const json projection = coordinator_->snapshot()["activeTranscriptLanguage"];
  coordinator_->setActiveTranscriptLanguage("en", projection["version"]);
  advance(20 * kMs);
  std::string request;
  for (const json& text : socket().sentTexts()) {
    if (text["type"] == "SET_ASR_LANGUAGE") request = text["request_id"];
  }
  ASSERT_FALSE(request.empty());
  // No frame goes out while the change is unanswered.
  capture(AudioSource::microphone);
  advance(1 * kSecond);
  EXPECT_EQ(headers().size(), 1u);
  say({"ASR_LANGUAGE", {{"language", "en"}, {"request_id", request}}});
  EXPECT_EQ(coordinator_->snapshot()["activeTranscriptLanguage"]["language"], "en");
  advance(20 * kMs);
  ASSERT_EQ(headers().size(), 2u);
  EXPECT_EQ(headers()[1]["connection_generation"], 2);
  EXPECT_EQ(headers()[1]["frame_sequence"], 0);
  EXPECT_NE(headers()[1]["segment_id"], headers()[0]["segment_id"]);
}

// The interim line belongs after the newest row: a window that stops short
// of the tail (its page has a next cursor) shows no interim line, while one
// that reaches the tail keeps it.
TEST_F(StreamingCoordinatorTest, AWindowShortOfTheTailDropsTheInterimLine) {
  transcripts_->setTranscript(meeting_, 2, servicedouble::TranscriptStore::utterances(0, 90));
  startStreaming();
  say({"TRANSCRIPT_DELTA",
       {{"source", "MIC"}, {"start_ms", 100000}, {"end_ms", 101000}, {"text", "こんに"}}});
  ASSERT_TRUE(loop_.iterateUntil([&] { return published_.back()["partialText"] == "こんに"; }, 5s));

  // The first page of three, with the later ones behind its next cursor.
  coordinator_->handle(coordinator_->epoch(), "TRANSCRIPT_FIRST", json::object());
  ASSERT_TRUE(loop_.iterateUntil(
      [&] {
        return !coordinator_->busy() && coordinator_->transcriptRows().size() == 40u &&
               published_.back()["transcriptHasMore"] == true;
      },
      5s))
      << coordinator_->status();
  EXPECT_EQ(published_.back()["partialText"], "");
  EXPECT_EQ(coordinator_->snapshot()["partialText"], "");
}

TEST_F(StreamingCoordinatorTest, LiveTranscriptGrowsInThePanel) {
  startStreaming();
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  say({"TRANSCRIPT_DELTA",
       {{"source", "MIC"}, {"start_ms", 1000}, {"end_ms", 2000}, {"text", "こんに"}}});
  EXPECT_EQ(published_.back()["partialText"], "こんに");
  say({"TRANSCRIPT_DELTA",
       {{"final", true},
        {"id", id},
        {"source", "MIC"},
        {"start_ms", 1000},
        {"end_ms", 1500},
        {"text", "こんにちは"}}});
  // A new row, like an interim line, may wait for the next second (on the
  // executor's clock), but shows, and the line it covers goes with it.
  ASSERT_TRUE(loop_.iterateUntil([&] { return published_.back()["transcript"].size() == 1u; }, 5s));
  const json state = published_.back();
  EXPECT_EQ(state["partialText"], "");
  ASSERT_EQ(state["transcript"].size(), 1u);
  EXPECT_EQ(state["transcript"][0]["id"], id);
  EXPECT_EQ(state["transcript"][0]["text"], "こんにちは");
  EXPECT_EQ(state["transcript"][0]["startMs"], 1000);
  // The same final again is not shown twice; with another text it fails.
  say({"TRANSCRIPT_DELTA",
       {{"final", true},
        {"id", id},
        {"source", "MIC"},
        {"start_ms", 1000},
        {"end_ms", 1500},
        {"text", "こんにちは"}}});
  EXPECT_EQ(published_.back()["transcript"].size(), 1u);
  EXPECT_EQ(coordinator_->state(), "RECORDING");
  // A final whose id is no UUID counts as an interim line.
  say({"TRANSCRIPT_DELTA",
       {{"final", true},
        {"id", "x"},
        {"source", "SYSTEM"},
        {"start_ms", 3000},
        {"end_ms", 3100},
        {"text", "途中"}}});
  // An interim line this soon after the last publish may wait for a second
  // (on the executor's clock), but shows.
  EXPECT_TRUE(loop_.iterateUntil([&] { return published_.back()["partialText"] == "途中"; }, 5s));
  EXPECT_EQ(published_.back()["transcript"].size(), 1u);
  say({"TRANSCRIPT_DELTA",
       {{"final", true},
        {"id", id},
        {"source", "MIC"},
        {"start_ms", 1000},
        {"end_ms", 1500},
        {"text", "別の文"}}});
  EXPECT_EQ(coordinator_->state(), "ERROR");
  EXPECT_NE(status().find("recording.invalidState"), std::string::npos) << status();
}

// Final rows arriving together reach the panel in one publication, not one
// each: every publication rebuilds and compares the whole window.
TEST_F(StreamingCoordinatorTest, FinalRowsArrivingTogetherArePublishedTogether) {
  startStreaming();
  const std::size_t before = published_.size();
  for (int i = 0; i < 3; ++i) {
    say({"TRANSCRIPT_DELTA",
         {{"final", true},
          {"id", crypto::UUID::random().lowercaseString()},
          {"source", "MIC"},
          {"start_ms", i * 1000},
          {"end_ms", i * 1000 + 900},
          {"text", "文" + std::to_string(i)}}});
  }
  ASSERT_TRUE(loop_.iterateUntil([&] { return published_.back()["transcript"].size() == 3u; }, 5s));
  EXPECT_LE(published_.size() - before, 2u);
  EXPECT_EQ(published_.back()["transcript"][2]["text"], "文2");
}

TEST_F(StreamingCoordinatorTest, ARepairedGapShowsItsNotice) {
  startStreaming();
  capture(AudioSource::microphone);
  capture(AudioSource::microphone, true, 720);
  advance(20 * kMs);
  ASSERT_EQ(headers().size(), 2u);
  const json gap = headers()[1];
  EXPECT_EQ(gap["input_gap"], true);
  const std::uint64_t first = std::stoull(gap["source_first_sample"].get<std::string>());
  const std::uint64_t next = first + 720;
  say({"GAP",
       {{"reason", "INPUT_GAP_REPAIRED"},
        {"source", "MIC"},
        {"connection_generation", 1},
        {"first_sample", std::to_string(first)},
        {"next_sample", std::to_string(next)},
        {"start_ms", first / 24},
        {"end_ms", (next + 23) / 24}}});
  EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
  EXPECT_TRUE(coordinator_->transcriptHasGap());
  EXPECT_EQ(coordinator_->recordingSnapshot()["status"],
            "マイク音声に 30 ms の欠落。録音は継続中。");
}

TEST_F(StreamingCoordinatorTest, AReconnectWithoutCaptureGivesTheAttemptUp) {
  configureSocket = [](FakeAudioFlowSocket& s) {
    s.pingMode = FakeAudioFlowSocket::PingMode::fail;
  };
  make();
  coordinator_->handle(coordinator_->epoch(), "START",
                       {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(loop_.iterateUntil([&] { return !sockets_->empty(); }, 10s)) << status();
  settle();
  EXPECT_EQ(coordinator_->state(), "NETWORK_WAIT");
  ASSERT_TRUE(reconnect().pending());
  capture_.invalidate();
  advance(500 * kMs);
  // The next reconnect may start afresh instead of finding a dead attempt.
  EXPECT_FALSE(reconnect().pending());
  EXPECT_FALSE(reconnect().running());
  EXPECT_EQ(sockets_->size(), 1u);
}

TEST_F(StreamingCoordinatorTest, FailedOpeningsRetryOrEndTheRecording) {
  struct Case {
    const char* name;
    // The first socket's handshake is refused with this status (0: it
    // succeeds).
    int refusal;
    // The reply to the next session read; none: the service's own.
    std::optional<Reply> read;
    // "retry": a second socket after 0.5 s; else the state it ends in.
    std::string outcome;
  };
  const auto otherGeneration = [&] {
    json record = *captures_->session(sid_);
    record["capture_generation"] = 2;
    return Reply::json(200, record);
  };
  const std::vector<Case> cases = {
      {"refused upgrade, same generation", 400, std::nullopt, "retry"},
      {"redirected upgrade, same generation", 302, std::nullopt, "retry"},
      {"refused upgrade, the service moved on", 400, Reply(), "ERROR"},
      {"session read in conflict", 0, Reply::error(409, "CONCURRENT_CHANGE"), "retry"},
      {"session read unavailable", 0, Reply::error(503, "SERVICE_UNAVAILABLE"), "retry"},
      {"session read forbidden", 0, Reply::error(403, "CAPTURE_FORBIDDEN"), "ENDED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sockets_->clear();
    nextEvent_.clear();
    startStreaming();
    // The stream drops; the reconnect reads the session (a probe after a
    // refused upgrade, the reconciliation otherwise).
    configureSocket = [&c](FakeAudioFlowSocket& s) {
      if (c.refusal == 0) return;
      s.pingMode = FakeAudioFlowSocket::PingMode::fail;
      s.pingFailure = std::make_exception_ptr(WebSocketUpgradeRefused(c.refusal));
    };
    if (c.read) {
      double_.service().script("GET", "/v1/capture-sessions/" + sid_,
                               ScriptedReply{c.read->body.empty() ? otherGeneration() : *c.read});
    } else if (c.refusal == 0) {
      scriptSessionRead(json::array());
    }
    const std::size_t reads = double_.service().requests().size();
    socket().drop();
    settle();
    configureSocket = nullptr;
    if (c.outcome == "retry") {
      ASSERT_TRUE(
          loop_.iterateUntil([&] { return double_.service().requests().size() > reads; }, 5s));
      loop_.iterateUntil([&] { return false; }, 100ms);
      EXPECT_EQ(coordinator_->state(), "NETWORK_WAIT") << status();
      EXPECT_EQ(sockets_->size(), 2u);
      EXPECT_FALSE(stream().socket);
      scriptSessionRead(json::array());
      advance(500 * kMs);
      ASSERT_EQ(sockets_->size(), 3u);
      EXPECT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 5s))
          << status();
    } else {
      EXPECT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == c.outcome; }, 5s))
          << coordinator_->state() << " " << status();
    }
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(StreamingCoordinatorTest, RetriesSlowDownAfterTenSecondsOfFailure) {
  configureSocket = [](FakeAudioFlowSocket& s) {
    s.pingMode = FakeAudioFlowSocket::PingMode::fail;
  };
  make();
  coordinator_->handle(coordinator_->epoch(), "START",
                       {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(loop_.iterateUntil([&] { return !sockets_->empty(); }, 10s)) << status();
  settle();
  advance(10 * kSecond);
  const std::size_t fast = sockets_->size();
  // One open at the start, then one every 0.5 s.
  EXPECT_EQ(fast, 21u);
  advance(20 * kSecond);
  const std::size_t slow = sockets_->size() - fast;
  // Doubling from 0.25–0.5 s up to 2.5–5 s: at most 11 tries in 20 s.
  EXPECT_GE(slow, 5u);
  EXPECT_LE(slow, 11u);
  EXPECT_EQ(coordinator_->state(), "NETWORK_WAIT");
}

TEST_F(StreamingCoordinatorTest, TheHeartbeatWaitsForAcknowledgementsAndReconnectsAStalledStream) {
  heartbeatNS_ = 10 * kSecond;
  for (const bool acknowledge : {true, false}) {
    SCOPED_TRACE(acknowledge);
    sockets_->clear();
    nextEvent_.clear();
    segments_ = {};
    startStreaming();
    advance(9 * kSecond);
    capture(AudioSource::microphone);
    advance(20 * kMs);
    ASSERT_EQ(headers().size(), 1u);
    const auto beats = [&] {
      std::size_t count = 0;
      for (const auto& request : double_.service().requests())
        count += request.path.ends_with("/heartbeat") ? 1 : 0;
      return count;
    };
    const std::size_t before = beats();
    const std::size_t publications = published_.size();
    advance(1 * kSecond);  // the heartbeat falls due and waits
    EXPECT_FALSE(loop_.iterateUntil([&] { return beats() > before; }, 200ms));
    if (acknowledge) {
      say({"FRAME_ACCEPTED", ack(headers()[0])});
      advance(20 * kMs);
      EXPECT_TRUE(loop_.iterateUntil([&] { return beats() > before; }, 5s));
      EXPECT_EQ(sockets_->size(), 1u);
    } else {
      scriptSessionRead(json::array());
      // The renewal's reply is held a moment, so that the renewal is still
      // on its way when the sockets are counted below.
      double_.service().script("POST", "/v1/capture-sessions/" + sid_ + "/heartbeat",
                               ScriptedReply::delayHandler(300ms));
      advance(1'900 * kMs);
      EXPECT_EQ(beats(), before);
      advance(100 * kMs);
      // Two seconds without progress: the stream is reconnected and the
      // lease renewed anyway.
      EXPECT_TRUE(loop_.iterateUntil([&] { return beats() > before; }, 5s));
      EXPECT_TRUE(socket(0).closed());
      // The reconnect opens no socket while the lease is being renewed.
      EXPECT_EQ(sockets_->size(), 1u);
      // The accepted renewal publishes; then the reconnect's next poll opens.
      EXPECT_TRUE(loop_.iterateUntil([&] { return published_.size() > publications + 1; }, 5s));
      advance(20 * kMs);
      EXPECT_EQ(sockets_->size(), 2u);
    }
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(StreamingCoordinatorTest, AHeartbeatRepeatedThroughAnOutageShowsTheWaitUntilAccepted) {
  heartbeatNS_ = 10 * kSecond;
  startStreaming();
  const std::string path = "/v1/capture-sessions/" + sid_ + "/heartbeat";
  for (int i = 0; i < 2; ++i) {
    double_.service().script("POST", path,
                             ScriptedReply::respond(Reply::error(503, "SERVICE_UNAVAILABLE")));
  }
  const auto beats = [&] {
    std::vector<servicedouble::RecordedRequest> sent;
    for (auto& request : double_.service().requests())
      if (request.path == path) sent.push_back(request);
    return sent;
  };
  // The application hears when the service answers again.
  const auto answered = std::make_shared<int>(0);
  client_->onConnectionSuccess = [answered] { ++*answered; };
  advance(10 * kSecond);
  ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "NETWORK_WAIT"; }, 5s))
      << coordinator_->state();
  ASSERT_EQ(beats().size(), 1u);
  EXPECT_EQ(*answered, 0);
  // Half a second later the same heartbeat goes again.
  advance(500 * kMs);
  ASSERT_TRUE(loop_.iterateUntil([&] { return beats().size() == 2; }, 5s));
  loop_.iterateUntil([] { return false; }, 200ms);
  EXPECT_EQ(coordinator_->state(), "NETWORK_WAIT");
  advance(500 * kMs);
  ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 5s))
      << coordinator_->state() << " " << coordinator_->status();
  const auto sent = beats();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_GE(*answered, 1);
  for (const auto& beat : sent) {
    EXPECT_EQ(beat.body, sent[0].body);
    EXPECT_EQ(beat.header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  }
  // The stream was never given up for the heartbeat's sake.
  EXPECT_EQ(sockets_->size(), 1u);
  EXPECT_TRUE(coordinator_->heartbeatRunningForTesting());
  coordinator_->invalidate();
  captures_->endSession(sid_, "ENDED");
}

TEST_F(StreamingCoordinatorTest,
       AnOfferedDirectTransportStreamsToTheProviderAndEndsWithItsReceipt) {
  providerOrigin_ = "wss://stt.test";
  captures_->setDirectSttAvailability(true, false);
  // Provider connections answer the close of their stream as the provider
  // does: final metadata, then a normal close.
  configureSocket = [](FakeAudioFlowSocket& s) {
    s.onSent = [](FakeAudioFlowSocket& socket, const AudioSocketMessage& message) {
      const auto* text = std::get_if<std::string>(&message);
      if (text && *text == R"({"type":"CloseStream"})") {
        socket.deliver(json{{"type", "Metadata"}});
        socket.closeFromPeer(1000);
      }
    };
  };
  make();
  coordinator_->handle(coordinator_->epoch(), "START",
                       {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 10s))
      << status();
  sid_ = (*coordinator_->sessionInfo())["id"];
  // No relay socket: every socket made is a provider connection.
  for (const auto& made : *sockets_) {
    EXPECT_TRUE(made->request.url.starts_with("wss://stt.test/v1/listen?")) << made->request.url;
  }
  EXPECT_EQ(direct_->grantCount(sid_), 1);
  capture(AudioSource::microphone);
  capture(AudioSource::microphone);
  // The direct socket grants 100 frames, takes them into its provider
  // stream and acknowledges them; they leave the RAM buffer.
  for (int i = 0; i < 200 && capture_.buffer().queuedCount() > 0; ++i) {
    advance(10 * kMs);
    loop_.iterateUntil([&] { return false; }, 5ms);
  }
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);
  ASSERT_EQ(sockets_->size(), 1u);
  EXPECT_TRUE(socket().request.url.starts_with("wss://stt.test/v1/listen?"))
      << socket().request.url;
  EXPECT_EQ(socket().sentBinaries().size(), 2u);

  coordinator_->recordingControl("END");
  ASSERT_TRUE(loop_.iterateUntil(
      [&] {
        advance(10 * kMs);
        return !coordinator_->busy();
      },
      10s));
  const auto requests = double_.service().requests();
  const auto control = std::find_if(requests.rbegin(), requests.rend(),
                                    [](const auto& r) { return r.path.ends_with("/control"); });
  ASSERT_NE(control, requests.rend());
  const json body = json::parse(control->body);
  ASSERT_TRUE(body.contains("direct_stt")) << control->body;
  EXPECT_EQ(body["direct_stt"]["closed"], true);
  EXPECT_EQ(body["direct_stt"].size(), 3u);
  EXPECT_FALSE(body.contains("input_unconfirmed")) << control->body;
}

TEST_F(StreamingCoordinatorTest, TheTransportIsChosenOncePerCaptureGeneration) {
  struct Case {
    const char* name;
    bool offered;
    std::optional<Reply> grantRefusal;
    std::string transport;  // of the connection that holds
    int grants;             // grant requests sent for it
    bool offerLater = false;
  };
  const std::vector<Case> cases = {
      {"offered", true, std::nullopt, "direct", 1},
      {"not offered", false, std::nullopt, "relay", 0},
      {"a relay generation stays on the relay", false, std::nullopt, "relay", 0, true},
      {"direct disabled", true, Reply::error(404, "DIRECT_STT_DISABLED"), "relay", 1},
      {"grant expired", true, Reply::error(409, "DIRECT_STT_GRANT_EXPIRED"), "direct", 2},
  };
  providerOrigin_ = "wss://stt.test";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sockets_->clear();
    nextEvent_.clear();
    captures_->setDirectSttAvailability(c.offered, false);
    if (c.grantRefusal) {
      double_.service().script("POST", "/v1/capture-sessions/{sid}/direct-stt",
                               ScriptedReply{*c.grantRefusal});
    }
    make();
    coordinator_->handle(coordinator_->epoch(), "START",
                         {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
    const auto transport = [&] {
      for (const auto& made : *sockets_) {
        if (made->request.url.ends_with("/stream") &&
            coordinator_->streamForTesting().socket == made) {
          return "relay";
        }
      }
      return coordinator_->streamForTesting().socket ? "direct" : "none";
    };
    // A refused grant is retried after 0.5 s.
    for (int i = 0; i < 3; ++i) {
      loop_.iterateUntil(
          [&] { return coordinator_->state() == "RECORDING" && !reconnect().pending(); }, 2s);
      if (coordinator_->state() == "RECORDING" && !reconnect().pending()) break;
      advance(500 * kMs);
    }
    ASSERT_EQ(coordinator_->state(), "RECORDING") << status();
    sid_ = (*coordinator_->sessionInfo())["id"];
    const auto grantRequests = [&] {
      int count = 0;
      for (const auto& request : double_.service().requests())
        count += request.path == "/v1/capture-sessions/" + sid_ + "/direct-stt" ? 1 : 0;
      return count;
    };
    EXPECT_EQ(transport(), c.transport);
    EXPECT_EQ(grantRequests(), c.grants);
    if (c.offerLater) {
      // The service offers the direct path now; this generation keeps the
      // relay through a reconnect.
      captures_->setDirectSttAvailability(true, false);
      scriptSessionRead(json::array());
      nextEvent_.clear();
      socket().drop();
      ASSERT_TRUE(loop_.iterateUntil(
          [&] { return coordinator_->state() == "RECORDING" && sockets_->size() == 2; }, 5s))
          << status();
      EXPECT_EQ(transport(), std::string("relay"));
      EXPECT_EQ(grantRequests(), 0);
    }
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

TEST_F(StreamingCoordinatorTest, PauseClosesTheSocketAndResumeOpensTheNextConnection) {
  startStreaming({"MIC"}, 100);
  capture(AudioSource::microphone);
  advance(20 * kMs);
  ASSERT_EQ(headers().size(), 1u);
  say({"FRAME_ACCEPTED", ack(headers()[0])});
  coordinator_->recordingControl("PAUSE");
  ASSERT_TRUE(loop_.iterateUntil(
      [&] {
        advance(10 * kMs);
        return !coordinator_->busy() && coordinator_->state() == "PAUSED";
      },
      10s))
      << status();
  EXPECT_TRUE(socket().closed());
  EXPECT_EQ(sockets_->size(), 1u);
  // The resumed session's record says RECORDING: the next connection opens
  // on it without reading the session again.
  coordinator_->recordingControl("RESUME");
  ASSERT_TRUE(loop_.iterateUntil(
      [&] { return !coordinator_->busy() && coordinator_->state() == "RECORDING"; }, 10s))
      << status();
  ASSERT_EQ(sockets_->size(), 2u);
  say({"ASR_LANGUAGE", {{"language", "ja"}, {"request_id", nullptr}}});
  say({"FLOW_CONTROL", {{"credit_frames", 10}}});
  segments_ = {};
  clock_.now += kSecond;
  capture(AudioSource::microphone);
  advance(20 * kMs);
  ASSERT_EQ(headers().size(), 1u);
  EXPECT_EQ(headers()[0]["connection_generation"], 2);
  EXPECT_EQ(headers()[0]["frame_sequence"], 0);
}

// Frames sent under a lease are acknowledged before it is renewed, so none
// goes out while a renewal is on its way; the frame waiting meanwhile goes
// once the renewal is accepted.
TEST_F(StreamingCoordinatorTest, NoFrameGoesOutWhileALeaseRenewalIsOnItsWay) {
  heartbeatNS_ = 10 * kSecond;
  startStreaming({"MIC"}, 100);
  const std::string path = "/v1/capture-sessions/" + sid_ + "/heartbeat";
  double_.service().script("POST", path, ScriptedReply::delayHandler(500ms));
  const auto beats = [&] {
    std::size_t count = 0;
    for (const auto& request : double_.service().requests()) count += request.path == path;
    return count;
  };
  const std::size_t renewals = capture_.leaseDeadlines.size();
  advance(heartbeatNS_);
  ASSERT_TRUE(loop_.iterateUntil([&] { return beats() == 1; }, 5s));
  capture(AudioSource::microphone);
  advance(100 * kMs);
  EXPECT_TRUE(headers().empty()) << "a frame went out during the renewal";
  ASSERT_TRUE(loop_.iterateUntil([&] { return capture_.leaseDeadlines.size() > renewals; }, 5s));
  advance(40 * kMs);
  EXPECT_EQ(headers().size(), 1u);
}

// What a direct socket was given went into its provider streams, which end
// with it: after a reconnect those frames are given up (and the transcript
// marked) instead of being offered again to the next connection.
TEST_F(StreamingCoordinatorTest, AReconnectGivesUpWhatTheDirectSocketWasGiven) {
  providerOrigin_ = "wss://stt.test";
  captures_->setDirectSttAvailability(true, false);
  // The first socket's provider connections never open: what it is given
  // waits there. Later ones open at once.
  configureSocket = [opened = 0](FakeAudioFlowSocket& s) mutable {
    if (opened++ < 2) s.pingMode = FakeAudioFlowSocket::PingMode::hold;
  };
  make();
  coordinator_->handle(coordinator_->epoch(), "START",
                       {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 10s))
      << status();
  const auto firstSocket = stream().socket;
  ASSERT_TRUE(firstSocket);
  capture(AudioSource::microphone);
  advance(9'700 * kMs);
  // A fresh frame of a new segment, given to the first socket too.
  segments_[0] = {};
  capture(AudioSource::microphone);
  advance(40 * kMs);
  ASSERT_EQ(stream().pendingFrames.size(), 2u);
  EXPECT_FALSE(coordinator_->captureInputUnconfirmed());
  // The first frame waited ten seconds: the backlog guard reconnects. The
  // new connection opens in real time, well before the fresh frame is three
  // seconds old.
  for (int step = 0; step < 20 && stream().socket == firstSocket; ++step) advance(50 * kMs);
  ASSERT_NE(stream().socket, firstSocket);
  const auto reconnected = [&] {
    return stream().socket && coordinator_->state() == "RECORDING" && !reconnect().pending();
  };
  for (int step = 0; step < 100 && !reconnected(); ++step) {
    loop_.iterateUntil(reconnected, 50ms);
    advance(10 * kMs);
  }
  ASSERT_TRUE(reconnected()) << status();
  for (int step = 0; step < 20; ++step) {
    loop_.iterateUntil([] { return false; }, 10ms);
    advance(10 * kMs);
  }
  // Nothing the first socket was given is offered to the new one: the fresh
  // frame left the buffer as given up, and the user is told of the gap.
  EXPECT_TRUE(stream().pendingFrames.empty());
  EXPECT_EQ(capture_.buffer().queuedCount(), 0);
  EXPECT_TRUE(coordinator_->captureInputUnconfirmed());
  EXPECT_TRUE(coordinator_->transcriptHasGap());
}

// A heartbeat cut off by a pause or a resume while its renewal is on its
// way holds nothing back: the resumed stream sends at once, and the next
// renewal goes out (and is accepted) instead of ending the recording.
TEST_F(StreamingCoordinatorTest, AHeartbeatCancelledMidRequestHoldsNothingBack) {
  heartbeatNS_ = 10 * kSecond;
  struct Case {
    const char* name;
    const char* cancelledBy;
  };
  for (const Case c : {Case{"paused while a renewal is on its way", "PAUSE"},
                       Case{"resumed while a renewal is on its way", "RESUME"}}) {
    SCOPED_TRACE(c.name);
    sockets_->clear();
    nextEvent_.clear();
    segments_ = {};
    startStreaming({"MIC"}, 100);
    const std::string path = "/v1/capture-sessions/" + sid_ + "/heartbeat";
    const auto beats = [&] {
      std::size_t count = 0;
      for (const auto& request : double_.service().requests()) count += request.path == path;
      return count;
    };
    // Well within a heartbeat interval of virtual time: a later renewal
    // would clear what a cancelled one left behind.
    const auto untilIdleIn = [&](const std::string& state) {
      const auto idle = [&] {
        return !coordinator_->busy() && coordinator_->state() == state &&
               (state != "RECORDING" || stream().socket != nullptr);
      };
      for (int step = 0; step < 100; ++step) {
        if (loop_.iterateUntil(idle, 50ms)) return true;
        advance(10 * kMs);
      }
      return false;
    };
    const auto renewalOnItsWay = [&] {
      // The service applies the renewal at once but answers a second later.
      double_.service().script("POST", path, ScriptedReply::delayHandler(1000ms));
      const std::size_t before = beats();
      advance(heartbeatNS_);
      return loop_.iterateUntil([&] { return beats() > before; }, 5s);
    };
    if (std::string(c.cancelledBy) == "PAUSE") {
      ASSERT_TRUE(renewalOnItsWay());
      coordinator_->recordingControl("PAUSE");
      ASSERT_TRUE(untilIdleIn("PAUSED")) << status();
    } else {
      coordinator_->recordingControl("PAUSE");
      ASSERT_TRUE(untilIdleIn("PAUSED")) << status();
      ASSERT_TRUE(renewalOnItsWay());
    }
    coordinator_->recordingControl("RESUME");
    ASSERT_TRUE(untilIdleIn("RECORDING")) << status();
    ASSERT_EQ(sockets_->size(), 2u);
    say({"ASR_LANGUAGE", {{"language", "ja"}, {"request_id", nullptr}}});
    say({"FLOW_CONTROL", {{"credit_frames", 10}}});
    segments_ = {};
    clock_.now += kSecond;
    capture(AudioSource::microphone);
    advance(20 * kMs);
    ASSERT_EQ(headers().size(), 1u) << "the resumed stream waits for a renewal";
    say({"FRAME_ACCEPTED", ack(headers()[0])});
    // The next renewal is sent and the recording goes on.
    const std::size_t before = beats();
    advance(heartbeatNS_);
    EXPECT_TRUE(loop_.iterateUntil([&] { return beats() > before; }, 5s));
    loop_.iterateUntil([] { return false; }, 200ms);
    advance(20 * kMs);
    EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
  }
}

// The service expires old frames just when an input recovery flushes what
// the broken capture left: the socket is dropped and the recovery reconnects
// once its input is back, instead of the recording ending.
TEST_F(StreamingCoordinatorTest, AnExpiredFrameDuringAnInputRecoveryReconnects) {
  startStreaming({"MIC"}, 100);
  capture(AudioSource::microphone);
  advance(20 * kMs);
  ASSERT_EQ(headers().size(), 1u);
  capture_.interruption = AudioCaptureFailure::Kind::deviceChanged;
  capture_.stopCallback(AudioCaptureFailure(AudioCaptureFailure::Kind::deviceChanged));
  capture_.interruption.reset();
  settle();
  // The unacknowledged frame keeps the recovery's flush waiting on the socket.
  ASSERT_TRUE(coordinator_->inputRecoveryPending());
  ASSERT_FALSE(socket(0).closed());
  scriptSessionRead(json::array());
  say({"ERROR", {{"code", "FRAME_EXPIRED"}}});
  EXPECT_NE(coordinator_->state(), "ERROR") << status();
  EXPECT_TRUE(socket(0).closed());
  ASSERT_TRUE(loop_.iterateUntil(
      [&] {
        advance(20 * kMs);
        return !coordinator_->inputRecoveryPending() && sockets_->size() == 2 &&
               coordinator_->state() == "RECORDING";
      },
      10s))
      << coordinator_->state() << " " << status();
  EXPECT_EQ(capture_.starts, 2);
}

TEST_F(StreamingCoordinatorTest, EndDrainsTheSocketThenClosesIt) {
  startStreaming({"MIC"}, 100);
  capture(AudioSource::microphone);
  capture(AudioSource::microphone);
  advance(20 * kMs);
  ASSERT_EQ(headers().size(), 2u);
  coordinator_->recordingControl("END");
  settle();
  // The stop waits for the acknowledgements of what was sent.
  advance(100 * kMs);
  EXPECT_FALSE(socket().closed());
  for (const json& header : headers()) say({"FRAME_ACCEPTED", ack(header)});
  advance(100 * kMs);
  ASSERT_TRUE(loop_.iterateUntil([&] { return !coordinator_->busy(); }, 5s));
  EXPECT_TRUE(socket().closed());
  const auto requests = double_.service().requests();
  const auto control = std::find_if(requests.rbegin(), requests.rend(),
                                    [](const auto& r) { return r.path.ends_with("/control"); });
  ASSERT_NE(control, requests.rend());
  EXPECT_FALSE(json::parse(control->body).contains("input_unconfirmed")) << control->body;
}

// An interim line that no final covered before the stop is not left under
// the finished transcript.
TEST_F(StreamingCoordinatorTest, AnEndedRecordingKeepsNoInterimLine) {
  startStreaming({"MIC"}, 100);
  say({"TRANSCRIPT_DELTA",
       {{"source", "MIC"}, {"start_ms", 1000}, {"end_ms", 2000}, {"text", "ありがとうござ"}}});
  ASSERT_TRUE(
      loop_.iterateUntil([&] { return published_.back()["partialText"] == "ありがとうござ"; }, 5s));
  coordinator_->recordingControl("END");
  settle();
  advance(100 * kMs);
  ASSERT_TRUE(loop_.iterateUntil([&] { return !coordinator_->busy(); }, 5s));
  const json state = coordinator_->snapshot();
  EXPECT_EQ(state["captureState"], "COMPLETED");
  EXPECT_EQ(state["partialText"], "");
  EXPECT_EQ(published_.back()["partialText"], "");
}

}  // namespace
}  // namespace norvale::coordinator_stream_test

namespace norvale::coordinator_stream_test {
namespace {

// The coordinator, the real WebSocket client and the double's capture
// stream socket: whatever a connection does, the double admits each sample
// of the recording exactly once.
TEST_F(StreamingCoordinatorTest, TheDoubleAdmitsEverySampleOnceUnderEachFault) {
  using Fault = servicedouble::CaptureStreamFault;
  struct Case {
    const char* name;
    std::vector<Fault> faults;
  };
  const std::vector<Case> cases = {
      {"no fault", {}},
      {"dropped connection", {Fault::drop(7)}},
      {"dropped between a header and its audio", {Fault::dropBetweenHeaderAndBinary(5)}},
      {"duplicate acknowledgements", {Fault::duplicateAcks()}},
      {"slow credit", {Fault::slowCredit(20ms)}},
      {"retryable error", {Fault::error(4, "STREAM_OVERLOADED", true)}},
  };
  realSockets_ = true;
  constexpr int kFrames = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    streams_->scriptFaults(c.faults);
    const std::size_t connectionsBefore = streams_->connections().size();
    segments_ = {};
    make();
    coordinator_->handle(coordinator_->epoch(), "START",
                         {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
    ASSERT_TRUE(loop_.iterateUntil(
        [&] {
          return coordinator_->state() == "RECORDING" && stream().socket && stream().credit > 0;
        },
        10s))
        << coordinator_->state() << " " << status();
    sid_ = (*coordinator_->sessionInfo())["id"];
    for (int i = 0; i < kFrames; ++i) capture(AudioSource::microphone);
    // Virtual time moves slower than the real one, so no frame grows old
    // enough to be trimmed while a connection is being made again.
    for (int i = 0; i < 3000 && capture_.buffer().queuedCount() > 0; ++i) {
      advance(1 * kMs);
      loop_.iterateUntil([] { return false; }, 2ms);
    }
    EXPECT_EQ(capture_.buffer().queuedCount(), 0);
    EXPECT_EQ(coordinator_->state(), "RECORDING") << status();
    using Range = servicedouble::CaptureStreamStore::Range;
    EXPECT_EQ(streams_->admitted(sid_, "MIC"),
              (std::vector<Range>{{0, static_cast<std::uint64_t>(kFrames) * 2400}}));
    EXPECT_TRUE(streams_->violations().empty())
        << (streams_->violations().empty() ? "" : streams_->violations().front());
    // A reconnect adopts the double's checkpoints: the transcript may lack
    // what the old connection admitted unheard of, and says so; whether any
    // frame was still unacknowledged when the connection went depends on
    // timing (its own test pins that down). Without a reconnect there is
    // never a gap, and the double's finals, one per whole second of audio,
    // are all panel rows.
    const bool reconnected = streams_->connections().size() - connectionsBefore > 1;
    if (!reconnected) EXPECT_FALSE(coordinator_->transcriptHasGap());
    const auto micFinals = [&] {
      std::size_t count = 0;
      for (const json& row : coordinator_->transcriptRows())
        count += row["text"].get<std::string>().starts_with("マイク") ? 1 : 0;
      return count;
    };
    // The last acknowledgement can come before the last final: both travel
    // the real socket, so wait a little for the finals still on their way.
    for (int i = 0; i < 3000 && !reconnected && micFinals() < 3; ++i) {
      advance(1 * kMs);
      loop_.iterateUntil([] { return false; }, 2ms);
    }
    const std::size_t finals = micFinals();
    if (!reconnected) EXPECT_EQ(finals, 3u);
    EXPECT_LE(finals, 3u);
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
    settle();
  }
}

}  // namespace
}  // namespace norvale::coordinator_stream_test

namespace norvale::coordinator_stream_test {
namespace {

// Faults of the double's stream socket that end the recording, and the check
// code the panel shows; what was admitted before stays admitted once.
TEST_F(StreamingCoordinatorTest, TheDoublesFinalFaultsEndTheRecordingWithTheirCode) {
  using Fault = servicedouble::CaptureStreamFault;
  struct Case {
    const char* name;
    Fault fault;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"skipped event sequence", Fault::skippedSequence(3), "recording.invalidState"},
      {"final error", Fault::error(3, "FRAME_REPLAY", false), "recording.stream_FRAME_REPLAY"},
      {"access revoked", Fault::invalidated(3, "ACCESS_REVOKED"),
       "recording.stream_INVALIDATED_ACCESS_REVOKED"},
      // The socket refuses the message itself: a failure, not a lost line.
      {"oversize event", Fault::oversizeEvent(3), "recording.network"},
  };
  realSockets_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    streams_->scriptFaults({c.fault});
    segments_ = {};
    make();
    coordinator_->handle(coordinator_->epoch(), "START",
                         {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
    ASSERT_TRUE(loop_.iterateUntil(
        [&] {
          return coordinator_->state() == "RECORDING" && stream().socket && stream().credit > 0;
        },
        10s))
        << status();
    sid_ = (*coordinator_->sessionInfo())["id"];
    for (int i = 0; i < 10; ++i) capture(AudioSource::microphone);
    for (int i = 0; i < 1000 && coordinator_->state() != "ERROR"; ++i) {
      advance(1 * kMs);
      loop_.iterateUntil([] { return false; }, 2ms);
    }
    EXPECT_EQ(coordinator_->state(), "ERROR");
    EXPECT_NE(status().find("（確認コード: " + c.code + "）"), std::string::npos) << status();
    EXPECT_TRUE(streams_->violations().empty());
    const auto admitted = streams_->admitted(sid_, "MIC");
    ASSERT_EQ(admitted.size(), 1u);
    EXPECT_EQ(admitted[0].first, 0u);
    EXPECT_GE(admitted[0].next, 3u * 2400);
    coordinator_->invalidate();
    captures_->endSession(sid_, "ENDED");
    settle();
  }
}

}  // namespace
}  // namespace norvale::coordinator_stream_test
