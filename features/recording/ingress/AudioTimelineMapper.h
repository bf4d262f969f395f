#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/crypto/UUID.h"
#include "features/recording/ingress/NativeAudioFrame.h"

namespace norvale {

// Places captured frames on the recording's session timeline: 24 kHz sample
// positions counted from the recording's time origin. A segment's base is
// fixed once, from the monotonic time of its first frame; its later frames
// follow by sample count alone, so sample arithmetic and not timestamps decides
// where audio lands. Each segment's frames must arrive gap-free and in order,
// segments of one source may leave gaps but never overlap, and a frame offered
// again maps to the same result. One mapper per recording (a new one for every
// start and re-admission); a plain value used on the main thread. A refused
// frame leaves the segments unchanged.
class AudioTimelineMapper {
 public:
  struct Segment {
    crypto::UUID id;
    crypto::UUID epoch;
    std::uint64_t base;          // timeline position of the segment's first mapped sample
    std::uint64_t sourceOffset;  // segment-local sample number at `base`
    std::uint64_t next;          // segment-local sample number the next frame must start at
    NativeAudioFrame lastOriginal;
    NativeAudioFrame lastMapped;
  };

  // With allowInitialMidSegment, a source's very first segment may begin with
  // a frame that is not its sample 0 (resuming an interrupted capture).
  explicit AudioTimelineMapper(bool allowInitialMidSegment)
      : allowInitialMidSegment_(allowInitialMidSegment) {}

  // The frame with sourceFirstSample replaced by its timeline position.
  // staleEpoch for a frame of the current segment with another epoch;
  // invalidPCM for another origin, a frame before the origin, a frame that
  // neither repeats the last one exactly nor starts where the segment stands,
  // a segment that begins mid-way without permission, a new segment that
  // would overlap the previous one, or overflow.
  NativeAudioFrame map(const NativeAudioFrame& frame, std::uint64_t originNS);

  std::optional<std::uint64_t> origin() const { return origin_; }
  const std::optional<Segment>& segment(AudioSource source) const {
    return segments_[static_cast<std::size_t>(source)];
  }

 private:
  const bool allowInitialMidSegment_;
  std::optional<std::uint64_t> origin_;
  std::array<std::optional<Segment>, 2> segments_;
};

}  // namespace norvale
