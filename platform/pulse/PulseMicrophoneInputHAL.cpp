/*
 * Records from one PulseAudio source and announces its audio slice by slice to an input callback,
 * which fetches the samples through render(). A unit is created, given a source and a client
 * format, initialized and started in that order; closing it undoes this and allows a new create().
 * Stream, query and subscription callbacks run on the connection's loop thread and share one State
 * with the control calls, which take the connection's lock where they touch what those callbacks
 * use. Changes of the source or the stream reach the owner through a single notification without
 * details.
 */
#include "platform/pulse/PulseMicrophoneInputHAL.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>

#include "platform/audio/AudioCaptureFailure.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseFailures.h"
#include "platform/pulse/PulseRecordConnect.h"
#include "platform/pulse/PulseRecordReader.h"
#include "platform/pulse/PulseRecordStream.h"
#include "platform/pulse/PulseStreamClock.h"

namespace norvale {

namespace {

[[noreturn]] void fail(AudioCaptureFailure::Kind kind) {
  throw AudioCaptureFailure(kind);
}
using pulse::unavailable;

}  // namespace

// Its address is the userdata of the stream callbacks and the format query and is captured by the
// observer, so all of these must be detached before it is destroyed.
struct PulseMicrophoneInputHAL::State {
  PulseConnection* connection = nullptr;
  bool unit = false;
  // The server's own index, counted from 0. Device numbers in the public calls are one higher,
  // which leaves 0 for no device.
  std::optional<std::uint32_t> sourceIndex;
  std::string sourceName;
  std::optional<AudioFormat> client;
  InputCallback input;
  pa_stream* stream = nullptr;
  bool initialized = false;
  // Set before the uncork request is sent, so closing corks the stream even after a start that
  // failed halfway.
  bool startAttempted = false;
  std::optional<std::uint64_t> observer;
  std::function<void()> changed;
  // Loop thread (or the lock held): the source's format when it was routed,
  // and the query that checks it again after a change event of the source.
  std::optional<AudioFormat> sourceFormat;
  pa_operation* formatQuery = nullptr;
  // A change event came while a query was running. That query's answer may predate the change, so
  // another one follows it.
  bool recheckFormat = false;
  // Loop thread only, inside the read callback.
  const float* fragment = nullptr;
  std::uint32_t fragmentChannels = 0;
  PulseRecordReader reader;
  // Built once with the State and reused by each read callback.
  PulseRecordReader::Deliver deliver = [this](const PulseRecordReader::Fragment& fragment) {
    deliverFragment(fragment);
  };

  void notify() {
    if (changed) changed();
  }

  // A source's change event also comes for its volume, its mute switch, its
  // port: only a new format (or its removal) matters, so the event is first
  // checked here, without blocking the loop thread.
  void sourceChanged(pa_context* context) {
    // With no source chosen there is no format to compare, so the event counts as a change.
    if (!sourceIndex) return notify();
    if (formatQuery) {
      recheckFormat = true;
      return;
    }
    recheckFormat = false;
    formatQuery = pa_context_get_source_info_by_index(context, *sourceIndex, onSourceInfo, this);
    // No query (the connection is going away): let the session look.
    if (!formatQuery) notify();
  }

  // A query by index brings one call with the info and then an end call; a failed one brings just
  // the end call, with eol below zero. The operation is released at the end call and before the
  // recheck, because sourceChanged() starts no query while formatQuery is set. sourceFormat is
  // left as it was routed, so later events notify again for as long as the format differs.
  static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol,
                           void* userdata) {
    auto* state = static_cast<State*>(userdata);
    if (!eol) {
      if (info && PulseStreamClock::formatOf(info->sample_spec) != state->sourceFormat)
        state->notify();
      return;
    }
    pa_operation_unref(state->formatQuery);
    state->formatQuery = nullptr;
    // eol < 0: the source is gone (or the query failed).
    if (eol < 0) state->notify();
    if (state->recheckFormat) state->sourceChanged(context);
  }

  // A cancelled operation no longer calls back, so onSourceInfo() cannot reach a State that is
  // being torn down.
  void cancelFormatQuery() {
    if (!formatQuery) return;
    pa_operation_cancel(formatQuery);
    pa_operation_unref(formatQuery);
    formatQuery = nullptr;
    recheckFormat = false;
  }

