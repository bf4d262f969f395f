#include "platform/pulse/PulseRecordStream.h"

#include <pulse/pulseaudio.h>

#include "platform/pulse/PulseStreamClock.h"

namespace norvale {

std::size_t PulseServerRecordStream::readableBytes() {
  const std::size_t readable = pa_stream_readable_size(stream_);
  return readable == static_cast<std::size_t>(-1) ? 0 : readable;
}

bool PulseServerRecordStream::peek(const void*& data, std::size_t& bytes) {
  data = nullptr;
  bytes = 0;
  return pa_stream_peek(stream_, &data, &bytes) >= 0;
}

void PulseServerRecordStream::drop() {
  pa_stream_drop(stream_);
}

std::optional<std::uint64_t> PulseServerRecordStream::arrivalStartNS(std::size_t queuedBytes,
                                                                     std::size_t frameBytes,
                                                                     double rate) {
  return PulseStreamClock::arrivalStartNS(queuedBytes, frameBytes, rate);
}

std::optional<PulseRecordStream::ReadPosition> PulseServerRecordStream::readPosition() {
  // libpulse takes off what was still queued here when the report came and
  // adds every byte dropped since: the read index is this client's reading
  // plus what the server skipped.
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  if (!timing || timing->read_index_corrupt) return std::nullopt;
  const auto report = static_cast<std::uint64_t>(timing->timestamp.tv_sec) * 1'000'000u +
                      static_cast<std::uint64_t>(timing->timestamp.tv_usec);
  ReadPosition position{timing->read_index, report, std::nullopt, 0};
  if (!timing->write_index_corrupt) position.written = timing->write_index;
  // The report's time stamp is the server's moment on the real-time clock;
  // its age tells that moment on the monotonic one.
  timeval now{};
  pa_gettimeofday(&now);
  const pa_usec_t age =
      pa_timeval_cmp(&now, &timing->timestamp) > 0 ? pa_timeval_diff(&now, &timing->timestamp) : 0;
  const std::uint64_t monotonic = PulseStreamClock::monotonicNowNS();
  const std::uint64_t ageNS = static_cast<std::uint64_t>(age) * 1'000u;
  position.reportNS = monotonic > ageNS ? monotonic - ageNS : 0;
  return position;
}

std::uint64_t PulseServerRecordStream::nowNS() {
  return PulseStreamClock::monotonicNowNS();
}

void PulseServerRecordStream::requestReport() {
  // The answer updates the stream's timing information; nothing to wait for.
  if (pa_operation* operation = pa_stream_update_timing_info(stream_, nullptr, nullptr))
    pa_operation_unref(operation);
}

}  // namespace norvale
