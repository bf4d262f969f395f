// The capture ingress over one hour of both sources: 48 kHz stereo float
// device buffers of 10 ms, checked, copied, converted to 24 kHz mono frames
// and queued into the RAM buffer, which is drained as the recording
// coordinator would. Everything runs on the calling thread (the conversion
// queue is a manual executor run after each callback), so the CPU time is
// the ingress's cost on one core. Real time is 3,600 s; the target is at
// least 1,000 times faster.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/async/ManualExecutor.h"
#include "core/async/TaskTesting.h"
#include "core/audio/AudioIngress.h"
#include "core/audio/CaptureRAMBuffer.h"
#include "core/audio/NativeAudioFrame.h"

namespace norvale {
namespace {

constexpr std::uint32_t kRate = 48'000;
constexpr std::uint32_t kFrames = 480;      // 10 ms
constexpr int kBuffersPerSource = 360'000;  // one hour
constexpr std::uint64_t kTenMS = 10'000'000;

std::vector<float> tone(double frequency, double level) {
  std::vector<float> samples(kFrames * 2);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    const double phase = 2 * std::numbers::pi * frequency * f / kRate;
    samples[f * 2] = static_cast<float>(level * std::sin(phase));
    samples[f * 2 + 1] = static_cast<float>(level * std::cos(phase));
  }
  return samples;
}

AudioDeviceBuffers deviceBuffers(const std::vector<float>& samples) {
  AudioDeviceBuffers buffers;
  buffers.format.sampleRate = kRate;
  buffers.format.channelCount = 2;
  buffers.format.sampleType = AudioFormat::SampleType::float32;
  buffers.format.interleaved = true;
  buffers.frameLength = kFrames;
  buffers.frameCapacity = kFrames;
  buffers.bufferCount = 1;
  buffers.buffers[0] = {samples.data(), static_cast<std::uint32_t>(samples.size() * sizeof(float)),
                        2};
  return buffers;
}

void IngressOneHourOfBothSources(benchmark::State& state) {
  // Whole 100 Hz periods, so consecutive buffers join without a click.
  const auto microphoneSamples = tone(300, 0.3);
  const auto systemSamples = tone(500, 0.5);
  const auto microphone = deviceBuffers(microphoneSamples);
  const auto system = deviceBuffers(systemSamples);
  std::uint64_t frames = 0;
  for (auto _ : state) {
    ManualExecutor queue;
    CaptureRAMBuffer buffer(12'582'912);
    const auto epoch = crypto::UUID::random();
    const std::uint64_t lease = 1'000'000'000;
    buffer.begin(epoch, lease + 60'000'000'000, lease);
    std::uint64_t failures = 0;
    auto ingress = AudioIngress::create({
        .epoch = epoch,
        .buffer = buffer,
        .queue = queue,
        .leaseNowNS = [] { return 1'000'000'000u; },
        .hostNowNS = [] { return 2'000'000'000u; },
        .receiptNowNS = [] { return 2'000'000'000u; },
        .diagnosticEnvironment = {},
        .timingOutput = {},
        .stageOutput = {},
        .onDrainableInterruption = {},
        .onMicrophoneDeviceFailure = {},
        .onSystemCaptureFailure = {},
        .failure = [&failures](AudioCaptureFailure::Kind) { ++failures; },
    });
    ingress->armForwardGapDrain();
    std::uint64_t start = 10'000'000'000;
    const auto drain = [&] {
      while (true) {
        auto batch = buffer.peekBatch(epoch, lease, 200, 0);
        if (batch.empty()) return;
        for (const auto& frame : batch) buffer.acknowledge(frame.id(), epoch, lease);
        frames += batch.size();
      }
    };
    for (int i = 0; i < kBuffersPerSource; ++i, start += kTenMS) {
      ingress->submitPCM(microphone, AudioSource::microphone, start, false, std::nullopt,
                         std::nullopt);
      ingress->submitPCM(system, AudioSource::system, start, false, std::nullopt, std::nullopt);
      queue.runUntilIdle();
      if (i % 100 == 99) drain();  // the coordinator sends about once a second
    }
    runTaskForTesting(queue, ingress->beginFinish());
    queue.runUntilIdle();
    drain();
    if (failures != 0) state.SkipWithError("the run failed");
  }
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

BENCHMARK(IngressOneHourOfBothSources)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

}  // namespace
}  // namespace norvale

BENCHMARK_MAIN();
