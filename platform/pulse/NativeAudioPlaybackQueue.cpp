#include "platform/pulse/NativeAudioPlaybackQueue.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "base/async/Executor.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/pulse/PulseConnection.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

constexpr std::uint32_t kRate = 24000;
constexpr std::size_t kFloatFrameBytes = 4;
constexpr std::size_t kLargestChunk = 240000;
// Two chunks of the largest size, as float.
constexpr std::uint32_t kTargetBytes = 2 * (kLargestChunk / 2) * kFloatFrameBytes;
// The playback position is read at most this often near a chunk's end;
// otherwise after three quarters of the time the front chunk still has to
// play (the interpolated position keeps pace with the clock, so that lands
// close to its end without passing it), so a five-second chunk costs about
// five wakeups. The longest wait is a largest chunk's length.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kLongestPoll = std::chrono::milliseconds(5000);

}  // namespace

struct NativeAudioPlaybackQueue::Impl {
  explicit Impl(Executor& executor) : executor(executor) {}

  Executor& executor;
  std::shared_ptr<PulseConnection> connection;
  pa_stream* stream = nullptr;
  // What the loop thread's callbacks get: they post jobs that hold the
  // queue weakly. Cleared from the stream before it is released.
  std::unique_ptr<std::weak_ptr<Impl>> callbackSelf;
  std::uint64_t generation = 1;
  bool started = false;
  bool stopped = false;
  bool interrupted = false;
  // End of each pending chunk in the stream, in float bytes from its start.
  std::deque<std::uint64_t> ends;
  std::uint64_t written = 0;
  // When the chunk at the front, wholly taken by the sink, is heard.
  std::optional<Nanoseconds> audibleBy;
  Executor::TimerID poll = 0;

  // Posted by the loop thread when the output under the stream changed.
  static void outputChanged(const std::weak_ptr<Impl>& weak, std::uint64_t generation) {
    std::shared_ptr<Impl> self = weak.lock();
    if (!self || !self->started || self->stopped || self->generation != generation) return;
    self->interrupted = true;
    self->halt();
  }

  static void postOutputChanged(void* userdata) {
    auto* weak = static_cast<std::weak_ptr<Impl>*>(userdata);
    std::shared_ptr<Impl> self = weak->lock();
    if (!self) return;
    // `generation` is main-thread state; the job reads it there.
    self->executor.post([weak = *weak] {
      std::shared_ptr<Impl> again = weak.lock();
      if (again) outputChanged(weak, again->generation);
    });
  }

  static void onMoved(pa_stream*, void* userdata) { postOutputChanged(userdata); }

  static void onSuspended(pa_stream* stream, void* userdata) {
    // A resume of the sink is no loss; only a suspension is.
    if (pa_stream_is_suspended(stream) == 1) postOutputChanged(userdata);
  }

  static void onState(pa_stream* stream, void* userdata) {
    auto* weak = static_cast<std::weak_ptr<Impl>*>(userdata);
    std::shared_ptr<Impl> self = weak->lock();
    if (self) self->connection->signal();
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) postOutputChanged(userdata);
  }

  static void onSuccess(pa_stream*, int, void* userdata) {
    static_cast<PulseConnection*>(userdata)->signal();
  }

  // Counts down the chunks the playback position has passed.
  void collect() {
    poll = 0;
    if (stopped || !stream) return;
    pa_usec_t played = 0;
    std::int64_t readIndex = -1;
    pa_usec_t sinkLatency = 0;
    {
      PulseConnection::Lock lock(*connection);
      if (pa_stream_get_time(stream, &played) < 0) played = 0;
      if (const pa_timing_info* info = pa_stream_get_timing_info(stream);
          info && !info->read_index_corrupt) {
        readIndex = info->read_index;
        sinkLatency = info->sink_usec;
      }
    }
    const Nanoseconds now = executor.clock().now(ClockKind::uptime);
    while (!ends.empty()) {
      // Compared in microseconds, rounded down as the server's own time is.
      if (ends.front() * 1'000'000 / (kRate * kFloatFrameBytes) <= played) {
        ends.pop_front();
        audibleBy.reset();
        continue;
      }
      // The sink has taken the whole chunk: it is heard once the sink's
      // latency has passed, also when the stream's clock stands still after
      // running dry at the end of the playback.
      if (readIndex >= 0 && static_cast<std::uint64_t>(readIndex) >= ends.front()) {
        if (!audibleBy) audibleBy = now + std::chrono::microseconds(sinkLatency);
        if (now >= *audibleBy) {
          ends.pop_front();
          audibleBy.reset();
          continue;
        }
      }
      break;
    }
    // Until the sink has taken the front chunk, wait for three quarters of
    // what it still has to play.
    Nanoseconds wait = kPollInterval;
    if (!ends.empty() && !audibleBy) {
      const std::uint64_t endUs = ends.front() * 1'000'000 / (kRate * kFloatFrameBytes);
      if (endUs > played) {
        wait = std::clamp<Nanoseconds>(std::chrono::microseconds((endUs - played) * 3 / 4),
                                       kPollInterval, kLongestPoll);
      }
    }
    schedulePoll(wait);
  }

  void schedulePoll(Nanoseconds wait = kPollInterval) {
    if (poll || stopped || !started || ends.empty()) return;
    std::weak_ptr<Impl> weak = *callbackSelf;
    const std::uint64_t stamp = generation;
    poll = executor.postAfter(ClockKind::uptime, wait, [weak, stamp] {
      std::shared_ptr<Impl> self = weak.lock();
      if (self && self->generation == stamp) self->collect();
    });
  }

  // Ends the stream for good; the server drops what it still held.
  void halt() {
    if (stopped) return;
    stopped = true;
    ++generation;
    if (poll) executor.cancel(poll);
    poll = 0;
    ends.clear();
    audibleBy.reset();
    release();
  }

  void release() {
    if (!stream) return;
    PulseConnection::Lock lock(*connection);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }
};

