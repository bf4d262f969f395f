#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct pa_stream;
struct pa_sample_spec;
struct pa_channel_map;

namespace norvale {

class PulseConnection;

// The callbacks of one record stream, each handed `userdata` (the shapes of
// libpulse's stream notify and request callbacks).
struct PulseRecordCallbacks {
  void (*state)(pa_stream*, void*) = nullptr;
  void (*read)(pa_stream*, std::size_t, void*) = nullptr;
  void (*changed)(pa_stream*, void*) = nullptr;  // moved to another device or suspended
  void* userdata = nullptr;
};

// Makes a record stream `name` of `spec` and `map` on `device`, corked, with
// 30 ms fragments and the server's timing interpolated (plus `extraFlags`,
// libpulse stream flags), sets its callbacks
// and waits until it is ready. `stream` holds the stream as soon as it
// exists, so the caller's teardown covers a failure part-way. False when a
// step failed. The caller holds the connection's lock.
bool connectRecordStream(PulseConnection& connection, const char* name, const pa_sample_spec& spec,
                         const pa_channel_map& map, const std::string& device,
                         const PulseRecordCallbacks& callbacks, pa_stream*& stream,
                         std::uint32_t extraFlags = 0);

// Clears every callback connectRecordStream set, so none can reach its
// user data any more. The caller holds the connection's lock.
void detachRecordStream(pa_stream* stream);

}  // namespace norvale
