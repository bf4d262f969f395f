// The capture ingress over one hour of both sources: 48 kHz stereo float
// device buffers of 10 ms, checked, copied, converted to 24 kHz mono frames
// and queued into the RAM buffer, which is drained as the recording
// coordinator would. Everything runs on the calling thread (the conversion
// queue is a manual executor run after each callback), so the CPU time is
// the ingress's cost on one core. Real time is 3,600 s.
//
// Beside it, the baseline the ingress is held to: libsoxr alone doing the
// same resampling (one HQ 48 → 24 kHz mono float resampler per source, fed
// the already mixed 10 ms buffers, tails flushed). The ingress should cost at
// most 1.3 times the baseline. Compare the medians of one run pinned to one
// core, e.g. with `taskset -c 2`, `--benchmark_repetitions=7`,
// `--benchmark_enable_random_interleaving=true` and
// `--benchmark_report_aggregates_only=true`.

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/async/ManualExecutor.h"
#include "core/async/TaskTesting.h"
#include "core/audio/AudioIngress.h"
#include "core/audio/AudioPCMConverter.h"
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

// The converters alone (mix, resampler, quantiser), fed the same device
// buffers without the ingress around them.
void ConvertersOneHourOfBothSources(benchmark::State& state) {
  const auto microphoneSamples = tone(300, 0.3);
  const auto systemSamples = tone(500, 0.5);
  const auto view = [](const std::vector<float>& samples) {
    const auto buffers = deviceBuffers(samples);
    AudioPCMBufferView view;
    view.format = buffers.format;
    view.frameLength = view.frameCapacity = kFrames;
    view.data[0] = samples.data();
    return view;
  };
  const auto microphone = view(microphoneSamples);
  const auto system = view(systemSamples);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    AudioPCMConverter converters[2] = {AudioPCMConverter(microphone.format),
                                       AudioPCMConverter(system.format)};
    for (int i = 0; i < kBuffersPerSource; ++i) {
      bytes += converters[0].convert(microphone).size();
      bytes += converters[1].convert(system).size();
    }
    for (auto& converter : converters) bytes += converter.finish().size();
  }
  state.counters["samples"] =
      benchmark::Counter(static_cast<double>(bytes / 2), benchmark::Counter::kAvgIterations);
}

void SoxrAloneOneHourOfBothSources(benchmark::State& state) {
  const auto mono = [](const std::vector<float>& stereo) {
    std::vector<float> samples(kFrames);
    for (std::uint32_t f = 0; f < kFrames; ++f)
      samples[f] = (stereo[f * 2] + stereo[f * 2 + 1]) / 2;
    return samples;
  };
  const auto microphone = mono(tone(300, 0.3));
  const auto system = mono(tone(500, 0.5));
  std::vector<float> output(4'096);
  std::uint64_t samples = 0;
  for (auto _ : state) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t resamplers[2] = {
        soxr_create(kRate, 24'000, 1, &error, &io, &quality, &runtime),
        soxr_create(kRate, 24'000, 1, &error, &io, &quality, &runtime),
    };
    if (error) state.SkipWithError("soxr_create failed");
    const auto process = [&](soxr_t resampler, const float* input, std::size_t frames) {
      std::size_t consumed = 0;
      std::size_t produced = 0;
      if (soxr_process(resampler, input, frames, &consumed, output.data(), output.size(),
                       &produced))
        state.SkipWithError("soxr_process failed");
      benchmark::DoNotOptimize(output.data());
      samples += produced;
      return produced;
    };
    for (int i = 0; i < kBuffersPerSource; ++i) {
      process(resamplers[0], microphone.data(), kFrames);
      process(resamplers[1], system.data(), kFrames);
    }
    for (soxr_t resampler : resamplers) {
      while (process(resampler, nullptr, 0) != 0) {
      }
      soxr_delete(resampler);
    }
  }
  state.counters["samples"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kAvgIterations);
}

BENCHMARK(IngressOneHourOfBothSources)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5);
BENCHMARK(ConvertersOneHourOfBothSources)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5);
BENCHMARK(SoxrAloneOneHourOfBothSources)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5);

}  // namespace
}  // namespace norvale

BENCHMARK_MAIN();
