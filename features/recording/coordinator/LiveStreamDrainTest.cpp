#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Cancellation.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/LiveStreamDrain.h"
#include "features/recording/coordinator/LiveStreamDrainHost.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/ingress/NativeAudioFrame.h"
#include "features/recording/ingress/PCMBytes.h"
#include "platform/net/FakeAudioFlowSocket.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Stream = NativeAudioFlowCoordinatorStreamState;

constexpr std::uint64_t secondNS = 1'000'000'000;
// The capture lease runs to 1,000 s; the buffer takes media from 940 s on.
constexpr std::uint64_t leaseDeadlineNS = 1'000 * secondNS;
constexpr std::uint64_t timelineOriginNS = 950 * secondNS;
// A frame of 10 ms: 240 samples at 24 kHz.
constexpr std::uint64_t frameSamples = 240;
constexpr std::uint64_t frameNS = 10'000'000;

// A recording that streams live: its checks always pass, the lease clock
// moves only when the drain waits, and it counts what it was told.
class StreamingRecording final : public LiveStreamDrainHost {
 public:
  std::uint64_t nowNS = timelineOriginNS;
  std::size_t sources = 1;
  bool discards = true;
  bool direct = false;
  bool retaining = false;
  CaptureFlowState state = CaptureFlowState::recording;
  json record = {{"id", "0d1c7d9a-3f4e-4b8e-9a51-2c6b7e8f9a01"}, {"capture_generation", 3}};
  // What the spool returns for a stored frame, by frame.
  std::map<Stream::Key, NativeAudioFrame> spool;
  // Runs at every wait, with the lease clock already moved on.
  std::function<void()> onWait;
  int inputGaps = 0;
  int reconnects = 0;
  std::vector<std::exception_ptr> failures;

  bool current(std::int64_t) const override { return true; }
  void fence(std::int64_t, const CancellationToken&) const override {}
  std::optional<crypto::UUID> captureRun() const override { return std::nullopt; }
  CaptureFlowState captureState() const override { return state; }
  bool controlRunning() const override { return false; }
  bool transcriptVisible() const override { return true; }
  bool leaseRenewing() const override { return false; }
  void checkCaptureLease() const override {}
  std::string sessionID() const override { return record["id"]; }
  std::int64_t captureGeneration() const override { return record["capture_generation"]; }
  const json* sessionRecord() const override { return &record; }
  std::uint64_t originNS() const override { return timelineOriginNS; }
  std::size_t sourceCount() const override { return sources; }
  bool discardsAudio() const override { return discards; }
  bool directSocket() const override { return direct; }
  void markInputGap() override { ++inputGaps; }
  void watchCaptureBuffer() override {}
  bool retainingLocally() const override { return retaining; }
  NativeAudioFrame readStoredFrame(const StoredAudioFrame& stored) override {
    return spool.at(Stream::key(stored.id));
  }
  void retireStoredFrames() override {}
  void reconnect(std::int64_t) override { ++reconnects; }
  void drainFailed(std::exception_ptr error, std::int64_t, std::optional<crypto::UUID>) override {
    failures.push_back(std::move(error));
  }
  Task<void> sleepNS(std::uint64_t ns) override {
    nowNS += ns;
    if (onWait) onWait();
    co_return;
  }
};

// A drain over a started capture run and an open socket with ample credit.
class LiveStreamDrainTest : public ::testing::Test {
 protected:
  LiveStreamDrainTest() {
    stream.drainWake.emplace(executor);
    stream.socket = socket;
    stream.credit = 1'000;
    scope.spawn([](testing::FakeAudioFlowCapture& capture,
                   std::optional<crypto::UUID>& epoch) -> Task<void> {
      epoch = co_await capture.start({AudioSource::microphone, AudioSource::system}, std::nullopt,
                                     leaseDeadlineNS, {});
    }(capture, epoch));
    executor.runUntilIdle();
  }

