#include "core/audio/PCMFrameSlicer.h"

#include "core/audio/AudioArithmetic.h"
#include "core/audio/AudioCaptureFailure.h"

namespace norvale {

std::vector<NativeAudioFrame> PCMFrameSlicer::slice(std::span<const std::uint8_t> pcm,
                                                    std::uint64_t monoStartNS, bool isInputGap) {
  const auto refuse = [] { return AudioCaptureFailure(AudioCaptureFailure::Kind::invalidPCM); };
  const std::size_t bytes = pcm.size();
  if (bytes == 0 || bytes % 2 != 0 || bytes > maximumSliceBytes) throw refuse();
  if (isInputGap && bytes > audio::maximumFrameBytes) throw refuse();
  const std::uint64_t samples = bytes / 2;
  const auto duration = audio::durationNS(samples);
  if (!audio::checkedAdd(nextSample_, samples) || !duration ||
      !audio::checkedAdd(monoStartNS, *duration))
    throw refuse();

  std::vector<NativeAudioFrame> frames;
  frames.reserve((bytes + audio::maximumFrameBytes - 1) / audio::maximumFrameBytes);
  for (std::size_t offset = 0; offset < bytes; offset += audio::maximumFrameBytes) {
    const std::size_t length = std::min<std::size_t>(audio::maximumFrameBytes, bytes - offset);
    // Each piece is timed from the start of the run, never from the previous piece.
    const std::uint64_t start = monoStartNS + *audio::durationNS(offset / 2);
    frames.emplace_back(crypto::UUID::random(), epoch_, source_, segmentID_,
                        nextSample_ + offset / 2, start,
                        PCMBytes::copy(pcm.subspan(offset, length)), isInputGap);
  }
  nextSample_ += samples;
  return frames;
}

}  // namespace norvale
