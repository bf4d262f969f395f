#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/pulse/PulseCaptureTimeline.h"
#include "platform/pulse/PulseRecordStream.h"

namespace norvale {

// The read loop of one record stream: takes every readable fragment, places
// it on the stream's capture timeline and counts its frames. A gap in the
// stream shows at once as a jump of exactly its length in both the sample
// position and the host time: a hole the server marked, and samples it
// dropped without one, which its read position (by the latest timing
// report) ahead of the bytes read here gives away. One stream's reads, on its
// loop thread; allocation-free (the deliver function is made once, by the
// owner).
class PulseRecordReader {
 public:
  // How much audio is read between two requests for a timing report. The
  // server drops samples without a hole only once its queue for this client
  // is full, seconds of audio behind, so a loss is rare and long; asking
  // twice a second marks it within half a second of audio, where asking
  // every 50 ms cost the loop thread a third of its wakeups.
  static constexpr double reportIntervalSeconds = 0.5;
  // A read this long after the one before comes after a stall of the reader
  // (the program was stopped, the machine froze). The server keeps what it
  // captured meanwhile only as long as its queue for this client holds
  // (seconds of audio); what it captured after that it drops without
  // counting it anywhere, so neither a hole nor the read position tells.
  // Its report right after the stall does: what it had taken in by then, set
  // against how long the stall lasted, shows how much never made it and
  // where in the stream that lies.
  static constexpr std::uint64_t stallNS = 1'000'000'000;
  // A shortfall below this is the server's own latency, not a loss.
  static constexpr double stallLossNS = 100'000'000;
  // How long after a stall its report is waited for.
  static constexpr std::uint64_t stallReportLimitNS = 3'000'000'000;

  struct Fragment {
    const std::uint8_t* data = nullptr;
    std::uint64_t frames = 0;
    // The frames of the stream before this one, holes counted.
    std::uint64_t firstFrame = 0;
    // The host time of its first frame; none before the server reported timing.
    std::optional<std::uint64_t> startNS;
  };
  using Deliver = std::function<void(const Fragment&)>;

  // Reads everything readable now and hands each fragment that carries
  // samples to `deliver`, which must not keep `data`.
  void readAll(PulseRecordStream& stream, std::size_t frameBytes, double rate,
               const Deliver& deliver);

  // The stream was just started (uncorked) at `startedNS`: the server
  // records for it from then on, so none of its later samples was captured
  // earlier. A monitor's sink renders ahead of time, so the first read can
  // hold a whole fragment at once whose arrival estimate (now less its
  // length) lies before the start, before the recording's origin even.
  void started(std::uint64_t startedNS);

  std::uint64_t framesRead() const { return framesRead_; }
  // Frames the server dropped without a hole, so far.
  std::uint64_t lostFrames() const { return lostFrames_; }

 private:
  void noteLoss(PulseRecordStream& stream, std::size_t frameBytes, double rate);
  // From the first report after a stall: where the audio the server dropped
  // lies in the stream and how long it was.
  void noteStallLoss(const PulseRecordStream::ReadPosition& position, std::size_t frameBytes,
                     double rate);
  void skip(std::uint64_t frames, double rate);
  // The arrival estimate of the next frame, but never before the stream
  // could have captured it.
  std::optional<std::uint64_t> notBefore(std::optional<std::uint64_t> estimateNS,
                                         double rate) const;

  PulseCaptureTimeline timeline_;
  // The stream position handed on: the bytes read (holes and what the
  // server reported dropped included) in frames, plus the audio a stall lost.
  std::uint64_t framesRead_ = 0;
  // The bytes read as the server counts them.
  std::int64_t readBytes_ = 0;
  std::optional<std::uint64_t> lastReadNS_;
  // A stall ended then; the server's next report is awaited.
  std::optional<std::uint64_t> resumedNS_;
  // Audio a stall lost: `frames` long, before the frame at stream byte
  // `atByte`, which the reads have not reached yet.
  struct StallLoss {
    std::int64_t atByte = 0;
    std::uint64_t frames = 0;
  };
  std::optional<StallLoss> stallLoss_;
  std::uint64_t lostFrames_ = 0;
  std::optional<std::uint64_t> lastReport_;
  std::uint64_t framesSinceRequest_ = 0;
  bool afterGap_ = false;
  std::optional<std::uint64_t> startedNS_;
  std::uint64_t framesAtStart_ = 0;
};

}  // namespace norvale