  // Frame `index` of `segment`, gap-free after the ones before it; its
  // samples say which frame it is (an input gap is silence).
  NativeAudioFrame frame(AudioSource source, const crypto::UUID& segment, std::uint64_t index,
                         std::uint8_t fill, bool inputGap = false) const {
    Bytes pcm(frameSamples * 2);
    for (std::size_t i = 0; i < pcm.size() && !inputGap; ++i)
      pcm[i] = static_cast<std::uint8_t>(fill + i % 7);
    return NativeAudioFrame(crypto::UUID::random(), *epoch, source, segment, index * frameSamples,
                            timelineOriginNS + index * frameNS, PCMBytes(pcm), inputGap);
  }
  static Bytes pcmOf(const NativeAudioFrame& frame) {
    const auto span = frame.pcm16LE().span();
    return Bytes(span.begin(), span.end());
  }
  void enqueue(const NativeAudioFrame& frame) { capture.buffer().enqueue(frame, recording.nowNS); }
  void drainUntilIdle() {
    drain.begin(1);
    executor.runUntilIdle();
  }
  // The next case of a table: no drain, no frame buffered, sent or mapped,
  // and a new connection.
  void startOver() {
    drain.cancel();
    executor.runUntilIdle();
    while (const std::optional<NativeAudioFrame> head =
               capture.buffer().peek(*epoch, recording.nowNS))
      capture.buffer().acknowledge(head->id(), *epoch, recording.nowNS);
    socket->sent.clear();
    stream.pendingFrames.clear();
    stream.uncertainFrames.clear();
    stream.mappedFrames.clear();
    stream.timeline.reset();
    stream.sequencer = FrameSequencer();
  }
  // Settled without an acknowledgement: marked uncertain, or let go of.
  bool settledUnsent(const NativeAudioFrame& frame) {
    if (stream.uncertainFrames.count(Stream::key(frame.id()))) return true;
    for (const NativeAudioFrame& held :
         capture.buffer().peekBatch(*epoch, recording.nowNS, 200, 0)) {
      if (held.id() == frame.id()) return false;
    }
    return true;
  }
  // Frames the service accepted, as its acknowledgement would mark them.
  void accept(const NativeAudioFrame& frame) {
    stream.accepted.insert(stream.pendingFrames.at(Stream::key(frame.id())));
    stream.drainWake->notify();
    executor.runUntilIdle();
  }

  ManualExecutor executor;
  testing::FakeAudioFlowCapture capture;
  std::optional<crypto::UUID> epoch;
  StreamingRecording recording;
  Stream stream;
  NativeAudioFlowCoordinatorRetentionState retention;
  std::optional<CaptureLease> lease;
  std::shared_ptr<FakeAudioFlowSocket> socket = std::make_shared<FakeAudioFlowSocket>();
  TaskScope scope{executor};
  LiveStreamDrain drain{LiveStreamDrain::Environment{&capture, [this] { return recording.nowNS; }},
                        stream,
                        retention,
                        lease,
                        recording,
                        scope};
};

