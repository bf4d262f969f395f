#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/async/TaskScope.h"
#include "features/session/client/APIClient.h"
#include "features/session/playback/NativeBinaryResponse.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/pulse/NativeAudioPlaybackQueue.h"
#include "platform/pulse/PulseTestSinks.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/BinaryRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace playbacktest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kListenerUser = "5b0e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
constexpr const char* kToneAsset = "6a1f0c2e-8b3d-4e5f-9a6b-7c8d9e0f1a2b";
// A canonical playback target token (its second piece is 32 bytes).
const std::string kListenToken = "AQ.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr int kSampleRate = 24000;

// A WAV file with the canonical 44-byte header of `samples` of a 1 kHz sine
// of amplitude 0.5, 16-bit mono at 24 kHz.
std::string toneWAV(int samples) {
  std::string wav;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](std::uint16_t v) {
    wav += static_cast<char>(v & 0xFF);
    wav += static_cast<char>(v >> 8);
  };
  const auto data = static_cast<std::uint32_t>(2 * samples);
  wav += "RIFF";
  u32(36 + data);
  wav += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(kSampleRate);
  u32(2 * kSampleRate);
  u16(2);
  u16(16);
  wav += "data";
  u32(data);
  for (int n = 0; n < samples; ++n) {
    const double value = 0.5 * std::sin(2 * M_PI * 1000.0 * n / kSampleRate);
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767))));
  }
  return wav;
}

// Transcript audio played as the playback flows play it: the asset's PCM
// read from the service double in ranges of at most 240000 bytes through
// the session client, checked, and fed to the PulseAudio queue on the
// default sink, here a null sink whose monitor the test records.
class TranscriptPlaybackDesktopTest : public ::testing::Test {
 public:
  TranscriptPlaybackDesktopTest() {
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    binaries_ = servicedouble::installBinaryRoutes(double_.service());
    accounts_->addAccessToken("access-of-user", kListenerUser);
    client_ = std::make_shared<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kListenerUser,
                              .access = "access-of-user",
                              .refresh = "refresh-of-user",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, nullptr},
        executor_);
    runShellForTesting("pactl set-default-sink " + sink_.name());
  }
  ~TranscriptPlaybackDesktopTest() override {
    client_->close();
    client_.reset();
    loop_.drain(100);
  }

  // One range of the asset, checked as a transcript range reply.
  std::string range(std::int64_t first, std::int64_t last, std::int64_t total) {
    std::optional<std::string> body;
    std::exception_ptr failure;
    scope_.spawn([](APIClient& client, std::int64_t first, std::int64_t last, std::int64_t total,
                    std::optional<std::string>& out, std::exception_ptr& error) -> Task<void> {
      try {
        auto read = client.native().transcriptAudioRange(kToneAsset, kListenToken, first, last, {});
        const NativeBinaryResponse reply = co_await std::move(read);
        out = reply.validateTranscriptRange(first, last, total);
      } catch (...) {
        error = std::current_exception();
      }
    }(*client_, first, last, total, body, failure));
    EXPECT_TRUE(loop_.iterateUntil([&] { return body || failure; }, 10s));
    if (failure) std::rethrow_exception(failure);
    return body.value_or("");
  }

  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::BinaryStore> binaries_;
  std::shared_ptr<APIClient> client_;
  NullSink sink_{"norvale_playback_test"};
  TaskScope scope_{executor_};
};

TEST_F(TranscriptPlaybackDesktopTest, AToneReadInRangesIsHeardWholeAtTheSinkMonitor) {
  ASSERT_TRUE(sink_.loaded());
  constexpr int kSamples = 6 * kSampleRate;  // 6 s: one full range and one of 48000 bytes
  const std::string wav = toneWAV(kSamples);
  binaries_->putAudio(kToneAsset, wav);
  const auto total = static_cast<std::int64_t>(wav.size());
  EXPECT_EQ(range(0, 43, total), wav.substr(0, 44));

  MonitorRecorder recorder(sink_.monitor(), kSampleRate);
  ASSERT_TRUE(loop_.iterateUntil([&] { return recorder.count() > 2400 || recorder.failed(); }, 5s));
  NativeAudioPlaybackQueue queue(executor_);
  std::int64_t next = 44;
  std::int64_t mostPending = 0;
  int ranges = 0;
  while (next < total) {
    ASSERT_TRUE(loop_.iterateUntil([&] { return queue.pendingBuffers() < 2; }, 15s));
    const std::int64_t last = std::min(next + 240000 - 1, total - 1);
    queue.enqueue(range(next, last, total));
    ++ranges;
    mostPending = std::max(mostPending, queue.pendingBuffers());
    queue.start();
    next = last + 1;
  }
  EXPECT_EQ(ranges, 2);
  ASSERT_TRUE(loop_.iterateUntil(
      [&] {
        mostPending = std::max(mostPending, queue.pendingBuffers());
        return queue.pendingBuffers() == 0;
      },
      20s));
  EXPECT_LE(mostPending, 2);
  EXPECT_FALSE(queue.interrupted());
  // Some silence after the end.
  const std::size_t heardUpTo = recorder.count();
  loop_.iterateUntil([&] { return recorder.count() > heardUpTo + kSampleRate / 2; }, 5s);
  recorder.finish();
  ASSERT_FALSE(recorder.failed());

  const std::vector<float> heard = recorder.samples();
  std::size_t first = heard.size();
  std::size_t last = 0;
  float peak = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    peak = std::max(peak, std::fabs(heard[i]));
    if (std::fabs(heard[i]) > 0.05f) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last);
  const double seconds = static_cast<double>(last - first + 1) / kSampleRate;
  EXPECT_NEAR(seconds, 6.0, 0.05);
  // The tone kept its level and pitch: no chunk overlapped another (two
  // copies of the tone sum towards 1.0) and none was cut short or repeated.
  // The sound server's resampling may overshoot a little at a joint.
  EXPECT_GT(peak, 0.47);
  EXPECT_LT(peak, 0.6);
  int crossings = 0;
  for (std::size_t i = first + kSampleRate / 2; i + 1 < last - kSampleRate / 2; ++i)
    if ((heard[i] < 0) != (heard[i + 1] < 0)) ++crossings;
  const double middle = static_cast<double>(last - first - kSampleRate) / kSampleRate;
  EXPECT_NEAR(crossings / 2.0 / middle, 1000.0, 10.0);
}

