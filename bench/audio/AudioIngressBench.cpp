// The capture ingress over one hour of both sources: 48 kHz stereo float
// device buffers of 10 ms, checked, copied, converted to 24 kHz mono frames
// and queued into the RAM buffer, which is drained as the recording
// coordinator would. Everything runs on the calling thread (the conversion
// queue is a manual executor run after each callback), so the CPU time is
// the ingress's cost on one core. Real time is 3,600 s.
//
// The baseline it is held to: libsoxr alone doing the same resampling (one
// HQ 48 → 24 kHz mono float resampler per source, fed the already mixed 10 ms
// buffers, tails flushed); the ingress should cost at most 1.15 times that.
// Between the two, the converters alone (mix, resampler, quantiser) without
// the ingress around them.
//
// What the ingress does around the converters, each beside its own floor:
// admission (the check of each device buffer and its copy into bounded
// memory) beside a bare copy of the same bytes into a reused block; the
// hand-off to the conversion queue beside posting a job that does nothing
// to the same queue and running it; the RAM buffer's frames beside a bare
// copy of the same frames' bytes into a ring. The ingress can cost no less
// than the converters and those floors: (converters + floors) / libsoxr is
// the bound reachable beside this baseline.
//
// IngressBesideSoxr measures all four in every repetition, in thread CPU
// time, taking turns minute by minute of audio (a loaded machine moves all
// three alike then), and reports each and the ratios to the baseline as
// counters; the medians of those are the figures to quote. Run it pinned to one core, e.g.
// `taskset -c 2 norvale_audio_bench --benchmark_report_aggregates_only=true`.
// The smoke run takes one second of both sources, once.

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <numbers>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "base/crypto/UUID.h"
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

// Each of the three below runs its hour in steps of `buffers` 10 ms buffers
// per source, so that the three can take turns minute by minute, and
// finish() ends it: flushed, and what it made counted.

// Counts the run's failures; nothing else is offered to it.
class FailureCount final : public AudioIngressListener {
 public:
  explicit FailureCount(std::uint64_t& failures) : failures_(failures) {}
  void runFailed(AudioCaptureFailure::Kind) override { ++failures_; }
  void drainableInterruption(AudioCaptureFailure::Kind) override {}
  void microphoneDeviceFailed() override {}
  void systemCaptureFailed() override {}

 private:
  std::uint64_t& failures_;
};

