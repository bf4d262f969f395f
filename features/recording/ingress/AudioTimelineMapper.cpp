#include "features/recording/ingress/AudioTimelineMapper.h"

#include "features/recording/ingress/AudioArithmetic.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

bool sameContent(const NativeAudioFrame& a, const NativeAudioFrame& b) {
  return a.sourceFirstSample() == b.sourceFirstSample() && a.monoStartNS() == b.monoStartNS() &&
         a.isInputGap() == b.isInputGap() && a.pcm16LE() == b.pcm16LE();
}

}  // namespace

NativeAudioFrame AudioTimelineMapper::map(const NativeAudioFrame& frame, std::uint64_t originNS) {
  if ((origin_ && *origin_ != originNS) || frame.monoStartNS() < originNS)
    throw AudioCaptureFailure(Kind::invalidPCM);
  // The origin stays fixed even if a later step refuses this frame.
  origin_ = originNS;

  auto& current = segments_[static_cast<std::size_t>(frame.source())];
  std::uint64_t base = 0;
  std::uint64_t sourceOffset = 0;
  if (current && current->id == frame.segmentID()) {
    if (current->epoch != frame.epoch()) throw AudioCaptureFailure(Kind::staleEpoch);
    if (current->lastOriginal.id() == frame.id()) {
      if (sameContent(current->lastOriginal, frame)) return current->lastMapped;
      throw AudioCaptureFailure(Kind::invalidPCM);
    }
    if (frame.sourceFirstSample() != current->next) throw AudioCaptureFailure(Kind::invalidPCM);
    base = current->base;
    sourceOffset = current->sourceOffset;
  } else {
    const bool mayStartMidway = allowInitialMidSegment_ && !current;
    if (frame.sourceFirstSample() != 0 && !mayStartMidway)
      throw AudioCaptureFailure(Kind::invalidPCM);
    base = audio::samplesForNS(frame.monoStartNS() - originNS);
    if (current) {
      const auto previousEnd = audio::checkedAdd(current->lastMapped.sourceFirstSample(),
                                                 current->lastMapped.sampleCount());
      if (!previousEnd || base < *previousEnd) throw AudioCaptureFailure(Kind::invalidPCM);
    }
    sourceOffset = frame.sourceFirstSample();
  }

  // sourceFirstSample ≥ sourceOffset: a continuing frame starts at `next`,
  // which never falls below the segment's offset.
  const auto position = audio::checkedAdd(base, frame.sourceFirstSample() - sourceOffset);
  if (!position) throw AudioCaptureFailure(Kind::invalidPCM);
  NativeAudioFrame mapped = frame.withSourceFirstSample(*position);
  // Validated frames cannot overflow their own end sample.
  const std::uint64_t next = frame.sourceFirstSample() + frame.sampleCount();
  current = Segment{frame.segmentID(), frame.epoch(), base, sourceOffset, next, frame, mapped};
  return mapped;
}

}  // namespace norvale
