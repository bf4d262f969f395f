#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/StopDrain.h"
#include "features/recording/coordinator/StopDrainHost.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/ingress/NativeAudioFrame.h"
#include "features/recording/ingress/PCMBytes.h"
#include "platform/net/FakeAudioFlowSocket.h"

namespace norvale {
namespace stop_drain {

using json = nlohmann::json;
using Stream = NativeAudioFlowCoordinatorStreamState;

constexpr std::uint64_t secondNS = 1'000'000'000;
// The capture lease runs to 1,000 s; the stop begins at 950 s.
constexpr std::uint64_t leaseDeadlineNS = 1'000 * secondNS;
constexpr std::uint64_t stopNS = 950 * secondNS;
constexpr std::size_t waitsUntilTheLimit = StopDrain::limitNS / StopDrain::pollNS;

// A recording being paused or ended: its control stays in force until the
// test overtakes it, and it counts what the drain asked of it. Each wait
// moves the lease clock on and lets other tasks run.
class StoppingRecording final : public StopDrainHost {
 public:
  std::uint64_t nowNS = stopNS;
  bool controlInForce = true;
  bool direct = false;
  bool outstandingUpload = false;
  DirectCaptureSocket::StopReceipt receipt;
  // Runs at every wait, after the clock moved on and before other tasks run.
  std::function<void()> onWait;
  // Runs when the direct socket is asked for its receipt.
  std::function<void()> onReceipt;
  std::size_t waits = 0;
  int receipts = 0;
  int socketCloses = 0;
  int captureReleases = 0;
  std::vector<std::uint64_t> cleanedChunks;

  bool controlCurrent(std::int64_t, const crypto::UUID&, const std::string&,
                      CaptureFlowState) const override {
    return controlInForce;
  }
  void fence(std::int64_t, const CancellationToken&) const override {}
  bool directSocket() const override { return direct; }
  Task<DirectCaptureSocket::StopReceipt> directStopReceipt() override {
    ++receipts;
    if (onReceipt) onReceipt();
    co_return receipt;
  }
  bool uploadOutstanding() const override { return outstandingUpload; }
  bool uploadUnconfirmed() const override { return false; }
  void cleanUploadedChunk(std::uint64_t sequence) override { cleanedChunks.push_back(sequence); }
  bool inputUnconfirmed() const override { return false; }
  void closeSocket() override { ++socketCloses; }
  void releaseCapture() override { ++captureReleases; }
  Task<void> sleepNS(std::uint64_t ns) override {
    nowNS += ns;
    ++waits;
    if (onWait) onWait();
    co_await yieldNow();
  }
};

// A stop of a recording that captures and has a live relay socket open.
class StopDrainTest : public ::testing::Test {
 protected:
  StopDrainTest() {
    scope.spawn([](testing::FakeAudioFlowCapture& capture,
                   std::optional<crypto::UUID>& epoch) -> Task<void> {
      epoch = co_await capture.start({AudioSource::microphone}, std::nullopt, leaseDeadlineNS, {});
    }(capture, epoch));
    executor.runUntilIdle();
    lease.emplace(1, 0, stopNS, stopNS);
    stream.socket = socket;
  }

  StopDrain::Control control(bool ending = false, bool retained = false,
                             bool inputGap = false) const {
    return StopDrain::Control{1,         crypto::UUID::random(),
                              "session", CaptureFlowState::stopping,
                              ending,    retained,
                              inputGap,  {}};
  }
  // Runs the drain to its end; nullopt inside when it was overtaken.
  std::optional<StopDrain::Outcome> stop(StopDrain::Control c) {
    std::optional<std::optional<StopDrain::Outcome>> result;
    scope.spawn([](StopDrain& drain, StopDrain::Control c,
                   std::optional<std::optional<StopDrain::Outcome>>& result) -> Task<void> {
      result = co_await drain.run(std::move(c));
    }(drain, std::move(c), result));
    executor.runUntilIdle();
    EXPECT_TRUE(result.has_value()) << "the drain did not finish";
    return result ? *result : std::nullopt;
  }
  void enqueue(std::uint64_t index) {
    const std::vector<std::uint8_t> pcm(480, static_cast<std::uint8_t>(index + 1));
    capture.buffer().enqueue(
        NativeAudioFrame(crypto::UUID::random(), *epoch, AudioSource::microphone,
                         crypto::UUID::random(), index * 240,
                         stopNS - secondNS + index * 10'000'000, PCMBytes(pcm), false),
        recording.nowNS);
  }
  // A frame the spool holds for the stream; `sent` says whether it went out
  // on the current relay connection.
  void storeFrame(bool sent) {
    const crypto::UUID id = crypto::UUID::random();
    retention.storedFrames.push_back(StoredAudioFrame{
        id, *epoch, AudioSource::microphone, crypto::UUID::random(), 0, stopNS, 240, false, 3, 0});
    stream.pendingFrames[Stream::key(id)] = PendingFrame{7, 2, AudioSource::microphone};
    if (sent) stream.lastSentRelayFrame[AudioSource::microphone] = {7, 2, AudioSource::microphone};
  }