  static void onRead(pa_stream* stream, size_t, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    // Without a client format the frame size is unknown. With one it is four bytes per channel, so
    // 8 bytes for stereo.
    if (!state->client) return;
    PulseServerRecordStream access(stream);
    state->reader.readAll(access, sizeof(float) * state->client->channelCount,
                          state->client->sampleRate, state->deliver);
  }

  // Slices of at most maximumFrames, each with its sample position (the
  // stream's frames before it, holes counted) and host time.
  void deliverFragment(const PulseRecordReader::Fragment& read) {
    if (!input) return;
    const std::uint32_t channels = client->channelCount;
    const double rate = client->sampleRate;
    // If maximumFrames were 4096, a read of 10000 frames would give slices of 4096, 4096 and 1808
    // at offsets 0, 4096 and 8192.
    for (std::uint64_t offset = 0; offset < read.frames; offset += maximumFrames) {
      auto slice =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(maximumFrames, read.frames - offset));
      AudioTimestamp timestamp;
      timestamp.flags = AudioTimestamp::sampleTimeValid;
      timestamp.sampleTime = static_cast<double>(read.firstFrame + offset);
      // A read without a start time yields slices with just a sample time. Otherwise the offset is
      // turned into nanoseconds: 4096 frames at 48000 Hz add 85,333,333 ns.
      if (read.startNS) {
        timestamp.flags |= AudioTimestamp::hostTimeValid;
        timestamp.hostTimeNS =
            *read.startNS + static_cast<std::uint64_t>(static_cast<double>(offset) / rate * 1e9);
      }
      // The data is interleaved, so a frame offset counts once per channel: offset 4096 in stereo
      // is 8192 floats in.
      fragment = reinterpret_cast<const float*>(read.data) + offset * channels;
      fragmentChannels = channels;
      input(timestamp, slice);
      // The data belongs to the read in progress, so render() must find nothing once the callback
      // has returned.
      fragment = nullptr;
    }
  }

  // Each change wakes whoever waits on the connection, such as a stream being opened. Just the two
  // final states are also reported to the owner.
  static void onState(pa_stream* stream, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    state->connection->signal();
    auto now = pa_stream_get_state(stream);
    if (now == PA_STREAM_FAILED || now == PA_STREAM_TERMINATED) state->notify();
  }

  static void onChanged(pa_stream*, void* userdata) { static_cast<State*>(userdata)->notify(); }
};

PulseMicrophoneInputHAL::PulseMicrophoneInputHAL(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)), state_(std::make_unique<State>()) {
  state_->connection = connection_.get();
}

PulseMicrophoneInputHAL::~PulseMicrophoneInputHAL() {
  PulseConnection::Lock lock(*connection_);
  try {
    closeLocked();
  } catch (...) {
    // Teardown failed: detach the stream from our state so no callback can
    // reach it after this object is gone.
    if (state_->stream) detachRecordStream(state_->stream);
  }
  // Still set only if closing threw before it got this far. The observer captured the raw State
  // pointer, so it has to go first.
  if (state_->observer) connection_->removeObserver(*state_->observer);
  state_->cancelFormatQuery();
}

void PulseMicrophoneInputHAL::requireUnit() const {
  if (!state_->unit) fail(AudioCaptureFailure::Kind::invalidState);
}

// One unit at a time: a second create() without a close() in between is an invalid state.
void PulseMicrophoneInputHAL::create() {
  if (state_->unit) fail(AudioCaptureFailure::Kind::invalidState);
  PulseConnection::Lock lock(*connection_);
  if (!connection_->isReady()) unavailable();
  state_->unit = true;
}

// Looks the source up by index and remembers its name, which the stream connects to, and its
// format, which later change events are compared with. Device 3 asks for source index 2; device 0
// stands for none and is refused.
void PulseMicrophoneInputHAL::configureInputOnly(std::uint32_t device) {
  requireUnit();
  if (device == 0) unavailable();
  struct Found {
    PulseConnection* connection;
    std::string name;
    std::optional<AudioFormat> format;
  } found{connection_.get(), {}, {}};
  PulseConnection::Lock lock(*connection_);
  bool done = connection_->wait(pa_context_get_source_info_by_index(
      connection_->context(), device - 1,
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* found = static_cast<Found*>(userdata);
        if (!eol && info && info->name) {
          // The info is valid only during this callback, so the name is copied out.
          found->name = info->name;
          found->format = PulseStreamClock::formatOf(info->sample_spec);
        }
        // Nonzero for the normal end and for an error alike, so the waiter wakes either way. An
        // unknown index then shows as an empty name.
        if (eol) found->connection->signal();
      },
      &found));
  if (!done || found.name.empty()) unavailable();
  state_->sourceIndex = device - 1;
  state_->sourceName = found.name;
  state_->sourceFormat = found.format;
}

