#include "platform/pulse/PulseRecordReader.h"

#include <algorithm>
#include <cmath>

#include "platform/pulse/PulseRecordStream.h"

namespace norvale {

void PulseRecordReader::readAll(PulseRecordStream& stream, std::size_t frameBytes, double rate,
                                const Deliver& deliver) {
  if (frameBytes == 0 || !(rate > 0)) return;
  noteLoss(stream, frameBytes, rate);
  // Nothing arrives while this runs (the loop thread takes data in only
  // between callbacks): one size query serves every fragment, where asking
  // before each peek and for each arrival time cost a library call each.
  std::size_t queued = stream.readableBytes();
  while (queued > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (!stream.peek(data, bytes) || bytes == 0) return;
    const auto frames = static_cast<std::uint64_t>(bytes / frameBytes);
    if (data) {
      Fragment fragment;
      fragment.data = static_cast<const std::uint8_t*>(data);
      fragment.frames = frames;
      fragment.firstFrame = framesRead_;
      // Right after a gap the projection alone places the samples: it moved
      // by exactly the gap, and a step towards the arrival estimate would
      // make the host time disagree with the sample position about its size.
      const auto estimate = afterGap_
                                ? std::nullopt
                                : notBefore(stream.arrivalStartNS(queued, frameBytes, rate), rate);
      fragment.startNS = timeline_.place(estimate, frames, rate);
      afterGap_ = false;
      deliver(fragment);
    } else {
      // A hole carries no samples but still advances the stream.
      skip(frames, rate);
    }
    framesRead_ += frames;
    readBytes_ += bytes;
    framesSinceRequest_ += frames;
    stream.drop();
    queued -= std::min(bytes, queued);
  }
  // The server reports on its own only now and then: ask, so that a loss
  // shows within an interval of audio.
  if (static_cast<double>(framesSinceRequest_) >= rate * reportIntervalSeconds) {
    framesSinceRequest_ = 0;
    stream.requestReport();
  }
}

void PulseRecordReader::started(std::uint64_t startedNS) {
  startedNS_ = startedNS;
  framesAtStart_ = framesRead_;
}

std::optional<std::uint64_t> PulseRecordReader::notBefore(std::optional<std::uint64_t> estimateNS,
                                                          double rate) const {
  if (!estimateNS || !startedNS_) return estimateNS;
  // The frames read since the start were all captured after it, one after
  // the other: the next one cannot be older than the start plus their length.
  const auto earliest =
      *startedNS_ + static_cast<std::uint64_t>(std::llround(
                        static_cast<double>(framesRead_ - framesAtStart_) / rate * 1e9));
  return std::max(*estimateNS, earliest);
}

void PulseRecordReader::noteLoss(PulseRecordStream& stream, std::size_t frameBytes, double rate) {
  // Nothing has been read since the report came (this loop is the only
  // reader, on the thread that takes the reports): what the server counts
  // beyond what was read here never arrived. Marked at once, however short:
  // the arrival times alone would show a short loss never, a long one only
  // after several reads.
  const auto position = stream.readPosition();
  if (!position || position->report == lastReport_) return;
  lastReport_ = position->report;
  if (position->bytes <= readBytes_) return;
  const auto lost = static_cast<std::uint64_t>(position->bytes - readBytes_) /
                    static_cast<std::uint64_t>(frameBytes);
  if (lost == 0) return;
  readBytes_ += static_cast<std::int64_t>(lost * frameBytes);
  framesRead_ += lost;
  lostFrames_ += lost;
  skip(lost, rate);
}

void PulseRecordReader::skip(std::uint64_t frames, double rate) {
  timeline_.skip(frames, rate);
  afterGap_ = true;
}

}  // namespace norvale
