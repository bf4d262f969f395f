/*
 * Captures what the default sink plays by recording its monitor source and handing float buffers
 * with host times to one IO callback. Control calls build the chain in order: createTap() looks up
 * the monitor, createAggregate() connects the stream, installIO() stores the callback and
 * startIO() uncorks. From then on libpulse calls State::onRead(), which drives the record reader,
 * and deliverFragment() cuts its fragments into callbacks. State is shared between the control
 * calls and the loop thread, so its stream, format and callbacks are touched under the
 * connection's lock. Teardown runs the other way, and the destructor releases a stream or observer
 * still left.
 */
#include "platform/pulse/PulseSystemAudioTapHAL.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/NativeSystemAudioHALFailure.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseRecordConnect.h"
#include "platform/pulse/PulseRecordReader.h"
#include "platform/pulse/PulseRecordStream.h"
#include "platform/pulse/PulseStreamClock.h"

namespace norvale {

namespace {

// Per IO callback at most this many bytes, in whole frames.
constexpr std::size_t kMaximumCallbackBytes = 32'768;

}  // namespace

struct PulseSystemAudioTapHAL::Monitor {
  std::string name;
  AudioFormat format;
};

// The stream callbacks and the connection's observer hold a raw pointer to this struct, so it must
// keep its address and outlive both.
struct PulseSystemAudioTapHAL::State {
  // Not owned: the HAL's connection_ is declared before state_ and is therefore destroyed after
  // it.
  PulseConnection* connection = nullptr;
  std::optional<Monitor> tap;
  // Holds one reference, given back with pa_stream_unref(); null while there is no aggregate.
  pa_stream* stream = nullptr;
  // What the connected stream really carries, as opposed to the format stored in `tap`, which is
  // what was asked for.
  std::optional<AudioFormat> streamFormat;
  PulseRecordReader reader;
  PulseRecordReader::Deliver deliver = [this](const PulseRecordReader::Fragment& fragment) {
    deliverFragment(fragment);
  };
  IOCallback io;
  std::function<void()> changed;
  std::optional<std::uint64_t> observer;

  void notify() {
    if (changed) changed();
  }

  static void onRead(pa_stream* stream, size_t, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    // Without the format there is no frame size to read by. Nothing is dropped here, so the data
    // stays queued in the stream.
    if (!state->streamFormat) return;
    PulseServerRecordStream access(stream);
    state->reader.readAll(access, sizeof(float) * state->streamFormat->channelCount,
                          state->streamFormat->sampleRate, state->deliver);
  }

  // Callbacks of at most kMaximumCallbackBytes, each with its host time: a
  // hole or a loss shows to the ingress as the time jump it is.
  void deliverFragment(const PulseRecordReader::Fragment& read) {
    // No callback is set before installIO() or after destroyIO(); the fragment is then discarded.
    if (!io) return;
    const std::uint32_t channels = streamFormat->channelCount;
    const std::size_t frameBytes = sizeof(float) * channels;
    const double rate = streamFormat->sampleRate;
    const std::size_t bytes = read.frames * frameBytes;
    // Rounds down to whole frames so that no frame is split between two callbacks. Stereo float
    // has 8-byte frames and uses the full 32768 bytes, or 4096 frames; 12-byte frames would give
    // 32760.
    const std::size_t chunk = kMaximumCallbackBytes / frameBytes * frameBytes;
    for (std::size_t offset = 0; offset < bytes; offset += chunk) {
      std::size_t size = std::min(chunk, bytes - offset);
      AudioBufferView buffer{channels, static_cast<std::uint32_t>(size), read.data + offset};
      AudioTimestamp timestamp;
      // Each chunk's time is the fragment's start plus the frames before it: at 48000 Hz the
      // second stereo chunk lies 4096 frames, or about 85.3 ms, later. With no known start the
      // timestamp keeps its default flags.
      if (read.startNS) {
        timestamp.flags = AudioTimestamp::hostTimeValid;
        timestamp.hostTimeNS =
            *read.startNS +
            static_cast<std::uint64_t>(static_cast<double>(offset / frameBytes) / rate * 1e9);
      }
      io(std::span<const AudioBufferView>(&buffer, 1), timestamp);
    }
  }

  // Each state change signals the connection, but only the end of the stream, failed or
  // terminated, reaches the `changed` listener.
  static void onState(pa_stream* stream, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    state->connection->signal();
    auto now = pa_stream_get_state(stream);
    if (now == PA_STREAM_FAILED || now == PA_STREAM_TERMINATED) state->notify();
  }