// The ingress: the frames it queued, or 0 when the run failed.
class IngressHour {
 public:
  IngressHour()
      : microphone_(deviceBuffers(microphoneTone())),
        system_(deviceBuffers(systemTone())),
        buffer_(12'582'912),
        epoch_(crypto::UUID::random()) {
    buffer_.begin(epoch_, kLease + 60'000'000'000, kLease);
    ingress_ = AudioIngress::create({
        .epoch = epoch_,
        .buffer = buffer_,
        .queue = queue_,
        .leaseNowNS = [] { return 1'000'000'000u; },
        .hostNowNS = [] { return 2'000'000'000u; },
        .receiptNowNS = [] { return 2'000'000'000u; },
        .diagnosticEnvironment = {},
        .timingOutput = {},
        .stageOutput = {},
        .listener = std::make_shared<FailureCount>(failures_),
    });
    ingress_->armForwardGapDrain();
  }

  void step(int buffers) {
    for (int i = 0; i < buffers; ++i, ++submitted_, start_ += kTenMS) {
      ingress_->submitPCM(microphone_, AudioSource::microphone, start_, false, std::nullopt,
                          std::nullopt);
      ingress_->submitPCM(system_, AudioSource::system, start_, false, std::nullopt, std::nullopt);
      queue_.runUntilIdle();
      if (submitted_ % 100 == 99) drain();  // the coordinator sends about once a second
    }
  }

  std::uint64_t finish() {
    runTaskForTesting(queue_, ingress_->beginFinish());
    queue_.runUntilIdle();
    drain();
    return failures_ == 0 ? frames_ : 0;
  }

 private:
  static constexpr std::uint64_t kLease = 1'000'000'000;

  void drain() {
    while (true) {
      auto batch = buffer_.peekBatch(epoch_, kLease, 200, 0);
      if (batch.empty()) return;
      for (const auto& frame : batch) buffer_.acknowledge(frame.id(), epoch_, kLease);
      frames_ += batch.size();
    }
  }

  AudioDeviceBuffers microphone_;
  AudioDeviceBuffers system_;
  ManualExecutor queue_;
  CaptureRAMBuffer buffer_;
  crypto::UUID epoch_;
  std::shared_ptr<AudioIngress> ingress_;
  std::uint64_t frames_ = 0;
  std::uint64_t failures_ = 0;
  std::uint64_t start_ = 10'000'000'000;
  std::uint64_t submitted_ = 0;
};

AudioPCMBufferView bufferView(const std::vector<float>& samples) {
  const auto buffers = deviceBuffers(samples);
  AudioPCMBufferView view;
  view.format = buffers.format;
  view.frameLength = view.frameCapacity = kFrames;
  view.data[0] = samples.data();
  return view;
}

// The converters alone: the samples both made.
class ConvertersHour {
 public:
  void step(int buffers) {
    for (int i = 0; i < buffers; ++i) {
      bytes_ += converters_[0].convert(microphone_).size();
      bytes_ += converters_[1].convert(system_).size();
    }
  }

  std::uint64_t finish() {
    for (auto& converter : converters_) bytes_ += converter.finish().size();
    return bytes_ / 2;
  }

 private:
  AudioPCMBufferView microphone_ = bufferView(microphoneTone());
  AudioPCMBufferView system_ = bufferView(systemTone());
  AudioPCMConverter converters_[2] = {AudioPCMConverter(microphone_.format),
                                      AudioPCMConverter(system_.format)};
  std::uint64_t bytes_ = 0;
};

// The floors of the ingress's own stages over the same buffers and frames,
// each timed apart: their seconds of thread CPU, added up over the steps.
class FloorsHour {
 public:
  void step(int buffers) {
    const auto* microphone = reinterpret_cast<const unsigned char*>(microphoneTone().data());
    const auto* system = reinterpret_cast<const unsigned char*>(systemTone().data());
    const std::size_t bytes = microphoneTone().size() * sizeof(float);
    double begin = threadCPUSeconds();
    for (int i = 0; i < buffers; ++i) {
      std::memcpy(admitted_.data(), microphone, bytes);
      benchmark::DoNotOptimize(admitted_.data());
      std::memcpy(admitted_.data() + bytes, system, bytes);
      benchmark::DoNotOptimize(admitted_.data());
    }
    double end = threadCPUSeconds();
    admission_ += end - begin;
    begin = end;
    for (int i = 0; i < buffers; ++i) {
      queue_.post([this] { ++jobs_; });
      queue_.post([this] { ++jobs_; });
      queue_.runUntilIdle();
    }
    end = threadCPUSeconds();
    handOff_ += end - begin;
    begin = end;
    // 10 ms of 24 kHz mono 16-bit samples per source and buffer, written
    // into the ring as the RAM buffer's frames take them.
    for (int i = 0; i < buffers; ++i) {
      for (int source = 0; source < 2; ++source) {
        if (ringAt_ + kFrameBytes > ring_.size()) ringAt_ = 0;
        std::memcpy(ring_.data() + ringAt_, frame_.data(), kFrameBytes);
        benchmark::DoNotOptimize(ring_.data());
        ringAt_ += kFrameBytes;
        ringBytes_ += kFrameBytes;
      }
    }
    ringFrames_ += threadCPUSeconds() - begin;
  }

  double admission() const { return admission_; }
  double handOff() const { return handOff_; }
  double ringFrames() const { return ringFrames_; }
  bool complete(int buffersPerSource) const {
    return jobs_ == 2ull * buffersPerSource && ringBytes_ == 2ull * kFrameBytes * buffersPerSource;
  }

 private:
  static constexpr std::size_t kFrameBytes = 240 * sizeof(std::int16_t);

  std::vector<unsigned char> admitted_ =
      std::vector<unsigned char>(2 * kFrames * 2 * sizeof(float));
  ManualExecutor queue_;
  std::uint64_t jobs_ = 0;
  // As large as the bench's RAM buffer.
  std::vector<unsigned char> ring_ = std::vector<unsigned char>(12'582'912);
  std::vector<std::int16_t> frame_ = std::vector<std::int16_t>(240, 1'000);
  std::size_t ringAt_ = 0;
  std::uint64_t ringBytes_ = 0;
  double admission_ = 0;
  double handOff_ = 0;
  double ringFrames_ = 0;
};

std::vector<float> monoOf(const std::vector<float>& stereo) {
  std::vector<float> samples(kFrames);
  for (std::uint32_t f = 0; f < kFrames; ++f) samples[f] = (stereo[f * 2] + stereo[f * 2 + 1]) / 2;
  return samples;
}

// libsoxr alone: the samples both resamplers made, or 0 when one failed.
class SoxrHour {
 public:
  SoxrHour() {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    for (soxr_t& resampler : resamplers_) {
      resampler = soxr_create(kRate, 24'000, 1, &error, &io, &quality, &runtime);
      failed_ = failed_ || error != nullptr;
    }
  }
  ~SoxrHour() {
    for (soxr_t resampler : resamplers_)
      if (resampler) soxr_delete(resampler);
  }
  SoxrHour(const SoxrHour&) = delete;
  SoxrHour& operator=(const SoxrHour&) = delete;

  void step(int buffers) {
    for (int i = 0; i < buffers && !failed_; ++i) {
      process(resamplers_[0], microphone_.data(), kFrames);
      process(resamplers_[1], system_.data(), kFrames);
    }
  }

  std::uint64_t finish() {
    for (soxr_t resampler : resamplers_) {
      while (!failed_ && process(resampler, nullptr, 0) != 0) {
      }
    }
    return failed_ ? 0 : samples_;
  }

 private:
  std::size_t process(soxr_t resampler, const float* input, std::size_t frames) {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    if (soxr_process(resampler, input, frames, &consumed, output_.data(), output_.size(),
                     &produced))
      failed_ = true;
    benchmark::DoNotOptimize(output_.data());
    samples_ += produced;
    return produced;
  }

  std::vector<float> microphone_ = monoOf(microphoneTone());
  std::vector<float> system_ = monoOf(systemTone());
  std::vector<float> output_ = std::vector<float>(4'096);
  soxr_t resamplers_[2] = {nullptr, nullptr};
  std::uint64_t samples_ = 0;
  bool failed_ = false;
};

// One minute of buffers per source (the whole second of a smoke run): the
// slice the three take turns by.
const int kSliceBuffers = std::min(6'000, kBuffersPerSource);

void IngressBesideSoxr(benchmark::State& state) {
  double soxr = 0;
  double converters = 0;
  double ingress = 0;
  double admission = 0;
  double handOff = 0;
  double ringFrames = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    SoxrHour soxrRun;
    ConvertersHour convertersRun;
    IngressHour ingressRun;
    FloorsHour floorsRun;
    // Minute by minute in turns, the order turning, so that the four meet
    // the same load of the machine; the flushes end each hour.
    double times[3] = {0, 0, 0};
    for (int slice = 0; slice < kBuffersPerSource / kSliceBuffers; ++slice) {
      for (int turn = 0; turn < 4; ++turn) {
        const int which = (slice + turn) % 4;
        if (which == 3) {
          floorsRun.step(kSliceBuffers);
          continue;
        }
        const double begin = threadCPUSeconds();
        if (which == 0) soxrRun.step(kSliceBuffers);
        if (which == 1) convertersRun.step(kSliceBuffers);
        if (which == 2) ingressRun.step(kSliceBuffers);
        times[which] += threadCPUSeconds() - begin;
      }
    }
    double begin = threadCPUSeconds();
    const std::uint64_t resampled = soxrRun.finish();
    double end = threadCPUSeconds();
    times[0] += end - begin;
    begin = end;
    const std::uint64_t converted = convertersRun.finish();
    end = threadCPUSeconds();
    times[1] += end - begin;
    begin = end;
    frames += ingressRun.finish();
    times[2] += threadCPUSeconds() - begin;
    soxr += times[0];
    converters += times[1];
    ingress += times[2];
    admission += floorsRun.admission();
    handOff += floorsRun.handOff();
    ringFrames += floorsRun.ringFrames();
    if (!floorsRun.complete(kBuffersPerSource)) state.SkipWithError("a floor run fell short");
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
  state.counters["admission_floor_cpu_s"] = admission / n;
  state.counters["hand_off_floor_cpu_s"] = handOff / n;
  state.counters["ring_floor_cpu_s"] = ringFrames / n;
  // What the ingress adds to the converters, beside what its stages cannot
  // cost less than.
  state.counters["ingress_own_cpu_s"] = (ingress - converters) / n;
  state.counters["floors_cpu_s"] = (admission + handOff + ringFrames) / n;
  state.counters["bound_over_soxr"] = (converters + admission + handOff + ringFrames) / soxr;
  state.counters["ingress_x_realtime"] = kRecordedSeconds * n / ingress;
  state.counters["frames"] = static_cast<double>(frames) / n;
}

BENCHMARK(IngressBesideSoxr)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(bench::measuredOrLeast(7, 1));

}  // namespace
}  // namespace norvale