NativeAudioPlaybackQueue::NativeAudioPlaybackQueue(Executor& mainExecutor)
    : impl_(std::make_shared<Impl>(mainExecutor)) {
  Impl& impl = *impl_;
  impl.callbackSelf = std::make_unique<std::weak_ptr<Impl>>(impl_);
  impl.connection = PulseConnection::connect("NorvaleJP playback");
  PulseConnection::Lock lock(*impl.connection);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
  impl.stream = pa_stream_new(impl.connection->context(), "NorvaleJP playback", &spec, nullptr);
  if (!impl.stream) throw AudioCaptureFailure(Kind::deviceUnavailable);
  pa_stream_set_state_callback(impl.stream, Impl::onState, impl.callbackSelf.get());
  pa_stream_set_moved_callback(impl.stream, Impl::onMoved, impl.callbackSelf.get());
  pa_stream_set_suspended_callback(impl.stream, Impl::onSuspended, impl.callbackSelf.get());
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = kTargetBytes;
  // Playback starts with the first frame once uncorked, however short the
  // playback is.
  attributes.prebuf = kFloatFrameBytes;
  // The server tells the client each time this much room has come free. Its
  // default (20 ms) woke the client's loop thread fifty times a second for
  // nothing: chunks are written whole, when the coordinator has one, never
  // on the server's request. A quarter of the target is a wakeup every
  // 2.5 s of playback.
  attributes.minreq = kTargetBytes / 4;
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
  bool ready =
      pa_stream_connect_playback(impl.stream, nullptr, &attributes, flags, nullptr, nullptr) == 0;
  while (ready) {
    const pa_stream_state_t state = pa_stream_get_state(impl.stream);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) ready = false;
    if (ready) pa_threaded_mainloop_wait(impl.connection->loop());
  }
  if (!ready) {
    pa_stream_set_state_callback(impl.stream, nullptr, nullptr);
    pa_stream_set_moved_callback(impl.stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(impl.stream, nullptr, nullptr);
    pa_stream_disconnect(impl.stream);
    pa_stream_unref(impl.stream);
    impl.stream = nullptr;
    throw AudioCaptureFailure(Kind::deviceUnavailable);
  }
}

NativeAudioPlaybackQueue::~NativeAudioPlaybackQueue() {
  impl_->halt();
}

std::int64_t NativeAudioPlaybackQueue::pendingBuffers() {
  return static_cast<std::int64_t>(impl_->ends.size());
}

bool NativeAudioPlaybackQueue::interrupted() {
  return impl_->interrupted;
}

void NativeAudioPlaybackQueue::enqueue(std::string_view pcm) {
  Impl& impl = *impl_;
  if (impl.stopped || impl.ends.size() > 1 || pcm.empty() || pcm.size() > kLargestChunk ||
      pcm.size() % 2 != 0 || !impl.stream)
    throw AudioCaptureFailure(Kind::invalidPCM);
  std::vector<float> samples(pcm.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<unsigned char>(pcm[2 * i]);
    const auto high = static_cast<unsigned char>(pcm[2 * i + 1]);
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
    samples[i] = static_cast<float>(value) * 3.0517578125e-05f;
  }
  const std::size_t bytes = samples.size() * sizeof(float);
  {
    PulseConnection::Lock lock(*impl.connection);
    if (pa_stream_write(impl.stream, samples.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      throw AudioCaptureFailure(Kind::invalidPCM);
  }
  impl.written += bytes;
  impl.ends.push_back(impl.written);
  impl.schedulePoll();
}

void NativeAudioPlaybackQueue::start() {
  Impl& impl = *impl_;
  if (impl.stopped) throw AudioCaptureFailure(Kind::invalidState);
  if (impl.started) return;
  bool uncorked = false;
  {
    PulseConnection::Lock lock(*impl.connection);
    pa_operation* operation =
        pa_stream_cork(impl.stream, 0, Impl::onSuccess, impl.connection.get());
    uncorked = operation && impl.connection->wait(operation);
  }
  if (!uncorked) throw AudioCaptureFailure(Kind::deviceUnavailable);
  impl.started = true;
  impl.schedulePoll();
}

void NativeAudioPlaybackQueue::stop() {
  impl_->halt();
}

std::uint32_t NativeAudioPlaybackQueue::streamIndexForTesting() const {
  if (!impl_->stream) return PA_INVALID_INDEX;
  PulseConnection::Lock lock(*impl_->connection);
  return pa_stream_get_index(impl_->stream);
}

}  // namespace norvale
