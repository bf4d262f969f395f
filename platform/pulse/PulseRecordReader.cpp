#include "platform/pulse/PulseRecordReader.h"

#include "platform/pulse/PulseRecordStream.h"

namespace norvale {

void PulseRecordReader::readAll(PulseRecordStream& stream, std::size_t frameBytes, double rate,
                                const Deliver& deliver) {
  if (frameBytes == 0 || !(rate > 0)) return;
  while (stream.readableBytes() > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (!stream.peek(data, bytes) || bytes == 0) return;
    const auto frames = static_cast<std::uint64_t>(bytes / frameBytes);
    if (data) {
      Fragment fragment;
      fragment.data = static_cast<const std::uint8_t*>(data);
      fragment.frames = frames;
      fragment.firstFrame = framesRead_;
      fragment.startNS = timeline_.place(stream.arrivalStartNS(frameBytes, rate), frames, rate);
      deliver(fragment);
    } else {
      // A hole carries no samples but still advances the stream.
      timeline_.skip(frames, rate);
    }
    framesRead_ += frames;
    stream.drop();
  }
}

}  // namespace norvale