  ManualExecutor executor;
  testing::FakeAudioFlowCapture capture;
  std::optional<crypto::UUID> epoch;
  StoppingRecording recording;
  Stream stream;
  NativeAudioFlowCoordinatorRetentionState retention;
  std::optional<CaptureLease> lease;
  std::shared_ptr<FakeAudioFlowSocket> socket = std::make_shared<FakeAudioFlowSocket>();
  TaskScope scope{executor};
  StopDrain drain{StopDrain::Environment{&capture, [this] { return recording.nowNS; }},
                  stream,
                  retention,
                  lease,
                  recording,
                  scope};
};

// The drain waits while the socket has a frame out or the uploader a chunk,
// each for as long as it lasts, and never past the limit.
TEST_F(StopDrainTest, WaitsForTheStreamAndTheUploaderUpToTheLimit) {
  struct Case {
    const char* name;
    std::optional<std::size_t> frameOutUntil;   // the wait that settles it
    std::optional<std::size_t> uploadOutUntil;  // the wait that settles it
    bool captureStopped;
    std::size_t waits;
  };
  const std::vector<Case> cases = {
      {"nothing out", std::nullopt, std::nullopt, false, 0},
      {"a frame out until its acknowledgement", 3, std::nullopt, false, 3},
      {"a chunk upload out", std::nullopt, 2, false, 2},
      {"both out, the later one decides", 3, 5, false, 5},
      {"a frame never acknowledged", 1'000'000, std::nullopt, false, waitsUntilTheLimit},
      {"a chunk never confirmed", std::nullopt, 1'000'000, false, waitsUntilTheLimit},
      {"a frame out of a stopped capture", 3, std::nullopt, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.captureStopped) capture.invalidate();
    recording.nowNS = stopNS;
    recording.waits = 0;
    stream.inFlight = c.frameOutUntil.has_value();
    recording.outstandingUpload = c.uploadOutUntil.has_value();
    recording.onWait = [&] {
      if (c.frameOutUntil && recording.waits == *c.frameOutUntil) stream.inFlight = false;
      if (c.uploadOutUntil && recording.waits == *c.uploadOutUntil) {
        recording.outstandingUpload = false;
      }
    };
    ASSERT_TRUE(stop(control()).has_value());
    EXPECT_EQ(recording.waits, c.waits);
    EXPECT_LE(recording.nowNS - stopNS, StopDrain::limitNS);
  }
}

// What stays in the RAM buffer and a broken input make the stop incomplete;
// either way the socket closes, confirmed chunks leave the spool and the
// capture is let go, once.
TEST_F(StopDrainTest, EndsByClosingTheSocketCleaningConfirmedChunksAndReleasingTheCapture) {
  struct Case {
    const char* name;
    std::uint64_t framesLeft;
    bool inputGap;
    bool incomplete;
  };
  const std::vector<Case> cases = {
      {"all sent", 0, false, false},
      {"frames left in the RAM buffer", 2, false, true},
      {"the input broke before the drain", 0, true, true},
  };
  retention.uploadedChunks = {{4, "digest-4"}, {9, "digest-9"}};
  stream.socket.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording.socketCloses = 0;
    recording.captureReleases = 0;
    recording.cleanedChunks.clear();
    for (std::uint64_t i = 0; i < c.framesLeft; ++i) enqueue(i);
    const std::optional<StopDrain::Outcome> outcome = stop(control(true, false, c.inputGap));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->incomplete, c.incomplete);
    EXPECT_EQ(recording.socketCloses, 1);
    EXPECT_EQ(recording.captureReleases, 1);
    EXPECT_EQ(recording.cleanedChunks, (std::vector<std::uint64_t>{4, 9}));
    while (const std::optional<NativeAudioFrame> head = capture.buffer().peek(*epoch, stopNS))
      capture.buffer().acknowledge(head->id(), *epoch, stopNS);
  }
}

