/*
 * Drives AudioIngress with made-up device buffers and compares what reaches a real
 * CaptureRAMBuffer, the listener and the log with numbers worked out by hand. A Harness holds one
 * run: submit() hands a buffer in and runs the manual queue until idle, so its conversion is done
 * on return, while tests that need a stalled queue or a device thread call submitPCM() directly.
 * finish() then flushes what is pending and takeFrames() empties the RAM buffer. The output is 24
 * kHz mono, so a 10 ms buffer becomes 240 samples and a full frame holds 2,400 of them, or 100 ms.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/SerialQueue.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "base/log/LogCapture.h"
#include "features/recording/ingress/AudioIngress.h"
#include "features/recording/ingress/AudioIngressMemory.h"
#include "features/recording/ingress/AudioTesting.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/ingress/NativeAudioFrame.h"

namespace norvale {
namespace {

using testing::failureOf;
using testing::uuidForTesting;
using Kind = AudioCaptureFailure::Kind;
using SampleType = AudioFormat::SampleType;

// Audio starts 20 s into the clock, not at 0: some tests go back from here (by 200 ms in one), and
// the unsigned subtraction must not wrap.
constexpr std::uint64_t kStart = 20'000'000'000;
constexpr std::uint64_t kTenMS = 10'000'000;

AudioFormat format(double rate, std::uint32_t channels, SampleType type = SampleType::float32,
                   bool interleaved = true) {
  AudioFormat value;
  value.sampleRate = rate;
  value.channelCount = channels;
  value.sampleType = type;
  value.interleaved = interleaved;
  return value;
}

// A device callback's buffer list with storage of its own.
struct DeviceBuffer {
  AudioFormat format;
  std::uint32_t frames = 0;
  // One plane holding all channels when the format is interleaved, otherwise one plane per
  // channel.
  std::vector<std::vector<std::uint8_t>> planes;

  // The view borrows the planes' storage, so this object must outlive it and its planes must not
  // be resized meanwhile. Capacity equals length here; a test that wants a malformed list changes
  // the returned view and leaves the storage alone.
  AudioDeviceBuffers view() const {
    AudioDeviceBuffers buffers;
    buffers.format = format;
    buffers.frameLength = frames;
    buffers.frameCapacity = frames;
    buffers.bufferCount = static_cast<std::uint32_t>(planes.size());
    for (std::size_t i = 0; i < planes.size(); ++i)
      buffers.buffers[i] = {planes[i].data(), static_cast<std::uint32_t>(planes[i].size()),
                            format.interleaved ? format.channelCount : 1};
    return buffers;
  }
};

// Channel c carries the constant level levels[c] (or `value` for every sample).
DeviceBuffer makeBuffer(const AudioFormat& format, std::uint32_t frames,
                        const std::function<double(std::uint32_t channel)>& level) {
  DeviceBuffer buffer{format, frames, {}};
  const std::uint32_t sampleBytes = bytesPerSample(format.sampleType);
  const std::uint32_t planeCount = format.interleaved ? 1 : format.channelCount;
  const std::uint32_t perPlane = format.interleaved ? format.channelCount : 1;
  // For 480 stereo float32 frames this makes one plane of 480 * 2 * 4 = 3,840 bytes when
  // interleaved, and two planes of 1,920 bytes when not.
  buffer.planes.assign(planeCount,
                       std::vector<std::uint8_t>(std::size_t{frames} * perPlane * sampleBytes));
  for (std::uint32_t f = 0; f < frames; ++f) {
    for (std::uint32_t c = 0; c < format.channelCount; ++c) {
      const double v = level(c);
      auto& plane = buffer.planes[format.interleaved ? 0 : c];
      // Byte position of channel c in frame f. In interleaved int16 stereo, frame 3 of channel 1
      // lies at (3 * 2 + 1) * 2 = byte 14; with one plane per channel the channel has already
      // chosen the plane and only the frame counts.
      std::uint8_t* at =
          plane.data() + (std::size_t{f} * perPlane + (format.interleaved ? c : 0)) * sampleBytes;
      switch (format.sampleType) {
        case SampleType::float32: {
          const float s = static_cast<float>(v);
          // The planes are plain bytes, so samples are copied in with memcpy instead of being
          // stored through a cast pointer, which would break the aliasing rules.
          std::memcpy(at, &s, 4);
          break;
        }
        case SampleType::float64:
          std::memcpy(at, &v, 8);
          break;
        case SampleType::int16: {
          // Full scale is 32,768, so 0.5 becomes 16,384 and -0.25 becomes -8,192. Levels must stay
          // below 1.0, because 1.0 itself would give 32,768, one more than int16 can hold; the
          // int32 case has the same limit.
          const auto s = static_cast<std::int16_t>(v * 32'768);
          std::memcpy(at, &s, 2);
          break;
        }
        case SampleType::int32: {
          const auto s = static_cast<std::int32_t>(v * 2'147'483'648.0);
          std::memcpy(at, &s, 4);
          break;
        }
      }
    }
  }
  return buffer;
}

// The frame count is cut to a whole number: 44,100 Hz gives 441 frames, and 7,999 Hz gives 79,
// slightly less than 10 ms.
DeviceBuffer tenMilliseconds(const AudioFormat& format, double level = 0.25) {
  return makeBuffer(format, static_cast<std::uint32_t>(format.sampleRate / 100),
                    [level](std::uint32_t) { return level; });
}

// The index counts samples, not bytes, and must be below the frame's sampleCount(). The two bytes
// are taken as they lie, so the value is right on a little-endian host.
std::int16_t sampleAt(const NativeAudioFrame& frame, std::size_t index) {
  std::int16_t value;
  std::memcpy(&value, frame.pcm16LE().data() + index * 2, 2);
  return value;
}

struct Options {
  bool drainCallback = true;
  bool recoveryCallbacks = true;
  bool arm = true;
  std::string diagnostics;
  bool paced = false;
};

// Sets what the tests vary most; paced conversion is left off and has to be switched on in Options
// directly.
Options makeOptions(bool arm, bool recoveryCallbacks = true, std::string diagnostics = {}) {
  Options options;
  options.arm = arm;
  options.recoveryCallbacks = recoveryCallbacks;
  options.diagnostics = std::move(diagnostics);
  return options;
}

// Collects a run's failures only, as a driver that takes nothing over.
class FailureListener final : public AudioIngressListener {
 public:
  // Keeps a reference only: the vector must outlive the ingress that holds this listener.
  explicit FailureListener(std::vector<Kind>& failures) : failures_(failures) {}
  void runFailed(Kind kind) override { failures_.push_back(kind); }
  // ADD_FAILURE marks the test as failed but lets it run on, so an unexpected offer shows up
  // beside the later checks.
  void drainableInterruption(Kind) override { ADD_FAILURE() << "nothing to drain was offered"; }
  void microphoneDeviceFailed() override { ADD_FAILURE() << "no microphone recovery was offered"; }
  void systemCaptureFailed() override { ADD_FAILURE() << "no system recovery was offered"; }

 private:
  std::vector<Kind>& failures_;
};

// One ingress over a real RAM buffer, converting on a manual queue.
class Harness {
 public:
  // The driver's side: every report counted in the harness.
  class HarnessListener final : public AudioIngressListener {
   public:
    // The reports go straight into the harness's plain vectors and counters without a lock, so a
    // test with a second thread reads them after joining it.
    explicit HarnessListener(Harness& harness) : h_(harness) {}
    void runFailed(Kind kind) override { h_.failures.push_back(kind); }
    void drainableInterruption(Kind kind) override { h_.drains.push_back(kind); }
    void microphoneDeviceFailed() override { ++h_.microphoneRecoveries; }
    void systemCaptureFailed() override { ++h_.systemRecoveries; }

   private:
    Harness& h_;
  };

  // The clocks, outputs and listener handed to the ingress all point back at this object, so a
  // harness must stay where it was built for as long as the ingress may call them.
  explicit Harness(Options options = {}) {
    // The RAM buffer's run is begun before the ingress exists, under the same epoch. The lease
    // ends 60 s after leaseNow; a test passes exactly that time to make it expire.
    buffer.begin(epoch, leaseNow + 60'000'000'000, leaseNow);
    AudioIngress::Configuration configuration{
        .epoch = epoch,
        .buffer = buffer,
        .queue = queue,
        .leaseNowNS = [this] { return leaseNow; },
        .hostNowNS = [this] { return hostNow; },
        .receiptNowNS = [this] { return receiptNow; },
        .diagnosticEnvironment =
            [diagnostics = options.diagnostics](std::string_view) -> std::optional<std::string> {
          // An empty option stands for an unset variable. Otherwise each name the ingress asks for
          // gets the same value.
          if (diagnostics.empty()) return std::nullopt;
          return diagnostics;
        },
        .timingOutput =
            [this](const std::vector<AudioTimingRecord>& records) {
              // Calls are counted apart from records, so that writing the diagnostics twice cannot
              // hide behind the record count.
              ++timingCalls;
              timing.insert(timing.end(), records.begin(), records.end());
            },
        .stageOutput = [this](const AudioInputStageRecord& record) { stages.push_back(record); },
        .listener = std::make_shared<HarnessListener>(*this),
        .drainsInterruptions = options.drainCallback,
        .recoversMicrophone = options.recoveryCallbacks,
        .recoversSystemCapture = options.recoveryCallbacks,
    };
    configuration.pacedConversion = options.paced;
    ingress = AudioIngress::create(std::move(configuration));
    // Arming decides how a later interruption is reported: an armed run offers the queued frames
    // for draining through drainableInterruption(), an unarmed one ends with runFailed().
    if (options.arm) {
      EXPECT_TRUE(ingress->armForwardGapDrain());
    }
  }

  void submit(AudioSource source, const DeviceBuffer& pcm, std::uint64_t start,
              bool fallback = false, std::optional<double> residual = std::nullopt,
              std::optional<crypto::UUID> systemRevision = std::nullopt) {
    ingress->submitPCM(pcm.view(), source, start, fallback, residual, systemRevision);
    // Converts at once on the calling thread, so the caller can check frames and reports right
    // after the submit and no backlog builds up between buffers.
    queue.runUntilIdle();
  }

  // `count` contiguous buffers from `start`; returns where the next would start.
  std::uint64_t feed(AudioSource source, const DeviceBuffer& pcm, std::uint64_t start, int count) {
    // The length of one buffer in ns: 480 frames at 48,000 Hz give 10,000,000. Twenty buffers from
    // kStart therefore return kStart + 200 ms, the start at which the next buffer continues
    // without a gap.
    const auto step = static_cast<std::uint64_t>(pcm.frames / pcm.format.sampleRate * 1e9);
    for (int i = 0; i < count; ++i, start += step) submit(source, pcm, start);
    return start;
  }

  // Drives the finish task on the manual queue until it is done; only then have the last partial
  // frames reached the RAM buffer.
  void finish() { runTaskForTesting(queue, ingress->beginFinish()); }

  // Every frame the RAM buffer holds, oldest first, acknowledged.
  std::vector<NativeAudioFrame> takeFrames() {
    std::vector<NativeAudioFrame> frames;
    while (true) {
      // Peeking does not take a frame out, so the loop comes to its empty batch only because each
      // frame is acknowledged below. A later call then returns just the frames added since.
      auto batch = buffer.peekBatch(epoch, leaseNow, 200, 0);
      if (batch.empty()) return frames;
      for (const auto& frame : batch) {
        buffer.acknowledge(frame.id(), epoch, leaseNow);
        frames.push_back(frame);
      }
    }
  }

  ManualExecutor queue;
  CaptureRAMBuffer buffer{12'582'912};
  // The three clocks stand still unless a test moves them, and start at different values, so that
  // a time read from the wrong one shows. receiptNow is the value expected back as a receipt or as
  // receivedAt().
  std::uint64_t leaseNow = 1'000'000'000;
  std::uint64_t hostNow = 90'000'000'000;
  std::uint64_t receiptNow = 555;
  crypto::UUID epoch = uuidForTesting(1);
  std::vector<Kind> failures;
  std::vector<Kind> drains;
  int microphoneRecoveries = 0;
  int systemRecoveries = 0;
  int timingCalls = 0;
  std::vector<AudioTimingRecord> timing;
  std::vector<AudioInputStageRecord> stages;
  // Declared last, so the harness lets go of the ingress before the queue, the buffer and the
  // counters it refers to are destroyed.
  std::shared_ptr<AudioIngress> ingress;
};

// Keeps the order of the frames, which the numbering check below depends on when several sources
// share one buffer.
std::vector<NativeAudioFrame> ofSource(const std::vector<NativeAudioFrame>& frames,
                                       AudioSource source) {
  std::vector<NativeAudioFrame> selected;
  for (const auto& frame : frames)
    if (frame.source() == source) selected.push_back(frame);
  return selected;
}

std::uint64_t totalSamples(const std::vector<NativeAudioFrame>& frames) {
  std::uint64_t total = 0;
  for (const auto& frame : frames) total += frame.sampleCount();
  return total;
}

// One segment, numbered without holes or repeats from 0, each frame stamped
// from its sample number.
void expectOneContiguousSegment(const std::vector<NativeAudioFrame>& frames, std::uint64_t origin) {
  // An ASSERT in a helper returns from the helper only; the calling test is marked as failed and
  // goes on.
  ASSERT_FALSE(frames.empty());
  std::uint64_t next = 0;
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.segmentID(), frames.front().segmentID());
    EXPECT_EQ(frame.epoch(), uuidForTesting(1));
    EXPECT_EQ(frame.sourceFirstSample(), next);
    // Multiplies before dividing, so the rounding does not add up from frame to frame: sample
    // 2,400 is stamped origin + 100,000,000 ns and sample 1 origin + 41,666 ns, with the fraction
    // cut off.
    EXPECT_EQ(frame.monoStartNS(), origin + next * 1'000'000'000 / 24'000);
    next += frame.sampleCount();
  }
}

TEST(AudioIngress, ConvertsEachDeviceFormatIntoNumberedMonoFrames) {
  struct Case {
    const char* name;
    AudioFormat format;
    AudioSource source;
    std::vector<double> levels;  // per channel
    double mono;                 // expected mono level
  };
  // The mono level is the mean of the channels: 0.5 and 0.25 give 0.375, and 0.5 and -0.25 give
  // 0.125. The rates lie below and above 24 kHz, so both directions of resampling are covered.
  const std::vector<Case> cases = {
      {"float32 48 kHz stereo", format(48'000, 2), AudioSource::system, {0.5, 0.25}, 0.375},
      {"float32 44.1 kHz mono", format(44'100, 1), AudioSource::microphone, {0.5}, 0.5},
      {"int16 48 kHz stereo",
       format(48'000, 2, SampleType::int16),
       AudioSource::microphone,
       {0.5, -0.25},
       0.125},
      {"float32 48 kHz stereo, one buffer per channel",
       format(48'000, 2, SampleType::float32, false),
       AudioSource::system,
       {0.25, 0.25},
       0.25},
      {"int32 16 kHz mono",
       format(16'000, 1, SampleType::int32),
       AudioSource::microphone,
       {-0.5},
       -0.5},
      {"float64 96 kHz stereo",
       format(96'000, 2, SampleType::float64),
       AudioSource::system,
       {0.1, 0.3},
       0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness;
    const auto pcm = makeBuffer(c.format, static_cast<std::uint32_t>(c.format.sampleRate / 100),
                                [&](std::uint32_t channel) { return c.levels[channel]; });
    harness.feed(c.source, pcm, kStart, 100);  // 1 s
    harness.finish();
    EXPECT_TRUE(harness.failures.empty());
    const auto frames = harness.takeFrames();
    // 100 buffers of 10 ms are 1 s, or 24,000 samples at 24 kHz, which fill ten frames of 2,400
    // with nothing left over.
    EXPECT_EQ(frames.size(), 10u);
    EXPECT_EQ(totalSamples(frames), 24'000u);
    expectOneContiguousSegment(frames, kStart);
    for (const auto& frame : frames) {
      EXPECT_EQ(frame.source(), c.source);
      EXPECT_FALSE(frame.isInputGap());
    }
    // Sample 1,200 of the sixth frame lies in the middle of the run, away from both ends of the
    // filter. A level of 0.375 should read 12,288, give or take 40 for rounding and ripple.
    EXPECT_NEAR(sampleAt(frames[5], 1'200), c.mono * 32'768, 40);
  }
}

TEST(AudioIngress, KeepsInterleavedSourcesApartAndLosesNothing) {
  Harness harness;
  const auto microphone = tenMilliseconds(format(48'000, 2), 0.5);
  const auto system = tenMilliseconds(format(44'100, 1), -0.5);
  std::vector<NativeAudioFrame> frames;
  for (int i = 0; i < 150; ++i) {
    harness.submit(AudioSource::microphone, microphone, kStart + i * kTenMS);
    // The system audio starts 5 ms after the microphone's and uses another rate and the opposite
    // sign, so a mix-up of the sources would show in time, count or level.
    harness.submit(AudioSource::system, system, kStart + 5'000'000 + i * kTenMS);
    // The coordinator drains while capture goes on.
    if (i == 70) frames = harness.takeFrames();
  }
  EXPECT_FALSE(frames.empty());
  harness.finish();
  EXPECT_TRUE(harness.failures.empty());
  // Appended behind the frames drained halfway, so each source is still in order and the
  // contiguity check spans the drain.
  for (auto& frame : harness.takeFrames()) frames.push_back(frame);
  const auto mic = ofSource(frames, AudioSource::microphone);
  const auto sys = ofSource(frames, AudioSource::system);
  // 150 buffers of 10 ms are 1.5 s, or 36,000 samples for each source.
  EXPECT_EQ(totalSamples(mic), 36'000u);
  EXPECT_EQ(totalSamples(sys), 36'000u);
  expectOneContiguousSegment(mic, kStart);
  expectOneContiguousSegment(sys, kStart + 5'000'000);
  EXPECT_NE(mic.front().segmentID(), sys.front().segmentID());
  std::set<std::string> ids;
  for (const auto& frame : frames) ids.insert(frame.id().lowercaseString());
  EXPECT_EQ(ids.size(), frames.size()) << "no frame is duplicated";
  EXPECT_NEAR(sampleAt(mic[3], 100), 16'384, 40);
  EXPECT_NEAR(sampleAt(sys[3], 100), -16'384, 40);
}

TEST(AudioIngress, ChecksEveryDeviceBufferBeforeCopyingIt) {
  struct Case {
    const char* name;
    AudioSource source;
    std::function<DeviceBuffer()> make;
    // Changes the view after it was made, so the list claims something its storage does not hold;
    // empty for cases whose shape alone decides.
    std::function<void(AudioDeviceBuffers&)> damage;
    bool accepted;
  };
  const auto mono48 = format(48'000, 1);
  // The cases sit on both sides of each limit. 24,000 frames at 48 kHz last exactly 0.5 s and
  // pass, one more is refused. For the system source, 16,384 stereo float32 frames are 16,384 * 2
  // * 4 = 131,072 bytes and pass. The microphone may send more: 38,400 frames * 8 channels * 4 =
  // 1,228,800 bytes, which last 0.4 s at 96 kHz.
  const std::vector<Case> cases = {
      {"0.5 s microphone buffer",
       AudioSource::microphone,
       [&] { return makeBuffer(mono48, 24'000, [](auto) { return 0.1; }); },
       {},
       true},
      {"0.5 s plus one frame",
       AudioSource::microphone,
       [&] { return makeBuffer(mono48, 24'001, [](auto) { return 0.1; }); },
       {},
       false},
      {"9 channels",
       AudioSource::system,
       [] { return tenMilliseconds(format(48'000, 9)); },
       {},
       false},
      {"7,999 Hz",
       AudioSource::microphone,
       [] { return tenMilliseconds(format(7'999, 1)); },
       {},
       false},
      {"system callback of 131,072 bytes",
       AudioSource::system,
       [] { return makeBuffer(format(48'000, 2), 16'384, [](auto) { return 0.1; }); },
       {},
       true},
      {"system callback over 131,072 bytes",
       AudioSource::system,
       [] { return makeBuffer(format(48'000, 2), 16'385, [](auto) { return 0.1; }); },
       {},
       false},
      {"microphone callback of 1,228,800 bytes",
       AudioSource::microphone,
       [] { return makeBuffer(format(96'000, 8), 38'400, [](auto) { return 0.1; }); },
       {},
       true},
      {"no frames", AudioSource::microphone, [] { return tenMilliseconds(format(48'000, 1)); },
       [](AudioDeviceBuffers& b) { b.frameLength = 0; }, false},
      {"capacity below length", AudioSource::microphone,
       [] { return tenMilliseconds(format(48'000, 1)); },
       [](AudioDeviceBuffers& b) { b.frameCapacity = b.frameLength - 1; }, false},
      {"short data", AudioSource::system, [] { return tenMilliseconds(format(48'000, 2)); },
       [](AudioDeviceBuffers& b) { b.buffers[0].byteSize -= 8; }, false},
      {"null data", AudioSource::system, [] { return tenMilliseconds(format(48'000, 2)); },
       [](AudioDeviceBuffers& b) { b.buffers[0].data = nullptr; }, false},
      {"two buffers for interleaved audio", AudioSource::system,
       [] { return tenMilliseconds(format(48'000, 2)); },
       [](AudioDeviceBuffers& b) {
         b.bufferCount = 2;
         b.buffers[1] = b.buffers[0];
       },
       false},
      {"buffer claims the wrong channel count", AudioSource::system,
       [] { return tenMilliseconds(format(48'000, 2)); },
       [](AudioDeviceBuffers& b) { b.buffers[0].channelCount = 1; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Not armed, so a refused buffer ends the run as a failure.
    Harness harness(makeOptions(false));
    const auto pcm = c.make();
    auto view = pcm.view();
    if (c.damage) c.damage(view);
    log::LogCaptureForTesting log;
    // Bypasses submit(), which would build a fresh view and lose the damage.
    harness.ingress->submitPCM(view, c.source, kStart, false, std::nullopt, std::nullopt);
    harness.queue.runUntilIdle();
    const auto refusals = log.matching("ingress: refused a ");
    if (c.accepted) {
      EXPECT_TRUE(harness.failures.empty());
      EXPECT_TRUE(refusals.empty());
      // A 10 ms buffer is far too short for a full frame, so the finish is needed before any frame
      // can be seen.
      harness.finish();
      EXPECT_GT(harness.takeFrames().size(), 0u);
    } else {
      EXPECT_EQ(harness.failures, std::vector<Kind>{Kind::invalidPCM});
      // The RAM buffer has to carry the same reason as the listener: check() throws it to whoever
      // uses the buffer next.
      EXPECT_EQ(failureOf([&] { harness.buffer.check(harness.epoch, harness.leaseNow); }),
                Kind::invalidPCM);
      // Which check refused what shape: the log of a lost start says why.
      ASSERT_EQ(refusals.size(), 1u);
      EXPECT_EQ(refusals[0].domain, "recording");
      // The message repeats the view as submitted, damage included: the case with too small a
      // capacity must say "480 frames of capacity 479".
      EXPECT_NE(refusals[0].message.find(std::to_string(view.frameLength) + " frames of capacity " +
                                         std::to_string(view.frameCapacity)),
                std::string::npos)
          << refusals[0].message;
    }
  }
}

// A device thread that ends the run only records the failure: it stops the
// intake at once, and the conversion queue then stops the RAM buffer (freeing
// its frames), ends the finish and reports.
TEST(AudioIngress, ADeviceThreadThatEndsTheRunLeavesTheTearDownToTheQueue) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> fail;
    Kind failure;
  };
  const auto mono = format(48'000, 1);
  const std::vector<Case> cases = {
      {"an unusable buffer",
       [&](Harness& harness) {
         const auto pcm = tenMilliseconds(format(7'999, 1));
         harness.ingress->submitPCM(pcm.view(), AudioSource::microphone, kStart, false,
                                    std::nullopt, std::nullopt);
       },
       Kind::invalidPCM},
      {"a device fault",
       [](Harness& harness) {
         harness.ingress->failInput(Kind::deviceUnavailable, AudioSource::microphone, std::nullopt,
                                    FailureAdmission::always, std::nullopt);
       },
       Kind::deviceUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness(makeOptions(false));
    // The 20 buffers begin 200 ms before kStart, so the buffer submitted at kStart follows them
    // directly and only its format is at fault.
    harness.feed(AudioSource::microphone, tenMilliseconds(mono), kStart - 20 * kTenMS, 20);
    const auto queued = harness.buffer.queuedCount();
    ASSERT_GT(queued, 0);
    bool finished = false;
    // A coroutine lambda without captures: captures would live in the lambda object and not in the
    // coroutine, so the ingress is passed by value and kept alive by the coroutine's own copy.
    // `done` is a reference, hence `finished` is declared before the scope that runs the task.
    auto finish = [](std::shared_ptr<AudioIngress> ingress, bool& done) -> Task<void> {
      co_await ingress->beginFinish();
      done = true;
    };
    TaskScope scope(harness.queue);

    c.fail(harness);
    // Between the fault and the next run of the queue, the intake is already closed, while the
    // queued frames, the RAM buffer's state and the listener are still untouched.
    EXPECT_FALSE(harness.ingress->isActive());
    EXPECT_EQ(harness.buffer.queuedCount(), queued) << "nothing freed on the device thread";
    EXPECT_NO_THROW(harness.buffer.check(harness.epoch, harness.leaseNow));
    EXPECT_TRUE(harness.failures.empty());

    // The finish is asked for after the fault but before the queue has handled it; one pass of the
    // queue must do the tear-down and also complete this waiter.
    scope.spawn(finish(harness.ingress, finished));
    harness.queue.runUntilIdle();
    EXPECT_TRUE(finished);
    EXPECT_EQ(harness.failures, std::vector<Kind>{c.failure});
    EXPECT_EQ(harness.buffer.queuedCount(), 0);
    EXPECT_EQ(failureOf([&] { harness.buffer.check(harness.epoch, harness.leaseNow); }), c.failure);
  }
}

TEST(AudioIngress, IgnoresACallbackWithoutBuffers) {
  Harness harness;
  // A list with no buffers at all is passed over. That differs from a buffer with no frames, which
  // is refused as invalidPCM and ends the run.
  AudioDeviceBuffers empty;
  empty.format = format(48'000, 2);
  harness.ingress->submitPCM(empty, AudioSource::system, kStart, false, std::nullopt, std::nullopt);
  harness.queue.runUntilIdle();
  harness.feed(AudioSource::system, tenMilliseconds(format(48'000, 2)), kStart, 10);
  harness.finish();
  EXPECT_TRUE(harness.failures.empty());
  EXPECT_TRUE(harness.drains.empty());
  // Only the ten real buffers count: 100 ms, or 2,400 samples.
  EXPECT_EQ(totalSamples(harness.takeFrames()), 2'400u);
}

TEST(AudioIngress, DecidesEachTimestampDiscontinuity) {
  enum class Outcome { continuous, repaired, drained, failed };
  struct Case {
    const char* name;
    AudioSource source;
    std::int64_t offset;  // start of the 21st buffer minus where it was expected
    bool arm;
    bool fallback;
    // How far the device's sample position says the stream moved on, in ns; a microphone gap is
    // repaired only when it agrees with the timestamps.
    std::optional<double> residual;
    Outcome outcome;
    std::optional<Kind> failure;
    AudioForwardGapWitness::Clock clock = AudioForwardGapWitness::Clock::hostPTS;
  };
  using Clock = AudioForwardGapWitness::Clock;
  // A shift of exactly 10,000,000 ns either way is tolerated, one ns more is a gap or an overlap.
  // A gap of 200 ms is filled with silence, one of 500,000,001 ns is not. The microphone also
  // needs a sample position that confirms the gap (200,000,010 ns against 200,000,000 passes), and
  // with a fallback timestamp even an exact match does not help.
  const std::vector<Case> cases = {
      {"exactly 10 ms late",
       AudioSource::system,
       10'000'000,
       true,
       false,
       {},
       Outcome::continuous,
       {}},
      {"exactly 10 ms early",
       AudioSource::system,
       -10'000'000,
       true,
       false,
       {},
       Outcome::continuous,
       {}},
      {"system gap of 200 ms",
       AudioSource::system,
       200'000'000,
       true,
       false,
       {},
       Outcome::repaired,
       {}},
      {"microphone gap confirmed by the sample position",
       AudioSource::microphone,
       200'000'000,
       true,
       false,
       200'000'010.0,
       Outcome::repaired,
       {}},
      {"microphone gap without a sample position",
       AudioSource::microphone,
       200'000'000,
       true,
       false,
       {},
       Outcome::drained,
       Kind::timestampForwardGap,
       Clock::hostPTS},
      {"gap with a fallback timestamp", AudioSource::microphone, 200'000'000, true, true,
       200'000'000.0, Outcome::drained, Kind::timestampForwardGap, Clock::callbackFallback},
      {"gap over 0.5 s",
       AudioSource::system,
       500'000'001,
       true,
       false,
       {},
       Outcome::drained,
       Kind::timestampForwardGap,
       Clock::hostPTS},
      {"gap before the run is armed",
       AudioSource::system,
       10'000'001,
       false,
       false,
       {},
       Outcome::failed,
       Kind::timestampForwardGap},
      {"overlap",
       AudioSource::system,
       -10'000'001,
       true,
       false,
       {},
       Outcome::drained,
       Kind::timestampOverlap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No recovery is offered, so an interruption that cannot be repaired must come out as a drain
    // or a failure.
    Harness harness(makeOptions(c.arm, false));
    const auto pcm = tenMilliseconds(format(48'000, 2));
    const std::uint64_t expected = harness.feed(c.source, pcm, kStart, 20);
    // The offset can be negative, so the sum is made in signed numbers and converted back.
    const std::uint64_t late =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(expected) + c.offset);
    harness.submit(c.source, pcm, late, c.fallback, c.residual);
    if (c.outcome == Outcome::continuous || c.outcome == Outcome::repaired) {
      // Nine more buffers follow at the shifted time, which makes 30 in all, or 300 ms of real
      // audio. They must not be taken for a second discontinuity.
      harness.feed(c.source, pcm, late + kTenMS, 9);
      harness.finish();
      EXPECT_TRUE(harness.failures.empty());
      EXPECT_TRUE(harness.drains.empty());
      const auto frames = harness.takeFrames();
      expectOneContiguousSegment(frames, kStart);
      std::uint64_t silent = 0;
      for (const auto& frame : frames)
        if (frame.isInputGap()) silent += frame.sampleCount();
      if (c.outcome == Outcome::repaired) {
        EXPECT_EQ(silent, 4'800u);
        // The sample clock stays in step with the device's timestamps.
        EXPECT_EQ(totalSamples(frames), 24'000u * 3 / 10 + 4'800u);
      } else {
        EXPECT_EQ(silent, 0u);
        // A tolerated shift adds and removes nothing: the frames stay stamped from the sample
        // number, although the device's clock moved by 10 ms.
        EXPECT_EQ(totalSamples(frames), 24'000u * 3 / 10);
      }
      continue;
    }
    if (c.outcome == Outcome::drained) {
      EXPECT_EQ(harness.drains, std::vector<Kind>{*c.failure});
      EXPECT_TRUE(harness.failures.empty());
      EXPECT_EQ(harness.ingress->recordedDrainableInterruption(), c.failure);
      // The frames queued before the interruption stay drainable.
      EXPECT_GT(totalSamples(harness.takeFrames()), 0u);
      if (*c.failure == Kind::timestampForwardGap) {
        const auto witness = harness.ingress->recordedForwardGapWitness();
        ASSERT_TRUE(witness);
        EXPECT_EQ(witness->clock, c.clock);
        EXPECT_EQ(witness->source, c.source);
        // The witness gives the size of the gap itself, not its end: 200,000,000 ns become 200.0
        // ms. An overlap leaves no such witness to check.
        EXPECT_DOUBLE_EQ(witness->deltaMilliseconds, static_cast<double>(c.offset) / 1e6);
        EXPECT_FALSE(witness->isLowerBound);
      }
    } else {
      EXPECT_EQ(harness.failures, std::vector<Kind>{*c.failure});
      EXPECT_EQ(failureOf([&] { harness.buffer.check(harness.epoch, harness.leaseNow); }),
                *c.failure);
    }
    // The run is over: later audio changes nothing.
    harness.feed(c.source, pcm, late + kTenMS, 5);
    // Exactly one report in total, whichever way the run ended.
    EXPECT_EQ(harness.failures.size() + harness.drains.size(), 1u);
  }
}

// A repaired gap becomes as many samples of silence as it lasts at 24 kHz,
// rounded to the nearest sample (one sample lasts 41,666.67 ns).
TEST(AudioIngress, FillsARepairedGapWithItsDurationRoundedToTheNearestSample) {
  struct Case {
    std::uint64_t gapNS;
    std::uint64_t silence;
  };
  // The expected count is gap * 24,000 / 1,000,000,000, rounded. The pair 20,020,833 and
  // 20,020,834 lies one ns apart around the half and gives 480 and 481.
  const Case cases[] = {
      {20'000'000, 480},  // exactly 480 samples
      {20'010'000, 480},  // 480.24
      {20'020'833, 480},  // 480.49999
      {20'020'834, 481},  // 480.50002
      {20'041'666, 481},  // 480.99998
      {20'041'667, 481},  // 481.00001
      {20'062'500, 482},  // 481.5 exactly: a half rounds up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gapNS);
    Harness harness;
    const auto pcm = tenMilliseconds(format(48'000, 2));
    const std::uint64_t expected = harness.feed(AudioSource::system, pcm, kStart, 5);
    // The second stretch starts late by the gap and stays late, so one gap is filled and the four
    // buffers after it are continuous again.
    harness.feed(AudioSource::system, pcm, expected + c.gapNS, 5);
    harness.finish();
    EXPECT_TRUE(harness.failures.empty());
    EXPECT_TRUE(harness.drains.empty());
    std::uint64_t silent = 0;
    for (const auto& frame : harness.takeFrames())
      if (frame.isInputGap()) silent += frame.sampleCount();
    EXPECT_EQ(silent, c.silence);
  }
}

TEST(AudioIngress, CapsTheWitnessOfAVeryLongGap) {
  Harness harness;
  const auto pcm = tenMilliseconds(format(48'000, 1));
  const auto next = harness.feed(AudioSource::microphone, pcm, kStart, 3);
  // A 90 s jump is recorded as 60,000 ms and marked as a lower bound, so a reader of the witness
  // knows that the real gap may have been longer.
  harness.submit(AudioSource::microphone, pcm, next + 90'000'000'000);
  const auto witness = harness.ingress->recordedForwardGapWitness();
  ASSERT_TRUE(witness);
  EXPECT_EQ(witness->deltaMilliseconds, 60'000.0);
  EXPECT_TRUE(witness->isLowerBound);
}

TEST(AudioIngress, EndsTheRunOnAFormatChange) {
  for (bool armed : {true, false}) {
    SCOPED_TRACE(armed ? "armed" : "not armed");
    Harness harness(makeOptions(armed));
    const auto next =
        harness.feed(AudioSource::microphone, tenMilliseconds(format(48'000, 2)), kStart, 30);
    // The new format starts exactly where the next buffer was due, so the timestamps cannot be
    // what ends the run.
    harness.submit(AudioSource::microphone, tenMilliseconds(format(44'100, 1)), next);
    if (armed) {
      EXPECT_EQ(harness.drains, std::vector<Kind>{Kind::inputFormatChanged});
      // Only the armed run keeps its 300 ms drainable; the unarmed one reports a plain failure
      // instead.
      EXPECT_GT(totalSamples(harness.takeFrames()), 0u);
    } else {
      EXPECT_EQ(harness.failures, std::vector<Kind>{Kind::inputFormatChanged});
    }
  }
}

TEST(AudioIngress, ConfinesAnUnusableSystemBufferToItsSourceWhileTheMicrophoneIsHealthy) {
  Harness harness;
  const auto pcm = tenMilliseconds(format(48'000, 2));
  auto poisoned = pcm;
  const float nan = std::nanf("");
  // Byte 40 is the first channel of frame 5, at 8 bytes a frame. The list's shape stays valid, so
  // the buffer passes the intake checks and the NaN is found only during conversion.
  std::memcpy(poisoned.planes[0].data() + 40, &nan, 4);

  std::uint64_t t = kStart;
  for (int i = 0; i < 30; ++i, t += kTenMS) {
    harness.submit(AudioSource::microphone, pcm, t);
    harness.submit(AudioSource::system, pcm, t);
  }
  // Empties the RAM buffer before the fault, so that whatever turns up later was delivered after
  // it.
  const auto before = harness.takeFrames();
  EXPECT_GT(totalSamples(ofSource(before, AudioSource::system)), 0u);
  const auto microphoneBefore = totalSamples(ofSource(before, AudioSource::microphone));
  harness.submit(AudioSource::system, poisoned, t);
  EXPECT_EQ(harness.systemRecoveries, 1);
  EXPECT_TRUE(harness.ingress->systemCaptureInterrupted());
  for (int i = 0; i < 10; ++i, t += kTenMS) {
    harness.submit(AudioSource::microphone, pcm, t);
    harness.submit(AudioSource::system, pcm, t);  // dropped while the tap recovers
  }
  harness.finish();
  EXPECT_TRUE(harness.failures.empty());
  EXPECT_TRUE(harness.drains.empty());
  const auto frames = harness.takeFrames();
  // The system audio still in conversion at the fault is not delivered either, and the ten later
  // buffers are dropped because no recovery was begun.
  EXPECT_EQ(totalSamples(ofSource(frames, AudioSource::system)), 0u);
  // The microphone lost nothing: everything but what was drained above.
  EXPECT_EQ(totalSamples(ofSource(frames, AudioSource::microphone)) + microphoneBefore, 9'600u);

  // The same buffer from the microphone ends the run.
  Harness microphoneRun;
  microphoneRun.feed(AudioSource::microphone, pcm, kStart, 10);
  log::LogCaptureForTesting log;
  microphoneRun.submit(AudioSource::microphone, poisoned, kStart + 10 * kTenMS);
  // The run is armed and recoveries are offered, yet a bad microphone buffer is reported as a
  // plain failure.
  EXPECT_EQ(microphoneRun.failures, std::vector<Kind>{Kind::invalidPCM});
  EXPECT_EQ(log.matching("ingress: converting a microphone buffer (480 frames, 48000 Hz, 2 "
                         "channels) failed: invalidPCM")
                .size(),
            1u);
}

TEST(AudioIngress, ReportsOnlyTheFirstEndOfARun) {
  Harness harness;
  // Four ends follow one another before the queue runs. The first one's reason must survive in the
  // listener's report and in the RAM buffer, and invalidate() must not wipe it out.
  harness.ingress->failInput(Kind::leaseExpired, AudioSource::microphone, std::nullopt,
                             FailureAdmission::always, std::nullopt);
  harness.ingress->fail(Kind::ramLimit, FailureAdmission::always, std::nullopt,
                        FaultRecovery::byKind);
  harness.ingress->failSystemCapture(Kind::systemCaptureFailed, std::nullopt);
  harness.ingress->invalidate();
  harness.queue.runUntilIdle();
  EXPECT_EQ(harness.failures, std::vector<Kind>{Kind::leaseExpired});
  EXPECT_TRUE(harness.drains.empty());
  EXPECT_EQ(failureOf([&] { harness.buffer.check(harness.epoch, harness.leaseNow); }),
            Kind::leaseExpired);
  EXPECT_FALSE(harness.ingress->isActive());
}

TEST(AudioIngress, RoutesMicrophoneDeviceFaultsByWhetherTheRunIsArmed) {
  const auto pcm = tenMilliseconds(format(48'000, 1));
  {
    Harness harness(makeOptions(false));
    // Before arming, a changed device is not worth a recovery: the start itself fails, reported
    // once the queue has run.
    harness.ingress->failInput(Kind::deviceChanged, AudioSource::microphone, std::nullopt,
                               FailureAdmission::always, std::nullopt);
    harness.queue.runUntilIdle();
    EXPECT_EQ(harness.failures, std::vector<Kind>{Kind::deviceChanged});
    EXPECT_EQ(harness.microphoneRecoveries, 0);
  }
  Harness harness;
  harness.feed(AudioSource::microphone, pcm, kStart, 10);
  harness.ingress->failInput(Kind::deviceChanged, AudioSource::microphone, std::nullopt,
                             FailureAdmission::always, std::nullopt);
  // A second fault while the recovery is under way must not start another one. The recovery
  // callback comes on the calling thread, so the count is checked without running the queue.
  harness.ingress->failInput(Kind::deviceUnavailable, AudioSource::microphone, std::nullopt,
                             FailureAdmission::always, std::nullopt);
  EXPECT_EQ(harness.microphoneRecoveries, 1);
  EXPECT_TRUE(harness.failures.empty());
  harness.feed(AudioSource::microphone, pcm, kStart + 10 * kTenMS, 10);  // dropped
  harness.feed(AudioSource::system, pcm, kStart, 10);                    // the run goes on
  harness.finish();
  const auto frames = harness.takeFrames();
  // The 100 ms accepted before the fault come out complete, 2,400 samples, including the part
  // still in the converter; the later ten buffers add nothing.
  EXPECT_EQ(totalSamples(ofSource(frames, AudioSource::microphone)), 2'400u);
  EXPECT_EQ(totalSamples(ofSource(frames, AudioSource::system)), 2'400u);
}

TEST(AudioIngress, IsolatesATapFaultOnlyWhileTheMicrophoneCanCarryTheRun) {
  {
    // No handoff is under way, so the tap's fault is confined to the tap and the microphone
    // carries on alone.
    Harness harness;
    harness.ingress->failSystemCapture(Kind::systemCaptureFailed, std::nullopt);
    EXPECT_EQ(harness.systemRecoveries, 1);
    EXPECT_TRUE(harness.failures.empty() && harness.drains.empty());
    harness.ingress->failSystemCapture(Kind::systemCaptureFailed, std::nullopt);
    EXPECT_EQ(harness.systemRecoveries, 1) << "the recovery already runs";
  }
  {
    Harness harness;
    // While the microphone changes its route it cannot be relied on to carry the run, so the tap's
    // fault interrupts everything and the queued audio is offered for draining.
    harness.ingress->beginMicrophoneHandoff();
    harness.ingress->failSystemCapture(Kind::systemCaptureFailed, std::nullopt);
    harness.queue.runUntilIdle();
    EXPECT_EQ(harness.systemRecoveries, 0);
    EXPECT_EQ(harness.drains, std::vector<Kind>{Kind::systemCaptureFailed});
  }
  {
    Harness harness;
    const auto revision = harness.ingress->beginMicrophoneHandoff();
    // Closing the handoff as rejected leaves the run without a usable microphone, which counts the
    // same as a handoff in progress.
    harness.ingress->finishMicrophoneHandoff(revision, false);
    harness.ingress->failSystemCapture(Kind::systemCaptureFailed, std::nullopt);
    harness.queue.runUntilIdle();
    EXPECT_EQ(harness.systemRecoveries, 0) << "the microphone's route was rejected";
    EXPECT_EQ(harness.drains, std::vector<Kind>{Kind::systemCaptureFailed});
  }
  {
    Harness harness;
    // A revision that is not the current route's marks a late report from a tap already replaced.
    harness.ingress->failSystemCapture(Kind::systemCaptureFailed, uuidForTesting(99));
    EXPECT_EQ(harness.systemRecoveries, 0);
    EXPECT_TRUE(harness.failures.empty() && harness.drains.empty()) << "a stale tap is ignored";
    EXPECT_TRUE(harness.ingress->isActive());
  }
}

// Tap faults on a device thread race the driver's tap recoveries: whatever
// the interleaving, a fault stays confined to the tap or is ignored, and the
// run goes on.
TEST(AudioIngress, TapFaultsRacingTapRecoveriesNeverEndTheRun) {
  Harness harness;
  // Relaxed: the two threads meet only inside the ingress.
  std::atomic<bool> stop{false};
  // The loop below is bounded by faults raised, not by recoveries begun, so it cannot end before
  // the device thread has really taken part.
  std::atomic<int> faults{0};
  std::thread device([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      harness.ingress->failSystemCapture(Kind::systemCaptureFailed, std::nullopt);
      faults.fetch_add(1, std::memory_order_relaxed);
    }
  });
  while (faults.load(std::memory_order_relaxed) < 2'000) harness.ingress->beginSystemRecovery();
  stop.store(true, std::memory_order_relaxed);
  // Joined before the checks: the harness's counters are plain values and the device thread may
  // have written them.
  device.join();
  harness.queue.runUntilIdle();
  EXPECT_TRUE(harness.failures.empty());
  EXPECT_TRUE(harness.drains.empty());
  EXPECT_TRUE(harness.ingress->isActive());
  // How many faults found the tap recovered depends on the interleaving, so only a minimum can be
  // required.
  EXPECT_GE(harness.systemRecoveries, 1);
}

TEST(AudioIngress, HandsTheMicrophoneOverToANewRoute) {
  Harness harness;
  const auto pcm = tenMilliseconds(format(48'000, 1), 0.25);
  const auto resumed = harness.feed(AudioSource::microphone, pcm, kStart, 15);  // 150 ms
  const auto revision = harness.ingress->beginMicrophoneHandoff();
  // The receipt stays empty until audio of the new route has been accepted; beginning the handoff
  // is not enough.
  EXPECT_EQ(harness.ingress->microphoneHandoffReceipt(revision), std::nullopt);

  // New-route audio that does not start after the old segment's end is dropped.
  harness.submit(AudioSource::microphone, pcm, resumed - 2 * kTenMS);
  // Starting exactly at the old segment's end is not late enough either: this buffer is dropped as
  // well, and the receipt below is still empty.
  harness.submit(AudioSource::microphone, pcm, resumed);
  EXPECT_EQ(harness.ingress->microphoneHandoffReceipt(revision), std::nullopt);
  // Moved before the first buffer that will be accepted, so the receipt shows the time of that
  // acceptance and not of the handoff's start.
  harness.receiptNow = 777;
  harness.feed(AudioSource::microphone, pcm, resumed + kTenMS, 19);
  EXPECT_EQ(harness.ingress->microphoneHandoffReceipt(revision), 777u);
  harness.ingress->finishMicrophoneHandoff(revision, true);
  // Once closed, the handoff's revision is no longer known, and asking for its receipt throws.
  EXPECT_EQ(failureOf([&] { harness.ingress->microphoneHandoffReceipt(revision); }),
            Kind::staleEpoch);
  harness.finish();

  const auto frames = harness.takeFrames();
  ASSERT_EQ(frames.size(), 4u);
  // The old segment ends with its last partial frame; the new one starts at 0.
  EXPECT_EQ(frames[0].sampleCount() + frames[1].sampleCount(), 3'600u);
  EXPECT_EQ(frames[1].segmentID(), frames[0].segmentID());
  EXPECT_NE(frames[2].segmentID(), frames[0].segmentID());
  EXPECT_EQ(frames[2].sourceFirstSample(), 0u);
  // The new segment takes its origin from its own first accepted buffer, so the 10 ms between the
  // routes are neither filled with silence nor treated as a gap.
  EXPECT_EQ(frames[2].monoStartNS(), resumed + kTenMS);
  // 19 buffers of 240 samples are 4,560: one frame of 2,400 and a last one of 2,160.
  EXPECT_EQ(frames[2].sampleCount() + frames[3].sampleCount(), 4'560u);
  EXPECT_TRUE(harness.failures.empty());
}

TEST(AudioIngress, KeepsAFaultOfTheRouteBeingHandedOverAwayFromTheRun) {
  Harness harness;
  const auto pcm = tenMilliseconds(format(48'000, 1));
  const auto revision = harness.ingress->beginMicrophoneHandoff();
  // The fault names the revision being handed over, so it is kept with the handoff and not
  // reported as the end of the run.
  harness.ingress->failInput(Kind::deviceUnavailable, AudioSource::microphone, revision,
                             FailureAdmission::always, std::nullopt);
  harness.ingress->failInput(Kind::invalidPCM, AudioSource::microphone, revision,
                             FailureAdmission::always, std::nullopt);
  EXPECT_TRUE(harness.failures.empty());
  // The first fault of the route is the one that is kept; the invalidPCM after it does not replace
  // it.
  EXPECT_EQ(failureOf([&] { harness.ingress->microphoneHandoffReceipt(revision); }),
            Kind::deviceUnavailable);
  harness.feed(AudioSource::microphone, pcm, kStart, 20);  // dropped
  // Rejecting the handoff does not bring the old route back, so microphone audio is still dropped
  // afterwards.
  harness.ingress->finishMicrophoneHandoff(revision, false);
  harness.feed(AudioSource::microphone, pcm, kStart + 20 * kTenMS, 20);  // still dropped
  harness.finish();
  EXPECT_TRUE(harness.takeFrames().empty());
  EXPECT_TRUE(harness.failures.empty());
}

TEST(AudioIngress, StartsANewSystemSegmentAfterATapRecovery) {
  Harness harness;
  const auto pcm = tenMilliseconds(format(48'000, 2));
  const auto oldRevision = harness.ingress->systemRouteRevision();
  const auto end = harness.feed(AudioSource::system, pcm, kStart, 30);  // 300 ms
  harness.ingress->failSystemCapture(Kind::systemCaptureFailed, oldRevision);
  ASSERT_EQ(harness.systemRecoveries, 1);
  const auto revision = harness.ingress->beginSystemRecovery();
  EXPECT_NE(revision, oldRevision);
  EXPECT_FALSE(harness.ingress->systemCaptureInterrupted());

  // Its time would fit exactly, so only the old revision keeps this buffer out.
  harness.submit(AudioSource::system, pcm, end, false, std::nullopt, oldRevision);  // old tap
  // The last accepted system frame ended 100 ms before `end` (the rest was
  // still in the old converter); audio of the new tap before that is dropped.
  harness.submit(AudioSource::system, pcm, end - 15 * kTenMS, false, std::nullopt, revision);
  // The pause of 500 ms is no gap to repair, since the new tap opens a segment of its own. These
  // buffers name no revision and are taken as the current tap's.
  const auto restart = end + 50 * kTenMS;
  harness.feed(AudioSource::system, pcm, restart, 10);
  harness.finish();
  EXPECT_TRUE(harness.failures.empty());
  const auto frames = harness.takeFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].segmentID(), frames[0].segmentID());
  // The second frame starts at kStart + 100 ms and lasts 100 ms, so it ends at kStart + 200 ms,
  // which is 100 ms before `end`.
  EXPECT_EQ(frames[1].monoStartNS() + 100'000'000, end - kTenMS * 10);
  EXPECT_NE(frames[2].segmentID(), frames[0].segmentID());
  EXPECT_EQ(frames[2].sourceFirstSample(), 0u);
  EXPECT_EQ(frames[2].monoStartNS(), restart);
  // Two of the old segment's three frames' worth arrived (4,800 of 7,200 samples), then 100 ms of
  // the new one.
  EXPECT_EQ(totalSamples(frames), 4'800u + 2'400u);
  EXPECT_EQ(harness.systemRecoveries, 1);
  EXPECT_EQ(failureOf([&] {
              // A run that has ended cannot begin a recovery; the call throws instead of handing
              // out a revision.
              harness.ingress->invalidate();
              harness.ingress->beginSystemRecovery();
            }),
            Kind::staleEpoch);
}

// The conversion queue stalls while the device keeps delivering (the process
// was paused, the machine was busy): once the queue's budget is full, the
// oldest audio not yet converted makes room for the newest. What was let go
// comes out as a gap of exactly its length; the run goes on.
TEST(AudioIngress, AStalledQueueCostsItsOldestAudioAsAGapNeverTheRun) {
  Harness harness;
  // 10 ms buffers at 24 kHz (no resampling), each at its own level, so every
  // converted sample says which buffer it came from.
  const auto buffer = [](int index) {
    // Buffer i reads (i + 1) * 32 as a 16-bit sample: buffer 0 gives 32 and buffer 279 gives
    // 8,960. The + 1 keeps buffer 0 apart from silence.
    return makeBuffer(format(24'000, 1), 240,
                      [index](std::uint32_t) { return (index + 1) / 1'024.0; });
  };
  const auto startOf = [](int index) {
    return kStart + static_cast<std::uint64_t>(index) * kTenMS;
  };
  int next = 0;
  for (; next < 20; ++next) harness.submit(AudioSource::microphone, buffer(next), startOf(next));
  // Two and a half seconds arrive while the queue does not run.
  const int stalled = 250;
  // Submits without running the queue, so the buffers pile up; each one over the budget pushes out
  // the oldest still waiting.
  for (int i = 0; i < stalled; ++i, ++next)
    harness.ingress->submitPCM(buffer(next).view(), AudioSource::microphone, startOf(next), false,
                               std::nullopt, std::nullopt);
  EXPECT_TRUE(harness.failures.empty());
  EXPECT_TRUE(harness.ingress->isActive());
  harness.queue.runUntilIdle();
  for (const int end = next + 10; next < end; ++next)
    harness.submit(AudioSource::microphone, buffer(next), startOf(next));
  harness.finish();
  EXPECT_TRUE(harness.failures.empty());
  EXPECT_TRUE(harness.drains.empty());

  const auto frames = harness.takeFrames();
  expectOneContiguousSegment(frames, startOf(0));
  const std::uint64_t budgetBuffers = AudioIngressMemory::maximumMediaNS / kTenMS;
  // Unsigned, so it means something only if the stall is longer than the budget, which the
  // assertion below makes sure of before the count is used.
  const std::uint64_t lostBuffers = stalled - budgetBuffers;
  ASSERT_LE(budgetBuffers, static_cast<std::uint64_t>(stalled)) << "the stall outgrows the budget";
  // Which buffer each sample came from, a gap sample counted as -1.
  std::vector<int> heard;
  for (const auto& frame : frames)
    for (std::size_t i = 0; i < frame.sampleCount(); ++i)
      heard.push_back(
          frame.isInputGap() ? -1 : static_cast<int>(std::lround(sampleAt(frame, i) / 32.0)) - 1);
  std::vector<int> expected;
  // Builds the whole expected stream, 280 buffers of 240 samples. The lost ones begin at buffer
  // 20, the first of the stall: with a budget of, say, 200 buffers they would be 20 to 69.
  for (int index = 0; index < next; ++index) {
    const bool lost = index >= 20 && static_cast<std::uint64_t>(index) < 20 + lostBuffers;
    expected.insert(expected.end(), 240, lost ? -1 : index);
  }
  EXPECT_EQ(heard, expected) << "the oldest stalled buffers became a gap of their length";
}

TEST(AudioIngress, FlushesAPartialFrameOnceItHasWaitedAHundredMilliseconds) {
  Harness harness;
  const auto pcm = tenMilliseconds(format(48'000, 1));
  harness.feed(AudioSource::microphone, pcm, kStart, 5);  // 50 ms pending
  // The harness's host clock stands still, so all five buffers count as arrived at hostNow. One ns
  // short of 100 ms nothing may come out; at exactly 100 ms the frame does.
  harness.ingress->checkLeaseAndAge(std::nullopt, harness.hostNow + 99'999'999);
  EXPECT_TRUE(harness.takeFrames().empty());
  harness.ingress->checkLeaseAndAge(std::nullopt, harness.hostNow + 100'000'000);
  const auto frames = harness.takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  // Less than a full frame, as only 50 ms were fed. The exact size is left open, since part of the
  // audio can still be held in the converter.
  EXPECT_LT(frames[0].sampleCount(), 2'400u);
  EXPECT_GT(frames[0].sampleCount(), 0u);

  // The lease counts as expired at its very end, not one ns later.
  harness.ingress->checkLeaseAndAge(harness.leaseNow + 60'000'000'000, std::nullopt);
  harness.queue.runUntilIdle();
  EXPECT_EQ(harness.failures, std::vector<Kind>{Kind::leaseExpired});
}

// 10 ms of a sine tone, continuing from frame `first` of the stream; every
// channel carries it.
DeviceBuffer toneBuffer(const AudioFormat& format, std::uint64_t first, double hertz) {
  const auto frames = static_cast<std::uint32_t>(format.sampleRate / 100);
  DeviceBuffer buffer{format, frames, {}};
  buffer.planes.assign(1, std::vector<std::uint8_t>(std::size_t{frames} * format.channelCount * 4));
  for (std::uint32_t f = 0; f < frames; ++f) {
    // The phase comes from the frame's position in the whole stream, so one buffer joins the next
    // without a jump that the filter would turn into ringing.
    const double phase = 2 * M_PI * hertz * static_cast<double>(first + f) / format.sampleRate;
    const auto value = static_cast<float>(0.5 * std::sin(phase));
    for (std::uint32_t c = 0; c < format.channelCount; ++c)
      std::memcpy(buffer.planes[0].data() + (std::size_t{f} * format.channelCount + c) * 4, &value,
                  4);
  }
  return buffer;
}

// The application's driver converts on its 100 ms check: the device buffers
// of both sources wake the queue not once each, the frames a check completes
// reach the RAM buffer's observer as one change, and the frames are those an
// eager conversion makes of the same buffers, sample for sample.
TEST(AudioIngress, PacedConversionRunsOnTheCheckAndTellsEachPassOnce) {
  Options pacedOptions;
  pacedOptions.paced = true;
  Harness paced(pacedOptions);
  Harness eager;
  int pacedChanges = 0;
  int eagerChanges = 0;
  paced.buffer.setOnChange([&pacedChanges] { ++pacedChanges; });
  eager.buffer.setOnChange([&eagerChanges] { ++eagerChanges; });
  const AudioFormat microphone = format(48'000, 1);
  const AudioFormat system = format(44'100, 2);
  std::vector<NativeAudioFrame> pacedFrames;
  constexpr int kChecks = 20;
  for (int check = 0; check < kChecks; ++check) {
    for (int i = 0; i < 10; ++i) {
      const int n = check * 10 + i;
      const auto mic = toneBuffer(microphone, std::uint64_t(n) * 480, 440);
      const auto sys = toneBuffer(system, std::uint64_t(n) * 441, 1'000);
      const std::uint64_t at = kStart + std::uint64_t(n) * kTenMS;
      // Given in without running the queue, so the check below can tell whether the submits alone
      // scheduled work; the eager harness converts each buffer at once.
      paced.ingress->submitPCM(mic.view(), AudioSource::microphone, at, false, std::nullopt,
                               std::nullopt);
      paced.ingress->submitPCM(sys.view(), AudioSource::system, at + 3'000'000, false, std::nullopt,
                               std::nullopt);
      eager.submit(AudioSource::microphone, mic, at);
      eager.submit(AudioSource::system, sys, at + 3'000'000);
    }
    // runUntilIdle() returns how much work it ran: 0 means that 100 ms of both sources woke
    // nothing.
    EXPECT_EQ(paced.queue.runUntilIdle(), 0u)
        << "a device buffer woke the queue at check " << check;
    const int before = pacedChanges;
    // Converts on the calling thread, without a turn of the queue. At most one change may be told,
    // even when frames of both sources are completed.
    paced.ingress->checkLeaseAndAge();
    EXPECT_LE(pacedChanges - before, 1) << "check " << check;
    for (auto& frame : paced.takeFrames()) pacedFrames.push_back(frame);
  }
  EXPECT_LE(pacedChanges, kChecks);
  EXPECT_GT(eagerChanges, pacedChanges + kChecks / 2);

  // A backlog past the hold wakes the queue without waiting for the check.
  const std::uint64_t later = kStart + 200 * kTenMS;
  std::size_t woken = 0;
  // Without a check in between, up to 260 ms of microphone audio wait; somewhere in that stretch
  // the ingress must schedule its own conversion.
  for (int i = 0; i < 26; ++i) {
    const int n = 200 + i;
    const auto mic = toneBuffer(microphone, std::uint64_t(n) * 480, 440);
    paced.ingress->submitPCM(mic.view(), AudioSource::microphone, later + i * kTenMS, false,
                             std::nullopt, std::nullopt);
    eager.submit(AudioSource::microphone, mic, later + i * kTenMS);
    woken += paced.queue.runUntilIdle();
  }
  EXPECT_GT(woken, 0u);

  paced.finish();
  eager.finish();
  EXPECT_TRUE(paced.failures.empty());
  EXPECT_TRUE(eager.failures.empty());
  for (auto& frame : paced.takeFrames()) pacedFrames.push_back(frame);
  const auto eagerFrames = eager.takeFrames();
  for (const AudioSource source : {AudioSource::microphone, AudioSource::system}) {
    const auto mine = ofSource(pacedFrames, source);
    const auto theirs = ofSource(eagerFrames, source);
    // Must hold before the loop, which uses the same index in both lists.
    ASSERT_EQ(mine.size(), theirs.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
      EXPECT_EQ(mine[i].sourceFirstSample(), theirs[i].sourceFirstSample());
      EXPECT_EQ(mine[i].monoStartNS(), theirs[i].monoStartNS());
      ASSERT_EQ(mine[i].pcm16LE().size(), theirs[i].pcm16LE().size());
      EXPECT_EQ(0, std::memcmp(mine[i].pcm16LE().data(), theirs[i].pcm16LE().data(),
                               mine[i].pcm16LE().size()))
          << "frame " << i;
    }
  }
  const auto mic = ofSource(pacedFrames, AudioSource::microphone);
  // The microphone got 200 + 26 buffers and the system 200, each worth 240 output samples.
  EXPECT_EQ(totalSamples(mic), 226u * 240);
  EXPECT_EQ(totalSamples(ofSource(pacedFrames, AudioSource::system)), 200u * 240);
  expectOneContiguousSegment(mic, kStart);
  // The tone itself: away from the converter's start, each sample is the
  // 440 Hz sine at 24 kHz within the filter's ripple.
  std::size_t checked = 0;
  for (const auto& frame : mic) {
    for (std::size_t i = 0; i < frame.sampleCount(); ++i) {
      const std::uint64_t n = frame.sourceFirstSample() + i;
      // Leaves out the first and last 2,400 samples, 100 ms each, where the filter has no full
      // input on one side.
      if (n < 2'400 || n + 2'400 > totalSamples(mic)) continue;
      const double expected = 0.5 * std::sin(2 * M_PI * 440 * static_cast<double>(n) / 24'000);
      EXPECT_NEAR(sampleAt(frame, i) / 32'768.0, expected, 0.01) << "sample " << n;
      ++checked;
    }
  }
  // Guards against a loop that compared nothing: of 54,240 samples about 49,440 lie inside the
  // limits.
  EXPECT_GT(checked, 40'000u);
}

TEST(AudioIngress, FinishCompletesForEveryWaiterAndWritesTheDiagnosticsOnce) {
  Harness harness(makeOptions(true, true, "1"));
  const auto pcm = tenMilliseconds(format(48'000, 2));
  harness.feed(AudioSource::microphone, pcm, kStart, 25);
  harness.feed(AudioSource::system, pcm, kStart, 25);
  // Two waiters on one finish. The second is run to its end first, and the first must then
  // complete as well, without writing the diagnostics again.
  auto first = harness.ingress->beginFinish();
  runTaskForTesting(harness.queue, harness.ingress->beginFinish());
  runTaskForTesting(harness.queue, std::move(first));
  harness.queue.runUntilIdle();
  EXPECT_FALSE(harness.ingress->isActive());
  EXPECT_EQ(harness.timingCalls, 1);
  // 25 observations per source and two summaries.
  EXPECT_EQ(harness.timing.size(), 52u);
  EXPECT_EQ(harness.timing.back().event, AudioTimingRecord::Event::summary);
  ASSERT_EQ(harness.stages.size(), 1u);
  const auto& stages = harness.stages[0];
  // The stage record counts one source, not both: 25 * 480 = 12,000 device frames become 25 * 240
  // = 6,000 samples, sent as frames of 2,400, 2,400 and 1,200.
  EXPECT_EQ(stages.copiedFrames, 25 * 480);
  EXPECT_EQ(stages.converterInputFrames, 25 * 480);
  EXPECT_EQ(stages.convertedSamples, 6'000);
  EXPECT_EQ(stages.enqueuedSamples, 6'000);
  EXPECT_EQ(stages.enqueuedFrames, 3);
  EXPECT_EQ(harness.ingress->inputStages().receivedAt(), 555u);
  // Both sources together: 2 * 6,000 samples.
  EXPECT_EQ(totalSamples(harness.takeFrames()), 12'000u);

  // A finish after a failure completes at once; with the switch off nothing is written.
  Harness failed(makeOptions(true, true, "true"));
  failed.feed(AudioSource::microphone, pcm, kStart, 25);
  failed.ingress->fail(Kind::interrupted, FailureAdmission::always, std::nullopt,
                       FaultRecovery::byKind);
  // The failure was raised before this finish was begun, so there is nothing left to flush and the
  // waiter must not hang.
  runTaskForTesting(failed.queue, failed.ingress->beginFinish());
  failed.queue.runUntilIdle();
  EXPECT_EQ(failed.timingCalls, 0);
  EXPECT_TRUE(failed.stages.empty());
  EXPECT_TRUE(failed.ingress->inputStages().receivedAt().has_value());
}

TEST(AudioIngress, RunsOnARealSerialQueueFromAnotherThread) {
  // The device thread and the conversion queue are different threads here.
  Harness harness;
  // Held by pointer so that the test can destroy the queue, and with it the last work on its
  // thread, before it reads the results.
  auto serial = std::make_unique<SerialQueue>("audio-conversion");
  CaptureRAMBuffer buffer(12'582'912);
  const auto epoch = uuidForTesting(2);
  buffer.begin(epoch, harness.leaseNow + 60'000'000'000, harness.leaseNow);
  std::vector<Kind> failures;
  // The clocks return constants and touch no state of the test, since they may be called from the
  // queue's thread as well as from this one.
  auto ingress = AudioIngress::create({
      .epoch = epoch,
      .buffer = buffer,
      .queue = *serial,
      .leaseNowNS = [] { return 1'000'000'000u; },
      .hostNowNS = [] { return 5u; },
      .receiptNowNS = [] { return 5u; },
      .diagnosticEnvironment = {},
      .timingOutput = {},
      .stageOutput = {},
      .listener = std::make_shared<FailureListener>(failures),
  });
  const auto pcm = tenMilliseconds(format(48'000, 2));
  for (int i = 0; i < 300; ++i) {
    ingress->submitPCM(pcm.view(), AudioSource::system, kStart + i * kTenMS, false, std::nullopt,
                       std::nullopt);
    // A device delivers in real time; this one waits whenever the queue is
    // more than 200 ms behind instead.
    while (ingress->memoryUsageForTesting().count > 20)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  auto finish = ingress->beginFinish();
  // Waits for the other thread to close the run, for at most 10,000 turns of at least 1 ms, so
  // that a finish that hangs does not keep this loop going.
  for (int i = 0; i < 10'000 && ingress->isActive(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The task itself is driven on this thread by the harness's manual queue; the conversion stays
  // on the serial one.
  runTaskForTesting(harness.queue, std::move(finish));
  serial.reset();  // runs out the final flush
  EXPECT_TRUE(failures.empty());
  std::uint64_t total = 0;
  while (true) {
    auto batch = buffer.peekBatch(epoch, 1'000'000'000, 200, 0);
    if (batch.empty()) break;
    for (const auto& frame : batch) {
      total += frame.sampleCount();
      buffer.acknowledge(frame.id(), epoch, 1'000'000'000);
    }
  }
  // 300 buffers of 240 samples. A single buffer dropped for lack of room would come out as a gap
  // or be missing, which is why the loop above holds the backlog at 20.
  EXPECT_EQ(total, 72'000u);
}

}  // namespace
}  // namespace norvale
