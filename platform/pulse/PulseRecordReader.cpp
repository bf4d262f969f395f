#include "platform/pulse/PulseRecordReader.h"

#include <algorithm>
#include <cmath>

#include "platform/pulse/PulseRecordStream.h"

namespace norvale {

void PulseRecordReader::readAll(PulseRecordStream& stream, std::size_t frameBytes, double rate,
                                const Deliver& deliver) {
  if (frameBytes == 0 || !(rate > 0)) return;
  const std::uint64_t now = stream.nowNS();
  if (lastReadNS_ && now >= *lastReadNS_ && now - *lastReadNS_ >= stallNS) {
    // What the server kept through the stall is about to arrive in a burst;
    // its report says whether it kept all of it.
    resumedNS_ = now;
    framesSinceRequest_ = 0;
    stream.requestReport();
  } else if (resumedNS_ && now - *resumedNS_ > stallReportLimitNS) {
    resumedNS_.reset();
  }
  lastReadNS_ = now;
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
      const auto* samples = static_cast<const std::uint8_t*>(data);
      std::uint64_t done = 0;
      while (done < frames) {
        const std::int64_t at = readBytes_ + static_cast<std::int64_t>(done * frameBytes);
        if (stallLoss_ && stallLoss_->atByte <= at) {
          // Everything before the lost audio went out: the next frame was
          // captured after it.
          lostFrames_ += stallLoss_->frames;
          framesRead_ += stallLoss_->frames;
          skip(stallLoss_->frames, rate);
          stallLoss_.reset();
        }
        std::uint64_t piece = frames - done;
        if (stallLoss_) {
          const auto before = static_cast<std::uint64_t>(stallLoss_->atByte - at) /
                              static_cast<std::uint64_t>(frameBytes);
          piece = std::min(piece, std::max<std::uint64_t>(before, 1));
        }
        Fragment fragment;
        fragment.data = samples + done * frameBytes;
        fragment.frames = piece;
        fragment.firstFrame = framesRead_;
        // Right after a gap the projection alone places the samples: it moved
        // by exactly the gap, and a step towards the arrival estimate would
        // make the host time disagree with the sample position about its size.
        // So until a stall's loss is known: its burst arrives all at once, long
        // after it was captured.
        const bool projected = afterGap_ || resumedNS_ || stallLoss_;
        const auto estimate =
            projected
                ? std::nullopt
                : notBefore(stream.arrivalStartNS(queued - done * frameBytes, frameBytes, rate),
                            rate);
        fragment.startNS = timeline_.place(estimate, piece, rate);
        afterGap_ = false;
        deliver(fragment);
        framesRead_ += piece;
        done += piece;
      }
    } else {
      // A hole carries no samples but still advances the stream.
      skip(frames, rate);
      framesRead_ += frames;
    }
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
  if (resumedNS_ && position->reportNS >= *resumedNS_) noteStallLoss(*position, frameBytes, rate);
  if (position->bytes <= readBytes_) return;
  const auto lost = static_cast<std::uint64_t>(position->bytes - readBytes_) /
                    static_cast<std::uint64_t>(frameBytes);
  if (lost == 0) return;
  readBytes_ += static_cast<std::int64_t>(lost * frameBytes);
  framesRead_ += lost;
  lostFrames_ += lost;
  skip(lost, rate);
}

void PulseRecordReader::noteStallLoss(const PulseRecordStream::ReadPosition& position,
                                      std::size_t frameBytes, double rate) {
  const std::uint64_t resumed = *resumedNS_;
  resumedNS_.reset();
  const std::optional<double> next = timeline_.nextNS();
  if (!position.written || !next || stallLoss_) return;
  // The server went on capturing from the moment the reads resumed: what it
  // took in since then lies after the lost audio, which ends where reading
  // resumed.
  const auto since = static_cast<std::int64_t>(
      std::llround(static_cast<double>(position.reportNS - resumed) / 1e9 * rate));
  const auto unit = static_cast<std::int64_t>(frameBytes);
  std::int64_t atByte = *position.written - since * unit;
  atByte -= atByte % unit;
  if (atByte < readBytes_) atByte = readBytes_;
  // The counted samples place that frame; it was captured when the reads
  // resumed. The difference is audio the server dropped.
  const double placed = *next + static_cast<double>((atByte - readBytes_) / unit) / rate * 1e9;
  const double lostNS = static_cast<double>(resumed) - placed;
  if (lostNS < stallLossNS) return;
  stallLoss_ = StallLoss{atByte, static_cast<std::uint64_t>(std::llround(lostNS / 1e9 * rate))};
}

void PulseRecordReader::skip(std::uint64_t frames, double rate) {
  timeline_.skip(frames, rate);
  afterGap_ = true;
}

}  // namespace norvale
