/*
 * Gives each captured frame its place on the session timeline, or throws. The origin is checked
 * first and is shared by both sources; then the frame either continues its source's current
 * segment or opens a new one, which fixes that segment's base. The position follows from the base
 * and the sample count, and the segment is stored only once every check has passed. An exact
 * repeat of the last frame returns the stored result early.
 */
#include "features/recording/ingress/AudioTimelineMapper.h"

#include <string>

#include "base/log/Log.h"
#include "features/recording/ingress/AudioArithmetic.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

// The caller has already matched segment, epoch and frame id, so only the remaining fields are
// compared, with the samples last.
bool sameContent(const NativeAudioFrame& a, const NativeAudioFrame& b) {
  return a.sourceFirstSample() == b.sourceFirstSample() && a.monoStartNS() == b.monoStartNS() &&
         a.isInputGap() == b.isInputGap() && a.pcm16LE() == b.pcm16LE();
}

// A refused frame ends the recording: the log says which check refused it
// and the frame's place and size, never its samples.
[[noreturn]] void refuse(const NativeAudioFrame& frame, const std::string& check) {
  log::error(log::Domain::recording,
             "timeline: refused a " +
                 std::string(frame.source() == AudioSource::microphone ? "microphone" : "system") +
                 " frame (sample " + std::to_string(frame.sourceFirstSample()) + ", " +
                 std::to_string(frame.sampleCount()) + " samples, mono start " +
                 std::to_string(frame.monoStartNS()) + " ns): " + check);
  throw AudioCaptureFailure(Kind::invalidPCM);
}

}  // namespace

NativeAudioFrame AudioTimelineMapper::map(const NativeAudioFrame& frame, std::uint64_t originNS) {
  if (origin_ && *origin_ != originNS)
    refuse(frame, "the origin moved from " + std::to_string(*origin_) + " ns to " +
                      std::to_string(originNS) + " ns");
  if (frame.monoStartNS() < originNS)
    refuse(frame, "it starts " + std::to_string(originNS - frame.monoStartNS()) +
                      " ns before the recording's origin");
  // The origin stays fixed even if a later step refuses this frame.
  origin_ = originNS;

  // A reference into the member array, so the assignment at the end updates this source's slot and
  // leaves the other source alone.
  auto& current = segments_[static_cast<std::size_t>(frame.source())];
  std::uint64_t base = 0;
  std::uint64_t sourceOffset = 0;
  if (current && current->id == frame.segmentID()) {
    // Tested before the repeat check, so a known frame id under another epoch is still stale.
    if (current->epoch != frame.epoch()) throw AudioCaptureFailure(Kind::staleEpoch);
    if (current->lastOriginal.id() == frame.id()) {
      // `next` does not advance here. Only the last frame is remembered, so offering an older one
      // again fails the check below.
      if (sameContent(current->lastOriginal, frame)) return current->lastMapped;
      refuse(frame, "offered again with other content");
    }
    // After a segment's samples 0 to 479, `next` is 480: a frame at 240 or at 960 is refused.
    if (frame.sourceFirstSample() != current->next)
      refuse(frame, "its segment stands at sample " + std::to_string(current->next));
    base = current->base;
    sourceOffset = current->sourceOffset;
  } else {
    // Holds only while the source has no segment at all; later segments must begin at sample 0
    // even with permission.
    const bool mayStartMidway = allowInitialMidSegment_ && !current;
    if (frame.sourceFirstSample() != 0 && !mayStartMidway)
      refuse(frame, "a new segment that does not begin at sample 0");
    // The subtraction cannot wrap, since frames before the origin were refused above. A start 500
    // ms after the origin gives base 12,000 at 24 kHz.
    base = audio::samplesForNS(frame.monoStartNS() - originNS);
    if (current) {
      const auto previousEnd = audio::checkedAdd(current->lastMapped.sourceFirstSample(),
                                                 current->lastMapped.sampleCount());
      // The end is exclusive, so a segment may begin exactly where the previous one stopped.
      if (!previousEnd || base < *previousEnd)
        refuse(frame, "a new segment at timeline sample " + std::to_string(base) +
                          " overlaps the previous one");
    }
    // Lets a resumed segment land on its base: with base 12,000 and a first frame at local sample
    // 4,800, that frame maps to 12,000 and one at 5,280 to 12,480.
    sourceOffset = frame.sourceFirstSample();
  }

  // sourceFirstSample ≥ sourceOffset: a continuing frame starts at `next`,
  // which never falls below the segment's offset.
  const auto position = audio::checkedAdd(base, frame.sourceFirstSample() - sourceOffset);
  if (!position) refuse(frame, "its timeline position overflows");
  NativeAudioFrame mapped = frame.withSourceFirstSample(*position);
  // Validated frames cannot overflow their own end sample.
  const std::uint64_t next = frame.sourceFirstSample() + frame.sampleCount();
  // `next` counts in the segment's own samples, not timeline ones. The unmapped frame is kept
  // beside the mapped one because a repeat is compared with what was offered.
  current = Segment{frame.segmentID(), frame.epoch(), base, sourceOffset, next, frame, mapped};
  return mapped;
}

}  // namespace norvale