// The output scope is the client format as it was set. Any other scope asks the server anew,
// because the source's format may have changed since it was configured.
AudioFormat PulseMicrophoneInputHAL::format(MicrophoneUnitScope scope) {
  requireUnit();
  if (scope == MicrophoneUnitScope::output) {
    if (!state_->client) unavailable();
    return *state_->client;
  }
  if (!state_->sourceIndex) unavailable();
  struct Found {
    PulseConnection* connection;
    std::optional<AudioFormat> format;
  } found{connection_.get(), {}};
  PulseConnection::Lock lock(*connection_);
  bool done = connection_->wait(pa_context_get_source_info_by_index(
      connection_->context(), *state_->sourceIndex,
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* found = static_cast<Found*>(userdata);
        if (!eol && info) found->format = PulseStreamClock::formatOf(info->sample_spec);
        if (eol) found->connection->signal();
      },
      &found));
  if (!done || !found.format) unavailable();
  return *found.format;
}

// Clients see one float array per channel, while the stream carries interleaved frames that
// render() takes apart. The channel limit also lets initialize() narrow the count to eight bits
// without loss.
void PulseMicrophoneInputHAL::setClientFormat(const AudioFormat& format) {
  requireUnit();
  if (format.sampleType != AudioFormat::SampleType::float32 || format.interleaved ||
      format.channelCount < 1 || format.channelCount > PA_CHANNELS_MAX)
    unavailable();
  state_->client = format;
}

void PulseMicrophoneInputHAL::installInput(InputCallback callback) {
  requireUnit();
  // The loop thread calls this callback while delivering audio, so it may be replaced only under
  // the lock.
  PulseConnection::Lock lock(*connection_);
  state_->input = std::move(callback);
}

void PulseMicrophoneInputHAL::initialize() {
  requireUnit();
  // Needs both the client format and a configured source, and refuses a second stream while one is
  // open.
  if (!state_->client || state_->sourceName.empty() || state_->stream) unavailable();
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(state_->client->sampleRate),
                      static_cast<std::uint8_t>(state_->client->channelCount)};
  // One or two channels keep the standard layout (mono, front-left and
  // front-right), the one such sources have: positions the source lacks
  // would be remixed into silence. More channels are taken as they come:
  // channel n of the source as channel n of the stream, whatever their names.
  pa_channel_map map;
  std::uint32_t flags = 0;
  if (state_->client->channelLayoutTag == 0) {
    if (!pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT)) unavailable();
  } else {
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_AUX);
    flags = PA_STREAM_NO_REMAP_CHANNELS;
  }
  PulseConnection::Lock lock(*connection_);
  if (!connectRecordStream(*connection_, "Microphone", spec, map, state_->sourceName,
                           {State::onState, State::onRead, State::onChanged, state_.get()},
                           state_->stream, flags))
    unavailable();
  // Tells closeLocked() that there is a connected stream to disconnect; a stream that is merely
  // stored is released without that.
  state_->initialized = true;
}

std::uint32_t PulseMicrophoneInputHAL::number(MicrophoneUnitProperty property) {
  requireUnit();
  PulseConnection::Lock lock(*connection_);
  bool ready = state_->stream && pa_stream_get_state(state_->stream) == PA_STREAM_READY;
  switch (property) {
    case MicrophoneUnitProperty::maximumFramesPerSlice:
      return maximumFrames;
    case MicrophoneUnitProperty::currentDevice:
      // Once the stream is ready the server's word counts, as it may have attached or moved it to
      // another source: index 4 is reported as device 5. Before a stream exists the configured
      // source is given, and while one is not ready, 0.
      if (ready) return pa_stream_get_device_index(state_->stream) + 1;
      return state_->sourceIndex && !state_->stream ? *state_->sourceIndex + 1 : 0;
    case MicrophoneUnitProperty::inputEnabled:
      return state_->sourceIndex ? 1 : 0;
    case MicrophoneUnitProperty::outputEnabled:
      return 0;
    case MicrophoneUnitProperty::isRunning:
      // The corked query is negative on error, so comparing with 0 counts an error as not running.
      return ready && state_->startAttempted && pa_stream_is_corked(state_->stream) == 0 ? 1 : 0;
  }
  return 0;
}

