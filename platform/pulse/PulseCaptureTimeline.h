#pragma once

#include <cstdint>
#include <optional>

namespace norvale {

// Host times for the reads of one record stream that advance exactly with the
// samples, as a sound card's own clock would.
//
// The server's estimate of when a read's first sample was captured (now minus
// the stream's latency) wobbles by ten milliseconds and more from one read to
// the next, although the samples themselves are contiguous. Taken as it is,
// that wobble looks like gaps and overlaps to the ingress. So the timeline
// projects each read from the end of the previous one and follows the
// estimate only slowly (a bounded step per read, enough for the drift between
// the card's clock and the monotonic clock). Gaps the stream itself shows
// (holes, samples the server reports as skipped) are skipped at once by its
// reader; the timeline re-anchors on the estimate only when the two stay far
// apart for several reads (a loss nothing reported, a suspended source),
// which the ingress then sees as the real gap it is. Late reads of a
// stalled thread move nothing.
// One stream's reads, on that stream's thread; allocation-free.
class PulseCaptureTimeline {
 public:
  // How far the projection moves towards the estimate on one read, at most,
  // and which share of the difference it moves.
  static constexpr double maximumStepNS = 500'000;
  static constexpr double followShare = 1.0 / 16;
  // Beyond this difference, on this many reads in a row, the estimate is
  // taken as the truth. A reader that stalled reads its backlog in a burst
  // whose estimates all say "now" although the samples are older: the first
  // reads of a 0.3 s stall look more than 0.1 s late. So many reads in a row
  // must agree before the timeline jumps, and a read that comes closer to the
  // projection by about its own length (the next read of such a burst) does
  // not count, so no backlog, however long, is taken for a gap.
  static constexpr double reanchorNS = 100'000'000;
  static constexpr int reanchorReads = 25;

  // The host time of the first of `frames` frames at `rate` read now, given
  // the server's estimate of it (absent while the server has not reported
  // timing). Nothing before the first estimate.
  std::optional<std::uint64_t> place(std::optional<std::uint64_t> estimateNS, std::uint64_t frames,
                                     double rate);

  // Frames that will never be read (a hole in the stream): the projection
  // moves past them.
  void skip(std::uint64_t frames, double rate);

  // The host time at which the next frame is placed; none before the first
  // estimate.
  std::optional<double> nextNS() const { return nextNS_; }

 private:
  std::optional<double> nextNS_;
  int farReads_ = 0;
  // How far the previous read's estimate was from the projection.
  std::optional<double> previousDifference_;
};

}  // namespace norvale
