#include "platform/pulse/PulseRecordConnect.h"

#include <pulse/pulseaudio.h>

#include "platform/pulse/PulseConnection.h"

namespace norvale {

bool connectRecordStream(PulseConnection& connection, const char* name, const pa_sample_spec& spec,
                         const pa_channel_map& map, const std::string& device,
                         const PulseRecordCallbacks& callbacks, pa_stream*& stream,
                         std::uint32_t extraFlags) {
  stream = pa_stream_new(connection.context(), name, &spec, &map);
  if (!stream) return false;
  pa_stream_set_state_callback(stream, callbacks.state, callbacks.userdata);
  pa_stream_set_read_callback(stream, callbacks.read, callbacks.userdata);
  pa_stream_set_moved_callback(stream, callbacks.changed, callbacks.userdata);
  pa_stream_set_suspended_callback(stream, callbacks.changed, callbacks.userdata);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  // 30 ms fragments: a third of the wakeups of 10 ms ones, for this thread
  // and the conversion queue it feeds. The ingress cuts 100 ms frames
  // anyway; the placement of the samples in time stays as close as with
  // 10 ms (50 ms was seen to place a microphone read 85 ms late under load).
  attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(30'000, &spec));
  auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | extraFlags);
  if (pa_stream_connect_record(stream, device.c_str(), &attributes, flags) < 0) return false;
  // Not ready in time (the server does not answer): the caller's teardown
  // disconnects the stream.
  connection.waitUntil([stream] {
    const auto state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  return pa_stream_get_state(stream) == PA_STREAM_READY;
}

void detachRecordStream(pa_stream* stream) {
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream, nullptr, nullptr);
}

}  // namespace norvale
