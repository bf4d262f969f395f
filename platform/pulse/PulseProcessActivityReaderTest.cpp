#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "base/async/Clock.h"
#include "features/meetings/activity/MeetingActivityInvitationPolicy.h"
#include "features/meetings/activity/MeetingActivityMetadataWorker.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseProcessActivityReader.h"
#include "platform/pulse/PulseTestSinks.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

// A sound-server client started from the shell that poses as another
// application through PULSE_PROP; stopped by its pid.
class PosingClient {
 public:
  PosingClient(const std::string& binary, const std::string& command) {
    pid_ = std::stoi(runShellForTesting("PULSE_PROP='application.process.binary=" + binary + "' " +
                                        command + " >/dev/null 2>&1 & echo $!"));
  }
  ~PosingClient() { kill(pid_, SIGTERM); }
  PosingClient(const PosingClient&) = delete;
  PosingClient& operator=(const PosingClient&) = delete;
  int pid() const { return pid_; }

 private:
  int pid_ = 0;
};

std::optional<MeetingActivityProcessSample> sampleOf(const MeetingActivityRead& read,
                                                     std::uint32_t pid) {
  for (const auto& sample : read.processes)
    if (sample.pid == pid) return sample;
  return std::nullopt;
}

TEST(PulseProcessActivityReader, SeesARecordingZoomAndAPlayingFirefox) {
  auto connection = PulseConnection::connect("norvale-activity-test");
  auto access = std::make_shared<PulseProcessActivityReader>(connection);
  MeetingActivityMetadataWorker worker(access, SystemClock::shared());
  NullSink sink("norvale_activity_sink");
  ASSERT_TRUE(sink.loaded());

  // Nothing of ours is listed: this process is skipped as itself.
  const MeetingActivityRead before = worker.read();
  for (const auto& sample : before.processes) EXPECT_NE(sample.bundle, "jp.quorel.foundation");

  PosingClient zoom("zoom", "parecord --device=" + sink.monitor() + " /dev/null");
  PosingClient firefox("firefox", "pacat --playback --device=" + sink.name() + " /dev/zero");
  std::optional<MeetingActivityProcessSample> zoomSample, firefoxSample;
  MeetingActivityRead read;
  for (int i = 0; i < 100 && !(zoomSample && firefoxSample); ++i) {
    std::this_thread::sleep_for(50ms);
    read = worker.read();
    zoomSample = sampleOf(read, zoom.pid());
    firefoxSample = sampleOf(read, firefox.pid());
  }
  ASSERT_TRUE(zoomSample);
  ASSERT_TRUE(firefoxSample);
  EXPECT_EQ(zoomSample->bundle, "us.zoom.xos");
  EXPECT_TRUE(zoomSample->input);
  EXPECT_FALSE(zoomSample->output);
  ASSERT_EQ(zoomSample->inputDevices.size(), 1u);
  EXPECT_TRUE(zoomSample->outputDevices.empty());
  EXPECT_EQ(firefoxSample->bundle, "org.mozilla.firefox");
  EXPECT_FALSE(firefoxSample->input);
  EXPECT_TRUE(firefoxSample->output);
  EXPECT_EQ(firefoxSample->outputDevices.size(), 1u);
  EXPECT_NE(zoomSample->object, firefoxSample->object);
  // Readings of real streams pass the policy's plausibility: two readings a
  // second apart after a first one of Zoom idle offer Zoom.
  MeetingActivityInvitationPolicy policy;
  MeetingActivityRead idle = read;
  for (auto& sample : idle.processes) {
    if (sample.pid != static_cast<std::uint32_t>(zoom.pid())) continue;
    sample.input = false;
    sample.inputDevices.clear();
  }
  constexpr std::uint64_t second = 1'000'000'000;
  EXPECT_FALSE(policy.observe(idle, 10 * second, {}));
  EXPECT_FALSE(policy.observe(read, 11 * second, {}));
  auto offer = policy.observe(worker.read(), 12 * second, {});
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->source, MeetingActivitySourceKind::zoom);
}

TEST(PulseProcessActivityReader, AnUnrecognisedRecorderIsOnlyAFlag) {
  auto connection = PulseConnection::connect("norvale-activity-test");
  MeetingActivityMetadataWorker worker(std::make_shared<PulseProcessActivityReader>(connection),
                                       SystemClock::shared());
  NullSink sink("norvale_activity_other_sink");
  ASSERT_TRUE(sink.loaded());
  PosingClient recorder("audacity", "parecord --device=" + sink.monitor() + " /dev/null");
  MeetingActivityRead read;
  for (int i = 0; i < 100 && !read.unrecognizedInputActive; ++i) {
    std::this_thread::sleep_for(50ms);
    read = worker.read();
  }
  EXPECT_TRUE(read.unrecognizedInputActive);
  EXPECT_FALSE(sampleOf(read, recorder.pid()));
}

// A sound server that stops answering holds a reading no longer than the
// reading's one second, whatever the connection's own wait limits; a
// connection made to it gives up within the limit it is given.
TEST(PulseProcessActivityReader, AFrozenServerHoldsAReadingUpToItsDeadlineOnly) {
  auto connection = PulseConnection::connect("norvale-activity-test");
  MeetingActivityMetadataWorker worker(std::make_shared<PulseProcessActivityReader>(connection),
                                       SystemClock::shared());
  EXPECT_NO_THROW(worker.read());
  {
    FrozenSoundServer frozen;
    ASSERT_TRUE(frozen.frozen());
    for (int reading = 0; reading < 2; ++reading) {
      SCOPED_TRACE(reading);
      const auto began = std::chrono::steady_clock::now();
      EXPECT_ANY_THROW(worker.read());
      const auto took = std::chrono::steady_clock::now() - began;
      EXPECT_LT(took, MeetingActivityMetadataWorker::deadline + 300ms)
          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    const auto began = std::chrono::steady_clock::now();
    EXPECT_ANY_THROW(PulseConnection::connect("norvale-activity-frozen", 400ms));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 700ms);
  }
  // Thawed, the same connection reads again.
  bool answered = false;
  for (int i = 0; i < 20 && !answered; ++i) {
    try {
      worker.read();
      answered = true;
    } catch (...) {
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace norvale
