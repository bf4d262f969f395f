/*
 * Builds one captured stretch of PCM as a value that is checked in the constructor, so later code
 * need not test it again. Both derived frames, the cut one and the moved one, go back through that
 * constructor and obey the same limits. Each refusal throws the one failure kind, invalidPCM.
 */
#include "features/recording/ingress/NativeAudioFrame.h"

#include <algorithm>

#include "features/recording/ingress/AudioArithmetic.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

[[noreturn]] void refuse() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidPCM);
}

}  // namespace

NativeAudioFrame::NativeAudioFrame(crypto::UUID id, crypto::UUID epoch, AudioSource source,
                                   crypto::UUID segmentID, std::uint64_t sourceFirstSample,
                                   std::uint64_t monoStartNS, PCMBytes pcm16LE, bool isInputGap)
    : id_(id),
      epoch_(epoch),
      source_(source),
      segmentID_(segmentID),
      sourceFirstSample_(sourceFirstSample),
      monoStartNS_(monoStartNS),
      pcm16LE_(std::move(pcm16LE)),
      isInputGap_(isInputGap) {
  // Reads the member because the parameter has already been moved from.
  const std::size_t bytes = pcm16LE_.size();
  if (bytes == 0 || bytes % 2 != 0 || bytes > audio::maximumFrameBytes) refuse();
  const std::uint64_t samples = bytes / 2;
  // The exclusive end must fit in 64 bits too, so one sample at the highest sample number is
  // refused.
  if (!audio::checkedAdd(sourceFirstSample_, samples)) refuse();
  const auto duration = audio::durationNS(samples);
  if (!duration || !audio::checkedAdd(monoStartNS_, *duration)) refuse();
  if (isInputGap_) {
    if (samples < audio::minimumGapSamples || samples > audio::maximumGapSamples) refuse();
    const auto span = pcm16LE_.span();
    if (std::any_of(span.begin(), span.end(), [](std::uint8_t byte) { return byte != 0; }))
      refuse();
  }
}

std::optional<NativeAudioFrame> NativeAudioFrame::liveSuffix(std::uint64_t position) const {
  if (position <= sourceFirstSample_) return *this;
  if (isInputGap_) return std::nullopt;
  // Cannot wrap, since positions at or before the start returned above.
  const std::uint64_t skipped = position - sourceFirstSample_;
  if (pcm16LE_.size() < 2 || skipped >= sampleCount()) return std::nullopt;
  const auto advance = audio::durationNS(skipped);
  // The new start is one duration computed from the original start, so rounding does not build up:
  // 240 skipped samples add exactly 10,000,000 ns.
  const auto start = advance ? audio::checkedAdd(monoStartNS_, *advance) : std::nullopt;
  if (!start) refuse();
  return NativeAudioFrame(id_, epoch_, source_, segmentID_, position, *start,
                          pcm16LE_.suffix(static_cast<std::size_t>(skipped) * 2), false);
}

NativeAudioFrame NativeAudioFrame::withSourceFirstSample(std::uint64_t position) const {
  return NativeAudioFrame(id_, epoch_, source_, segmentID_, position, monoStartNS_, pcm16LE_,
                          isInputGap_);
}

}  // namespace norvale