  static void onChanged(pa_stream*, void* userdata) { static_cast<State*>(userdata)->notify(); }
};

PulseSystemAudioTapHAL::PulseSystemAudioTapHAL(std::shared_ptr<PulseConnection> connection,
                                               bool preserveStatus)
    : connection_(std::move(connection)),
      preserveStatus_(preserveStatus),
      state_(std::make_unique<State>()) {
  state_->connection = connection_.get();
}

PulseSystemAudioTapHAL::~PulseSystemAudioTapHAL() {
  // The lock is local to this body, so it is released while connection_ still exists; the members
  // are destroyed afterwards.
  PulseConnection::Lock lock(*connection_);
  // The observer captured the raw State pointer and has to go before state_ does.
  if (state_->observer) connection_->removeObserver(*state_->observer);
  if (state_->stream) {
    detachRecordStream(state_->stream);
    if (pa_stream_get_state(state_->stream) == PA_STREAM_READY)
      pa_stream_disconnect(state_->stream);
    pa_stream_unref(state_->stream);
  }
}

// Both paths throw, and callers lean on that: currentMonitor() dereferences its result right after
// the check that calls this.
void PulseSystemAudioTapHAL::fail() const {
  if (preserveStatus_) throw NativeSystemAudioHALFailure(connection_->lastError());
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::systemCaptureFailed);
}

// Asks in two steps, first for the default sink's name and then for that sink's monitor. The
// replies arrive on the loop thread and fill `query` on this call's stack while wait() blocks.
// Nothing is cached, so each call sees the default sink of that moment.
PulseSystemAudioTapHAL::Monitor PulseSystemAudioTapHAL::currentMonitor() {
  struct Query {
    PulseConnection* connection;
    std::string sink;
    std::optional<Monitor> monitor;
  } query{connection_.get(), {}, {}};
  PulseConnection::Lock lock(*connection_);
  if (!connection_->isReady()) fail();
  bool server = connection_->wait(pa_context_get_server_info(
      connection_->context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* query = static_cast<Query*>(userdata);
        if (info && info->default_sink_name) query->sink = info->default_sink_name;
        query->connection->signal();
      },
      &query));
  if (!server || query.sink.empty()) fail();
  bool sink = connection_->wait(pa_context_get_sink_info_by_name(
      connection_->context(), query.sink.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* query = static_cast<Query*>(userdata);
        // The server sends the sink's entry first and then a closing call with `eol` set and no
        // info. Only the closing call signals, so the wait does not end on the entry itself; an
        // unknown sink leaves `monitor` empty.
        if (!eol && info && info->monitor_source_name) {
          AudioFormat format;
          format.sampleRate = info->sample_spec.rate;
          // A 6-channel sink is recorded as 2 channels and a mono one stays at 1; the rate is
          // taken over unchanged.
          format.channelCount = std::min<std::uint32_t>(info->sample_spec.channels, 2);
          format.sampleType = AudioFormat::SampleType::float32;
          format.interleaved = true;
          query->monitor = Monitor{info->monitor_source_name, format};
        }
        if (eol) query->connection->signal();
      },
      &query));
  if (!sink || !query.monitor) fail();
  return *query.monitor;
}

std::uint32_t PulseSystemAudioTapHAL::ownProcess() {
  auto pid = getpid();
  if (pid <= 0) fail();
  return static_cast<std::uint32_t>(pid);
}

std::uint32_t PulseSystemAudioTapHAL::createTap(std::uint32_t) {
  // The server cannot leave one process out of a monitor: the tap is the
  // default sink's monitor, this process's own playback included.
  state_->tap = currentMonitor();
  // A fixed handle: the object holds one tap and one stream, and the methods that take a handle
  // ignore its value.
  return 1;
}

std::string PulseSystemAudioTapHAL::tapUID(std::uint32_t) {
  if (!state_->tap) fail();
  // Asks the server again instead of reading the stored tap, which is how a changed default sink
  // shows up as a different uid.
  return currentMonitor().name;
}

AudioFormat PulseSystemAudioTapHAL::tapFormat(std::uint32_t) {
  if (!state_->tap) fail();
  return currentMonitor().format;
}

std::uint32_t PulseSystemAudioTapHAL::createAggregate(const std::string& tapUID) {
  // Needs createTap() first, and a second stream is refused until destroyAggregate() has cleared
  // the current one.
  if (!state_->tap || state_->stream) fail();
  const AudioFormat& format = state_->tap->format;
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format.sampleRate),
                      static_cast<std::uint8_t>(format.channelCount)};
  pa_channel_map map;
  pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  PulseConnection::Lock lock(*connection_);
  if (!connectRecordStream(*connection_, "Zunka private system audio", spec, map, tapUID,
                           {State::onState, State::onRead, State::onChanged, state_.get()},
                           state_->stream))
    fail();
  // The format is read back from the stream rather than copied from the request. Until it is set,
  // onRead() leaves arriving data alone.
  const pa_sample_spec* actual = pa_stream_get_sample_spec(state_->stream);
  if (!actual) fail();
  state_->streamFormat = PulseStreamClock::formatOf(*actual);
  return 1;
}