void PulseMicrophoneInputHAL::observe(std::uint32_t device, std::function<void()> changed) {
  requireUnit();
  {
    PulseConnection::Lock lock(*connection_);
    state_->changed = std::move(changed);
  }
  // Events of this source: its removal, its (re)addition, a change of its
  // format. Observers run on the loop thread with its lock held.
  // The connection's context is read at each event: it is another one after
  // the server came back.
  State* state = state_.get();
  PulseConnection* connection = connection_.get();
  state_->observer = connection_->addObserver(
      [state, device, connection](std::uint32_t event, std::uint32_t index) {
        // Other facilities and other sources are ignored. For device 3 only events of source index
        // 2 pass.
        if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE ||
            index + 1 != device)
          return;
        // A change may be just the volume, so its format is checked first. An added or removed
        // source is reported directly.
        if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE)
          state->sourceChanged(connection->context());
        else
          state->notify();
      });
}

void PulseMicrophoneInputHAL::start() {
  requireUnit();
  PulseConnection::Lock lock(*connection_);
  if (!state_->stream) unavailable();
  state_->startAttempted = true;
  // Taken before the request leaves: nothing the stream then delivers was
  // captured earlier.
  state_->reader.started(PulseStreamClock::monotonicNowNS());
  // Returns once the server has acknowledged the uncork. If that fails, startAttempted stays set
  // and the next close() corks the stream again.
  if (!connection_->wait(pa_stream_cork(
          state_->stream, 0,
          [](pa_stream*, int, void* userdata) {
            static_cast<PulseConnection*>(userdata)->signal();
          },
          connection_.get())))
    unavailable();
}

void PulseMicrophoneInputHAL::close() {
  PulseConnection::Lock lock(*connection_);
  closeLocked();
}

// Runs with the lock held and does nothing without a unit, so closing twice has no effect. The
// cork is the step that may fail and comes first: when it throws, the stream, the observer and the
// callbacks are all still in place, and close() can be called again.
void PulseMicrophoneInputHAL::closeLocked() {
  if (!state_->unit) return;
  auto signal = [](pa_stream*, int, void* userdata) {
    static_cast<PulseConnection*>(userdata)->signal();
  };
  if (state_->startAttempted) {
    // A stream that is not ready cannot be corked, so a failed one goes straight to the release
    // below.
    if (state_->stream && pa_stream_get_state(state_->stream) == PA_STREAM_READY &&
        !connection_->wait(pa_stream_cork(state_->stream, 1, signal, connection_.get())))
      unavailable();
    state_->startAttempted = false;
  }
  if (state_->observer) {
    connection_->removeObserver(*state_->observer);
    state_->observer.reset();
  }
  state_->cancelFormatQuery();
  state_->changed = nullptr;
  // Detached before the disconnect, so our own teardown does not come back through onState() as a
  // lost stream.
  if (state_->stream) detachRecordStream(state_->stream);
  if (state_->initialized) {
    if (pa_stream_get_state(state_->stream) == PA_STREAM_READY)
      pa_stream_disconnect(state_->stream);
    state_->initialized = false;
  }
  if (state_->stream) {
    pa_stream_unref(state_->stream);
    state_->stream = nullptr;
  }
  state_->input = nullptr;
  state_->unit = false;
}

std::uint64_t PulseMicrophoneInputHAL::lostFramesForTesting() const {
  // The loop thread updates the reader, so its count is read under the lock.
  PulseConnection::Lock lock(*connection_);
  return state_->reader.lostFrames();
}

// Works only from inside the input callback, while deliverFragment() has a slice set; at other
// times, or with another channel count, it returns -50 and writes nothing. The caller must ask for
// no more frames than the slice announced. Frames are split by channel: in stereo, frame 3 of
// channel 1 is source[7].
int PulseMicrophoneInputHAL::render(const AudioTimestamp&, std::uint32_t frames,
                                    float* const* channels, std::uint32_t channelCount) {
  const float* source = state_->fragment;
  std::uint32_t stride = state_->fragmentChannels;
  if (!source || channelCount != stride) return -50;
  for (std::uint32_t c = 0; c < channelCount; ++c)
    for (std::uint32_t i = 0; i < frames; ++i) channels[c][i] = source[i * stride + c];
  return 0;
}

}  // namespace norvale