// Each frame goes out as its header, then its own PCM; the service's credit
// and a window of unacknowledged frames per source (half each when two
// sources share it) hold back the rest.
TEST_F(LiveStreamDrainTest, SendsFramesUnderCreditAndThePerSourceWindow) {
  struct Case {
    const char* name;
    std::size_t sources;
    std::uint64_t microphoneFrames;
    std::uint64_t systemFrames;
    std::int64_t credit;
    std::size_t microphoneSent;
    std::size_t systemSent;
  };
  const std::vector<Case> cases = {
      {"one source", 1, 120, 0, 1'000, 100, 0},
      {"two sources, one speaking", 2, 60, 0, 1'000, 50, 0},
      {"two sources, both speaking", 2, 60, 60, 1'000, 50, 50},
      {"little credit", 1, 10, 0, 3, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    stream.credit = c.credit;
    recording.sources = c.sources;
    const crypto::UUID microphoneSegment = crypto::UUID::random();
    const crypto::UUID systemSegment = crypto::UUID::random();
    std::vector<Bytes> microphone;
    std::vector<Bytes> system;
    for (std::uint64_t i = 0; i < std::max(c.microphoneFrames, c.systemFrames); ++i) {
      if (i < c.microphoneFrames) {
        const NativeAudioFrame f = frame(AudioSource::microphone, microphoneSegment, i, 1);
        enqueue(f);
        microphone.push_back(pcmOf(f));
      }
      if (i < c.systemFrames) {
        const NativeAudioFrame f = frame(AudioSource::system, systemSegment, i, 101);
        enqueue(f);
        system.push_back(pcmOf(f));
      }
    }

    drainUntilIdle();

    const std::vector<json> headers = socket->sentTexts();
    const std::vector<Bytes> binaries = socket->sentBinaries();
    ASSERT_EQ(headers.size(), binaries.size());
    ASSERT_EQ(binaries.size(), c.microphoneSent + c.systemSent);
    std::size_t nextMicrophone = 0;
    std::size_t nextSystem = 0;
    for (std::size_t i = 0; i < binaries.size(); ++i) {
      const bool fromMicrophone = headers[i]["source"] == "MIC";
      std::size_t& next = fromMicrophone ? nextMicrophone : nextSystem;
      const std::vector<Bytes>& captured = fromMicrophone ? microphone : system;
      // Each source's frames go in capture order, numbered from 0.
      ASSERT_LT(next, captured.size());
      EXPECT_EQ(binaries[i], captured[next]) << "frame " << i;
      EXPECT_EQ(headers[i]["frame_sequence"], next);
      EXPECT_EQ(headers[i]["binary_bytes"], binaries[i].size());
      EXPECT_EQ(headers[i]["capture_generation"], 3);
      EXPECT_EQ(headers[i]["session_id"], recording.record["id"]);
      ++next;
    }
    EXPECT_EQ(nextMicrophone, c.microphoneSent);
    EXPECT_EQ(nextSystem, c.systemSent);
    EXPECT_EQ(stream.credit, c.credit - static_cast<std::int64_t>(binaries.size()));
  }
}

// A frame leaves the RAM buffer once it is accepted or its delivery is
// settled otherwise, and only from the head: the buffer keeps capture order.
TEST_F(LiveStreamDrainTest, LetsGoOfSettledFramesFromTheHeadOnly) {
  const crypto::UUID segment = crypto::UUID::random();
  const std::vector<NativeAudioFrame> frames = {frame(AudioSource::microphone, segment, 0, 1),
                                                frame(AudioSource::microphone, segment, 1, 2),
                                                frame(AudioSource::microphone, segment, 2, 3)};
  for (const NativeAudioFrame& f : frames) enqueue(f);
  drainUntilIdle();
  ASSERT_EQ(socket->sentBinaries().size(), 3u);

  accept(frames[1]);
  EXPECT_EQ(capture.buffer().queuedCount(), 3) << "a frame left ahead of an unsettled one";
  accept(frames[0]);
  EXPECT_EQ(capture.buffer().queuedCount(), 1);
  EXPECT_EQ(capture.buffer().peek(*epoch, recording.nowNS)->id(), frames[2].id());
  EXPECT_EQ(stream.pendingFrames.size(), 1u);

  stream.uncertainFrames.insert(Stream::key(frames[2].id()));
  stream.drainWake->notify();
  executor.runUntilIdle();
  EXPECT_EQ(capture.buffer().queuedCount(), 0);
  EXPECT_TRUE(stream.uncertainFrames.empty());
  EXPECT_EQ(socket->sentBinaries().size(), 3u) << "a settled frame was sent again";
}

// Under local retention the spool's frames go first, as the spool holds
// them; the RAM copy of a stored frame is never sent.
TEST_F(LiveStreamDrainTest, SendsStoredFramesFirstFromTheSpool) {
  recording.retaining = true;
  const NativeAudioFrame stored = frame(AudioSource::microphone, crypto::UUID::random(), 0, 1);
  const NativeAudioFrame inSpool(stored.id(), stored.epoch(), stored.source(), stored.segmentID(),
                                 stored.sourceFirstSample(), stored.monoStartNS(),
                                 PCMBytes(Bytes(frameSamples * 2, 77)), false);
  recording.spool.emplace(Stream::key(stored.id()), inSpool);
  retention.storedFrames.push_back(
      StoredAudioFrame{stored.id(), stored.epoch(), stored.source(), stored.segmentID(), 0,
                       stored.monoStartNS(), static_cast<std::int64_t>(frameSamples), false, 1, 0});
  retention.spooledFrames.insert(Stream::key(stored.id()));
  // The next segment begins after the stored frame.
  const NativeAudioFrame later(crypto::UUID::random(), *epoch, AudioSource::microphone,
                               crypto::UUID::random(), 0, timelineOriginNS + frameNS,
                               PCMBytes(Bytes(frameSamples * 2, 5)), false);
  enqueue(stored);
  enqueue(later);

  drainUntilIdle();

  const std::vector<Bytes> binaries = socket->sentBinaries();
  ASSERT_EQ(binaries.size(), 2u);
  EXPECT_EQ(binaries[0], pcmOf(inSpool));
  EXPECT_EQ(binaries[1], pcmOf(later));
  EXPECT_TRUE(recording.failures.empty());
}

// Audio the relay already holds is not sent again: a frame below the
// replay floor is settled as uncertain, one across it goes from the floor on.
TEST_F(LiveStreamDrainTest, SendsOnlyWhatLiesAboveTheRelayReplayFloor) {
  const std::uint64_t floor = frameSamples + frameSamples / 2;
  stream.relayReplayFloor.adopt(
      json::array({{{"source", "MIC"}, {"relay_skip_before", std::to_string(floor)}}}));
  const crypto::UUID segment = crypto::UUID::random();
  const NativeAudioFrame below = frame(AudioSource::microphone, segment, 0, 1);
  const NativeAudioFrame across = frame(AudioSource::microphone, segment, 1, 2);
  enqueue(below);
  enqueue(across);

  drainUntilIdle();

  const std::vector<Bytes> binaries = socket->sentBinaries();
  ASSERT_EQ(binaries.size(), 1u);
  const Bytes whole = pcmOf(across);
  EXPECT_EQ(binaries[0], Bytes(whole.begin() + (floor - frameSamples) * 2, whole.end()));
  EXPECT_EQ(socket->sentTexts()[0]["sample_count"], frameSamples / 2);
  EXPECT_TRUE(settledUnsent(below));
  EXPECT_FALSE(settledUnsent(across));
}

// An input gap that begins a source's relay connection in a DISCARD
// recording continues nothing the relay holds: it is given up and the
// transcript marked. Elsewhere the gap goes out as audio.
TEST_F(LiveStreamDrainTest, GivesUpOnlyAnInputGapTheRelayCannotPlace) {
  struct Case {
    const char* name;
    bool discards;
    bool direct;
    bool relayCheckpoint;
    bool afterAudio;  // the source's connection already carried a frame
    bool givenUp;
  };
  const std::vector<Case> cases = {
      {"DISCARD on the relay", true, false, false, false, true},
      {"RETAIN", false, false, false, false, false},
      {"the direct socket", true, true, false, false, false},
      {"a relay checkpoint at the gap", true, false, true, false, false},
      {"after audio on the connection", true, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    recording.discards = c.discards;
    recording.direct = c.direct;
    recording.inputGaps = 0;
    const crypto::UUID segment = crypto::UUID::random();
    std::uint64_t index = 0;
    if (c.afterAudio) enqueue(frame(AudioSource::microphone, segment, index++, 1));
    const NativeAudioFrame gap = frame(AudioSource::microphone, segment, index, 0, true);
    recording.record["stream_checkpoints"] =
        c.relayCheckpoint
            ? json::array(
                  {{{"source", "MIC"}, {"next_sample", std::to_string(gap.sourceFirstSample())}}})
            : json::array();
    enqueue(gap);

    drainUntilIdle();

    const std::vector<Bytes> binaries = socket->sentBinaries();
    ASSERT_EQ(binaries.size(), (c.afterAudio ? 1u : 0u) + (c.givenUp ? 0u : 1u));
    if (!c.givenUp) EXPECT_EQ(binaries.back(), pcmOf(gap));
    EXPECT_EQ(recording.inputGaps, c.givenUp ? 1 : 0);
    EXPECT_EQ(settledUnsent(gap), c.givenUp);
  }
}

// Before the lease is renewed the heartbeat waits for the sent frames'
// acknowledgements: at least 2 s, 80 ms more for each frame of the busier
// source, and no longer than 2 s without progress; a stream that stalls
// while recording is reconnected.
TEST_F(LiveStreamDrainTest, WaitsForAcknowledgementsWhileTheyProgress) {
  struct Case {
    const char* name;
    CaptureFlowState state;
    std::int64_t unacknowledged;
    std::uint64_t ackEveryNS;  // 0: none comes
    std::uint64_t endsAfterNS;
    bool reconnects;
  };
  const std::vector<Case> cases = {
      {"one frame, no reply", CaptureFlowState::recording, 1, 0, 2 * secondNS, true},
      {"thirty frames, no reply", CaptureFlowState::recording, 30, 0, 2 * secondNS, true},
      {"thirty frames, slow replies", CaptureFlowState::recording, 30, 1'500'000'000, 3'400'000'000,
       true},
      {"two frames, both answered", CaptureFlowState::recording, 2, 250'000'000, 500'000'000,
       false},
      {"paused, no reply", CaptureFlowState::paused, 1, 0, 2 * secondNS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream.pendingFrames.clear();
    stream.accepted.clear();
    recording.state = c.state;
    recording.reconnects = 0;
    for (std::int64_t i = 0; i < c.unacknowledged; ++i) {
      stream.pendingFrames.emplace(Stream::key(crypto::UUID::random()),
                                   PendingFrame{i, 1, AudioSource::microphone});
    }
    const std::uint64_t start = recording.nowNS;
    recording.onWait = [&] {
      if (c.ackEveryNS == 0 || (recording.nowNS - start) % c.ackEveryNS != 0) return;
      for (const auto& [key, position] : stream.pendingFrames) {
        if (stream.accepted.insert(position).second) break;
      }
    };
    std::optional<bool> result;
    scope.spawn([](LiveStreamDrain& drain, std::optional<bool>& result) -> Task<void> {
      result = co_await drain.awaitAcknowledgements(1, std::nullopt, CancellationToken());
    }(drain, result));
    executor.runUntilIdle();

    ASSERT_EQ(result, true);
    EXPECT_EQ(recording.nowNS - start, c.endsAfterNS);
    EXPECT_EQ(recording.reconnects, c.reconnects ? 1 : 0);
  }
  recording.onWait = nullptr;
}

}  // namespace
}  // namespace norvale
