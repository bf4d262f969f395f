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

std::optional<std::uint64_t> PulseServerRecordStream::arrivalStartNS(std::size_t frameBytes,
                                                                     double rate) {
  return PulseStreamClock::arrivalStartNS(stream_, frameBytes, rate);
}

}  // namespace norvale