TEST_F(TranscriptPlaybackDesktopTest, StoppingMidRangeLeavesNothingPlaying) {
  ASSERT_TRUE(sink_.loaded());
  const std::string wav = toneWAV(5 * kSampleRate);
  binaries_->putAudio(kToneAsset, wav);
  MonitorRecorder recorder(sink_.monitor(), kSampleRate);
  ASSERT_TRUE(loop_.iterateUntil([&] { return recorder.count() > 2400 || recorder.failed(); }, 5s));
  NativeAudioPlaybackQueue queue(executor_);
  queue.enqueue(range(44, 44 + 240000 - 1, static_cast<std::int64_t>(wav.size())));
  queue.start();
  queue.start();  // a second start plays once
  // About a second into the five of the range.
  const std::size_t before = recorder.count();
  loop_.iterateUntil([&] { return recorder.count() > before + kSampleRate; }, 5s);
  queue.stop();
  queue.stop();
  EXPECT_EQ(queue.pendingBuffers(), 0);
  EXPECT_THROW(queue.start(), AudioCaptureFailure);
  EXPECT_THROW(queue.enqueue(std::string(4, '\0')), AudioCaptureFailure);
  const std::size_t stoppedAt = recorder.count();
  loop_.iterateUntil([&] { return recorder.count() > stoppedAt + 2 * kSampleRate; }, 5s);
  recorder.finish();
  const std::vector<float> heard = recorder.samples();
  float during = 0;
  for (std::size_t i = before; i < stoppedAt && i < heard.size(); ++i)
    during = std::max(during, std::fabs(heard[i]));
  EXPECT_GT(during, 0.4f);  // it was playing
  // Whatever the sink still held drains within its latency; after that,
  // silence although four seconds of the range were never heard.
  float after = 0;
  for (std::size_t i = stoppedAt + kSampleRate / 2; i < heard.size(); ++i)
    after = std::max(after, std::fabs(heard[i]));
  EXPECT_LT(after, 0.01f);
  EXPECT_EQ(queue.pendingBuffers(), 0);
}

TEST_F(TranscriptPlaybackDesktopTest, MovingTheStreamInterruptsAndRefusedChunksChangeNothing) {
  ASSERT_TRUE(sink_.loaded());
  NullSink other("norvale_playback_other");
  ASSERT_TRUE(other.loaded());
  NativeAudioPlaybackQueue queue(executor_);
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  for (const Case& c : {Case{"empty", 0}, Case{"odd", 3}, Case{"over 240000", 240001}})
    EXPECT_THROW(queue.enqueue(std::string(c.bytes, '\0')), AudioCaptureFailure) << c.name;
  queue.enqueue(std::string(240000, '\0'));
  queue.enqueue(std::string(240000, '\0'));
  EXPECT_THROW(queue.enqueue(std::string(2, '\0')), AudioCaptureFailure);  // a third
  EXPECT_EQ(queue.pendingBuffers(), 2);

  // A move before start changes nothing.
  const std::string index = std::to_string(queue.streamIndexForTesting());
  runShellForTesting("pactl move-sink-input " + index + " " + other.name());
  loop_.drain(200);
  EXPECT_FALSE(queue.interrupted());
  queue.start();
  runShellForTesting("pactl move-sink-input " + index + " " + sink_.name());
  ASSERT_TRUE(loop_.iterateUntil([&] { return queue.interrupted(); }, 5s));
  EXPECT_EQ(queue.pendingBuffers(), 0);
  EXPECT_THROW(queue.start(), AudioCaptureFailure);
}

}  // namespace
}  // namespace playbacktest
}  // namespace norvale