// A RETAIN recording tells a relay that takes the marker that its input
// ended once every stored frame went out on the connection; a confirmed
// marker ends the wait, an unconfirmed one goes to the service for a check.
TEST_F(StopDrainTest, TellsTheRelayTheInputEndedOnceEveryStoredFrameWentOut) {
  struct Case {
    const char* name;
    bool retained;
    bool relayTakesMarker;
    bool direct;
    bool storedFrameSent;
    bool relayConfirms;
    bool markerSent;
    std::size_t waits;
  };
  const std::vector<Case> cases = {
      {"all out, the relay confirms", true, true, false, true, true, true, 1},
      {"all out, the relay is silent", true, true, false, true, false, true, waitsUntilTheLimit},
      {"a stored frame not sent yet", true, true, false, false, true, false, waitsUntilTheLimit},
      {"a DISCARD recording", false, true, false, true, true, false, waitsUntilTheLimit},
      {"a relay without the marker", true, false, false, true, true, false, waitsUntilTheLimit},
      {"the direct socket", true, true, true, true, true, false, waitsUntilTheLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    socket->sent.clear();
    retention.storedFrames.clear();
    stream.pendingFrames.clear();
    stream.lastSentRelayFrame.clear();
    stream.socket = socket;
    stream.supportsRelayInputEnd = c.relayTakesMarker;
    recording.direct = c.direct;
    recording.nowNS = stopNS;
    recording.waits = 0;
    recording.onWait = {};
    storeFrame(c.storedFrameSent);
    socket->onSent = [&](FakeAudioFlowSocket&, const AudioSocketMessage&) {
      if (c.relayConfirms) stream.relayInputAccepted = true;
    };
    const std::optional<StopDrain::Outcome> outcome = stop(control(false, c.retained));
    ASSERT_TRUE(outcome.has_value());
    const std::vector<json> texts = socket->sentTexts();
    EXPECT_EQ(recording.waits, c.waits);
    if (!c.markerSent) {
      EXPECT_TRUE(texts.empty());
      EXPECT_FALSE(outcome->serverCheck.has_value());
      continue;
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]["type"], "RELAY_INPUT_END");
    if (c.relayConfirms) {
      EXPECT_FALSE(outcome->serverCheck.has_value());
    } else {
      ASSERT_TRUE(outcome->serverCheck.has_value());
      EXPECT_EQ(texts[0]["request_id"], outcome->serverCheck->lowercaseString());
    }
  }
}

// Only an END on the direct socket asks for and carries its stop receipt.
TEST_F(StopDrainTest, AnEndOnTheDirectSocketCarriesItsStopReceipt) {
  struct Case {
    const char* name;
    bool ending;
    bool direct;
    bool carried;
  };
  const std::vector<Case> cases = {
      {"an END on the direct socket", true, true, true},
      {"a PAUSE on the direct socket", false, true, false},
      {"an END on the relay", true, false, false},
  };
  recording.receipt = {"grant-1", "proof-1", true, true};
  stream.socket.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording.receipts = 0;
    recording.direct = c.direct;
    const std::optional<StopDrain::Outcome> outcome = stop(control(c.ending));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(recording.receipts, c.carried ? 1 : 0);
    EXPECT_EQ(outcome->directStt.has_value(), c.carried);
    EXPECT_EQ(outcome->directIncomplete, c.carried);
    if (c.carried) EXPECT_EQ(*outcome->directStt, recording.receipt.wire());
  }
}

// A control overtaken during a wait or the direct receipt leaves the socket,
// the spool and the capture as they are, and sends no marker.
TEST_F(StopDrainTest, AnOvertakenControlEndsWithoutEffect) {
  struct Case {
    const char* name;
    bool duringReceipt;
  };
  const std::vector<Case> cases = {{"during a wait", false}, {"during the direct receipt", true}};
  retention.uploadedChunks = {{4, "digest-4"}};
  stream.supportsRelayInputEnd = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording.controlInForce = true;
    recording.direct = c.duringReceipt;
    retention.storedFrames.clear();
    // A stored frame all sent keeps the drain waiting and lets it send the
    // marker before the wait overtakes the control.
    if (!c.duringReceipt) storeFrame(true);
    recording.onWait = [&] { recording.controlInForce = false; };
    recording.onReceipt = [&] { recording.controlInForce = false; };
    EXPECT_FALSE(stop(control(true, true)).has_value());
    EXPECT_EQ(recording.socketCloses, 0);
    EXPECT_EQ(recording.captureReleases, 0);
    EXPECT_TRUE(recording.cleanedChunks.empty());
    EXPECT_TRUE(socket->sentTexts().empty());
  }
}

}  // namespace stop_drain
}  // namespace norvale
