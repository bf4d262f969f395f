// The capture ingress over one hour of both sources: 48 kHz stereo float
// device buffers of 10 ms, checked, copied, converted to 24 kHz mono frames
// and queued into the RAM buffer, which is drained as the recording
// coordinator would. Everything runs on the calling thread (the conversion
// queue is a manual executor run after each callback), so the CPU time is
// the ingress's cost on one core. Real time is 3,600 s.
//
// The baseline it is held to: libsoxr alone doing the same resampling (one
// HQ 48 → 24 kHz mono float resampler per source, fed the already mixed 10 ms
// buffers, tails flushed); the ingress should cost at most 1.3 times that.
// Between the two, the converters alone (mix, resampler, quantiser) without
// the ingress around them.
//
// IngressBesideSoxr measures all three one after the other in every
// repetition, in thread CPU time, and reports each and the ratios to the
// baseline as counters; the medians of those are the figures to quote, as a
// loaded machine moves the pairs together. Run it pinned to one core, e.g.
// `taskset -c 2 norvale_audio_bench --benchmark_report_aggregates_only=true`.
// The smoke run takes one second of both sources, once.

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <numbers>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "bench/SmokeRun.h"
#include "features/recording/ingress/AudioIngress.h"
#include "features/recording/ingress/AudioPCMConverter.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/ingress/NativeAudioFrame.h"

namespace norvale {
namespace {

constexpr std::uint32_t kRate = 48'000;
constexpr std::uint32_t kFrames = 480;  // 10 ms
// One hour (one second in the smoke run).
const int kBuffersPerSource = bench::measuredOrLeast(360'000, 100);
constexpr std::uint64_t kTenMS = 10'000'000;
const double kRecordedSeconds = kBuffersPerSource / 100.0;

std::vector<float> tone(double frequency, double level) {
  std::vector<float> samples(kFrames * 2);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    const double phase = 2 * std::numbers::pi * frequency * f / kRate;
    samples[f * 2] = static_cast<float>(level * std::sin(phase));
    samples[f * 2 + 1] = static_cast<float>(level * std::cos(phase));
  }
  return samples;
}

// Whole 100 Hz periods, so consecutive buffers join without a click.
const std::vector<float>& microphoneTone() {
  static const auto samples = tone(300, 0.3);
  return samples;
}

const std::vector<float>& systemTone() {
  static const auto samples = tone(500, 0.5);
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

double threadCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The frames the ingress queued, or 0 when the run failed.
std::uint64_t ingressHour() {
  const auto microphone = deviceBuffers(microphoneTone());
  const auto system = deviceBuffers(systemTone());
  std::uint64_t frames = 0;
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
  return failures == 0 ? frames : 0;
}

// The samples both converters made.
std::uint64_t convertersHour() {
  const auto view = [](const std::vector<float>& samples) {
    const auto buffers = deviceBuffers(samples);
    AudioPCMBufferView view;
    view.format = buffers.format;
    view.frameLength = view.frameCapacity = kFrames;
    view.data[0] = samples.data();
    return view;
  };
  const auto microphone = view(microphoneTone());
  const auto system = view(systemTone());
  AudioPCMConverter converters[2] = {AudioPCMConverter(microphone.format),
                                     AudioPCMConverter(system.format)};
  std::uint64_t bytes = 0;
  for (int i = 0; i < kBuffersPerSource; ++i) {
    bytes += converters[0].convert(microphone).size();
    bytes += converters[1].convert(system).size();
  }
  for (auto& converter : converters) bytes += converter.finish().size();
  return bytes / 2;
}

// The samples both resamplers made, or 0 when one failed.
std::uint64_t soxrHour() {
  const auto mono = [](const std::vector<float>& stereo) {
    std::vector<float> samples(kFrames);
    for (std::uint32_t f = 0; f < kFrames; ++f)
      samples[f] = (stereo[f * 2] + stereo[f * 2 + 1]) / 2;
    return samples;
  };
  const auto microphone = mono(microphoneTone());
  const auto system = mono(systemTone());
  std::vector<float> output(4'096);
  std::uint64_t samples = 0;
  bool failed = false;
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t resamplers[2] = {
      soxr_create(kRate, 24'000, 1, &error, &io, &quality, &runtime),
      soxr_create(kRate, 24'000, 1, &error, &io, &quality, &runtime),
  };
  failed = error != nullptr;
  const auto process = [&](soxr_t resampler, const float* input, std::size_t frames) {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    if (soxr_process(resampler, input, frames, &consumed, output.data(), output.size(), &produced))
      failed = true;
    benchmark::DoNotOptimize(output.data());
    samples += produced;
    return produced;
  };
  for (int i = 0; i < kBuffersPerSource && !failed; ++i) {
    process(resamplers[0], microphone.data(), kFrames);
    process(resamplers[1], system.data(), kFrames);
  }
  for (soxr_t resampler : resamplers) {
    while (!failed && process(resampler, nullptr, 0) != 0) {
    }
    soxr_delete(resampler);
  }
  return failed ? 0 : samples;
}

void IngressBesideSoxr(benchmark::State& state) {
  double soxr = 0;
  double converters = 0;
  double ingress = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    double begin = threadCPUSeconds();
    const std::uint64_t resampled = soxrHour();
    double end = threadCPUSeconds();
    soxr += end - begin;
    begin = end;
    const std::uint64_t converted = convertersHour();
    end = threadCPUSeconds();
    converters += end - begin;
    begin = end;
    frames += ingressHour();
    ingress += threadCPUSeconds() - begin;
    // Both sources at 24 kHz: in an hour 2 × 86,400,000 samples in 72,000
    // frames.
    const std::uint64_t samples = 2ull * 24'000 * kBuffersPerSource / 100;
    if (resampled != samples || converted != samples || frames == 0)
      state.SkipWithError("a run fell short or failed");
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["soxr_cpu_s"] = soxr / n;
  state.counters["converters_cpu_s"] = converters / n;
  state.counters["ingress_cpu_s"] = ingress / n;
  state.counters["converters_over_soxr"] = converters / soxr;
  state.counters["ingress_over_soxr"] = ingress / soxr;
  state.counters["ingress_x_realtime"] = kRecordedSeconds * n / ingress;
  state.counters["frames"] = static_cast<double>(frames) / n;
}

BENCHMARK(IngressBesideSoxr)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(bench::measuredOrLeast(7, 1));

}  // namespace
}  // namespace norvale
