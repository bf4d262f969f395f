/*
 * Turns PCM runs into numbered, timed frames in two steps, checking and drawing ids first,
 * building afterwards. prepare() is the gate all paths share; slice() then builds a list of
 * frames, while both sliceFrame() overloads build one through takeFrame(). Ids leave ids_ and
 * nextSample_ advances only once the frames exist.
 */
#include "features/recording/ingress/PCMFrameSlicer.h"

#include <algorithm>

#include "features/recording/ingress/AudioArithmetic.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

void PCMFrameSlicer::prepare(std::span<const std::uint8_t> pcm, std::uint64_t monoStartNS,
                             bool isInputGap, std::size_t pieces) {
  const auto refuse = [] { return AudioCaptureFailure(AudioCaptureFailure::Kind::invalidPCM); };
  const std::size_t bytes = pcm.size();
  if (bytes == 0 || bytes % 2 != 0 || bytes > maximumSliceBytes) throw refuse();
  if (isInputGap && bytes > audio::maximumFrameBytes) throw refuse();
  const std::uint64_t samples = bytes / 2;
  const auto duration = audio::durationNS(samples);
  // Both the end sample and the end time must fit, so adding an offset inside the run to
  // nextSample_ can't wrap later.
  if (!audio::checkedAdd(nextSample_, samples) || !duration ||
      !audio::checkedAdd(monoStartNS, *duration))
    throw refuse();

  if (ids_.size() < pieces) {
    // Drawn into a local first, so a failed draw leaves ids_ as it was. With 2 ids left and 3
    // needed, 256 more join the 2.
    const auto drawn = crypto::UUID::randomBatch(std::max(pieces, idBatch));
    ids_.insert(ids_.end(), drawn.begin(), drawn.end());
  }
}

std::vector<NativeAudioFrame> PCMFrameSlicer::slice(std::span<const std::uint8_t> pcm,
                                                    std::uint64_t monoStartNS, bool isInputGap) {
  const std::size_t bytes = pcm.size();
  // Rounds up: 10,000 bytes give 14,799 / 4,800 = 3 pieces, of 4,800, 4,800 and 400 bytes.
  const std::size_t pieces = (bytes + audio::maximumFrameBytes - 1) / audio::maximumFrameBytes;
  prepare(pcm, monoStartNS, isInputGap, pieces);

  std::vector<NativeAudioFrame> frames;
  frames.reserve(pieces);
  for (std::size_t offset = 0; offset < bytes; offset += audio::maximumFrameBytes) {
    const std::size_t length = std::min<std::size_t>(audio::maximumFrameBytes, bytes - offset);
    // Each piece is timed from the start of the run, never from the previous piece.
    const std::uint64_t start = monoStartNS + *audio::durationNS(offset / 2);
    // Reads ids from the back without removing them: of 256, three pieces take indexes 255, 254
    // and 253. A throw in mid-loop thus leaves ids_ and nextSample_ unchanged.
    frames.emplace_back(ids_[ids_.size() - 1 - offset / audio::maximumFrameBytes], epoch_, source_,
                        segmentID_, nextSample_ + offset / 2, start,
                        PCMBytes::copy(pcm.subspan(offset, length)), isInputGap);
  }
  ids_.erase(ids_.end() - static_cast<std::ptrdiff_t>(pieces), ids_.end());
  nextSample_ += bytes / 2;
  return frames;
}

NativeAudioFrame PCMFrameSlicer::sliceFrame(std::span<const std::uint8_t> pcm,
                                            std::uint64_t monoStartNS, bool isInputGap) {
  // prepare() alone would admit a run of up to 96,000 bytes when it is no gap.
  if (pcm.size() > audio::maximumFrameBytes)
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidPCM);
  prepare(pcm, monoStartNS, isInputGap, 1);
  return takeFrame(PCMBytes::copy(pcm), monoStartNS, isInputGap);
}

NativeAudioFrame PCMFrameSlicer::sliceFrame(const PCMBytes& pcm, std::uint64_t monoStartNS,
                                            bool isInputGap) {
  if (pcm.size() > audio::maximumFrameBytes)
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidPCM);
  prepare(pcm.span(), monoStartNS, isInputGap, 1);
  return takeFrame(pcm, monoStartNS, isInputGap);
}

NativeAudioFrame PCMFrameSlicer::takeFrame(PCMBytes pcm, std::uint64_t monoStartNS,
                                           bool isInputGap) {
  // Counted before std::move below gives the bytes away.
  const std::size_t samples = pcm.size() / 2;
  NativeAudioFrame frame(ids_.back(), epoch_, source_, segmentID_, nextSample_, monoStartNS,
                         std::move(pcm), isInputGap);
  ids_.pop_back();
  nextSample_ += samples;
  return frame;
}

}  // namespace norvale