std::uint32_t PulseSystemAudioTapHAL::isAlive(std::uint32_t) {
  PulseConnection::Lock lock(*connection_);
  return state_->stream && pa_stream_get_state(state_->stream) == PA_STREAM_READY ? 1 : 0;
}

AudioFormat PulseSystemAudioTapHAL::inputFormat(std::uint32_t) {
  PulseConnection::Lock lock(*connection_);
  if (!state_->stream || !state_->streamFormat) fail();
  return *state_->streamFormat;
}

void PulseSystemAudioTapHAL::installIO(std::uint32_t, IOCallback callback) {
  PulseConnection::Lock lock(*connection_);
  if (!state_->stream) fail();
  // Swapped under the lock because deliverFragment() calls it on the loop thread.
  state_->io = std::move(callback);
}

void PulseSystemAudioTapHAL::installListeners(std::uint32_t, std::uint32_t,
                                              std::function<void()> changed) {
  PulseConnection::Lock lock(*connection_);
  state_->changed = std::move(changed);
  State* state = state_.get();
  // Fires for any sink or source, not just the recorded one, so `changed` means "check again" and
  // not that the tap is gone. Only one observer id is kept: call removeListeners() before
  // installing again.
  state_->observer = connection_->addObserver([state](std::uint32_t event, std::uint32_t) {
    auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // The default sink changed (server), or some sink or source did.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK ||
        facility == PA_SUBSCRIPTION_EVENT_SOURCE)
      state->notify();
  });
}

void PulseSystemAudioTapHAL::startIO(std::uint32_t) {
  PulseConnection::Lock lock(*connection_);
  if (!state_->io) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  // Taken before the request leaves: nothing the stream then delivers was
  // captured earlier.
  state_->reader.started(PulseStreamClock::monotonicNowNS());
  // Cork 0 lets the stream run. The call blocks until the server has answered; the callback does
  // nothing but end that wait.
  if (!state_->stream || !connection_->wait(pa_stream_cork(
                             state_->stream, 0,
                             [](pa_stream*, int, void* userdata) {
                               static_cast<PulseConnection*>(userdata)->signal();
                             },
                             connection_.get())))
    fail();
}

// Pauses the stream but keeps it connected with its callback, so startIO() can resume it.
void PulseSystemAudioTapHAL::stopIO(std::uint32_t) {
  PulseConnection::Lock lock(*connection_);
  if (!state_->io) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  // A stream the server already ended is stopped.
  if (!state_->stream || pa_stream_get_state(state_->stream) != PA_STREAM_READY) return;
  if (!connection_->wait(pa_stream_cork(
          state_->stream, 1,
          [](pa_stream*, int, void* userdata) {
            static_cast<PulseConnection*>(userdata)->signal();
          },
          connection_.get())))
    fail();
}

void PulseSystemAudioTapHAL::removeListeners() {
  PulseConnection::Lock lock(*connection_);
  if (state_->observer) {
    connection_->removeObserver(*state_->observer);
    state_->observer.reset();
  }
  // onState() can still call notify() after this; with `changed` empty that does nothing.
  state_->changed = nullptr;
}

void PulseSystemAudioTapHAL::destroyIO(std::uint32_t) {
  PulseConnection::Lock lock(*connection_);
  state_->io = nullptr;
}

void PulseSystemAudioTapHAL::destroyAggregate(std::uint32_t) {
  PulseConnection::Lock lock(*connection_);
  if (!state_->stream) return;
  detachRecordStream(state_->stream);
  // If the disconnect fails, the throw comes before the unref, so state_->stream stays set and the
  // destructor still releases it.
  if (pa_stream_get_state(state_->stream) == PA_STREAM_READY &&
      pa_stream_disconnect(state_->stream) < 0)
    fail();
  pa_stream_unref(state_->stream);
  state_->stream = nullptr;
  state_->streamFormat.reset();
}

std::uint64_t PulseSystemAudioTapHAL::lostFramesForTesting() const {
  PulseConnection::Lock lock(*connection_);
  return state_->reader.lostFrames();
}

void PulseSystemAudioTapHAL::destroyTap(std::uint32_t) {
  // createTap() made nothing on the server, so forgetting the monitor is enough.
  state_->tap.reset();
}

}  // namespace norvale
