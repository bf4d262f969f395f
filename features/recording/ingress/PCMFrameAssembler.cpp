/*
 * Gathers runs of any length into one pending buffer and hands it to the slicer when it holds
 * 4,800 bytes, when it has aged enough, or when a gap or the end of the segment forces it out. Two
 * counts drive the timing: samples accepted here and samples already numbered by the slicer, which
 * is where the pending frame starts. Times are computed from those counts and the origin. After
 * finish() or invalidate(), calls that would add or flush audio throw.
 */
#include "features/recording/ingress/PCMFrameAssembler.h"

#include <algorithm>
#include <cstring>

#include "features/recording/ingress/AudioArithmetic.h"
#include "features/recording/ingress/AudioSampleKernels.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

// One full frame of zeros, enough for the longest gap chunk of 2,400 samples.
constexpr std::array<std::uint8_t, PCMFrameAssembler::frameBytes> kSilence{};

}  // namespace

PCMFrameAssembler::PCMFrameAssembler(crypto::UUID epoch, AudioSource source, std::uint64_t originNS,
                                     crypto::UUID segmentID)
    : slicer_(epoch, source, segmentID), originNS_(originNS) {}

std::optional<std::uint64_t> PCMFrameAssembler::timestamp(std::uint64_t sample) const {
  const auto duration = audio::durationNS(sample);
  return duration ? audio::checkedAdd(originNS_, *duration) : std::nullopt;
}

std::vector<NativeAudioFrame> PCMFrameAssembler::append(std::span<const std::uint8_t> pcm,
                                                        std::uint64_t arrivalNS) {
  std::vector<NativeAudioFrame> frames;
  append(pcm, arrivalNS, frames);
  return frames;
}

void PCMFrameAssembler::append(std::span<const std::uint8_t> pcm, std::uint64_t arrivalNS,
                               std::vector<NativeAudioFrame>& frames) {
  appendFilled(pcm.size(), arrivalNS, frames,
               [pcm](std::uint8_t* to, std::size_t offset, std::size_t count) {
                 std::memcpy(to, pcm.data() + offset, count);
               });
}

void PCMFrameAssembler::appendQuantised(std::span<const float> samples, std::uint64_t arrivalNS,
                                        std::vector<NativeAudioFrame>& frames) {
  const auto quantise = AudioSampleKernels::best().quantise;
  // A frame holds whole samples, so every piece starts and ends on one.
  appendFilled(samples.size() * 2, arrivalNS, frames,
               [samples, quantise](std::uint8_t* to, std::size_t offset, std::size_t count) {
                 quantise(samples.data() + offset / 2, count / 2, to);
               });
}

// Shared by both append paths, which differ only in how `fill` writes a piece. Each check comes
// before the first change to the pending state, so a refused run leaves nothing half added.
template <class Fill>
void PCMFrameAssembler::appendFilled(std::size_t bytes, std::uint64_t arrivalNS,
                                     std::vector<NativeAudioFrame>& frames, const Fill& fill) {
  if (finished_) throw AudioCaptureFailure(Kind::invalidState);
  if (bytes % 2 != 0 || bytes > PCMFrameSlicer::maximumSliceBytes)
    throw AudioCaptureFailure(Kind::invalidPCM);
  // Checking the end of the whole run here is what allows the loop to dereference timestamps
  // without testing them.
  const auto total = audio::checkedAdd(acceptedSamples_, bytes / 2);
  if (!total || !timestamp(*total)) throw AudioCaptureFailure(Kind::invalidPCM);
  if (pendingSinceNS_ && arrivalNS < *pendingSinceNS_)
    throw AudioCaptureFailure(Kind::invalidState);

  std::size_t offset = 0;
  while (offset < bytes) {
    if (pendingSize_ == 0) {
      // Set only when a frame starts, so later runs do not make a waiting partial frame look
      // younger.
      pendingSinceNS_ = arrivalNS;
      if (!pending_) pending_ = std::make_shared_for_overwrite<std::uint8_t[]>(frameBytes);
    }
    // With 4,700 bytes pending, a run of 300 gives 100 to this frame and 200 to the next.
    const std::size_t take = std::min(bytes - offset, frameBytes - pendingSize_);
    fill(pending_.get() + pendingSize_, offset, take);
    pendingSize_ += take;
    acceptedSamples_ += take / 2;
    offset += take;
    if (pendingSize_ == frameBytes) {
      // Every sample up to *total has a valid time (checked above), so this cannot fail.
      frames.push_back(slicer_.sliceFrame(PCMBytes(pending_, frameBytes),
                                          *timestamp(slicer_.nextSample()), false));
      // The frame owns these bytes now; the next frame gets its own.
      pending_.reset();
      pendingSize_ = 0;
      pendingSinceNS_.reset();
    }
  }
}

std::optional<NativeAudioFrame> PCMFrameAssembler::emitPending() {
  if (pendingSize_ == 0) return std::nullopt;
  const auto start = timestamp(slicer_.nextSample());
  if (!start) throw AudioCaptureFailure(Kind::invalidPCM);
  auto frame = slicer_.sliceFrame(PCMBytes(pending_, pendingSize_), *start, false);
  // Cleared only after the slicer has returned, so a throw above keeps the pending audio.
  pending_.reset();
  pendingSize_ = 0;
  pendingSinceNS_.reset();
  return frame;
}

std::optional<NativeAudioFrame> PCMFrameAssembler::flushIfDue(std::uint64_t nowNS) {
  if (finished_) throw AudioCaptureFailure(Kind::invalidState);
  if (!pendingSinceNS_) return std::nullopt;
  if (nowNS < *pendingSinceNS_) throw AudioCaptureFailure(Kind::invalidState);
  // The check above keeps this subtraction from wrapping. An age of exactly 100 ms is already due.
  if (nowNS - *pendingSinceNS_ < partialAgeNS) return std::nullopt;
  return emitPending();
}

std::vector<NativeAudioFrame> PCMFrameAssembler::insertInputGap(std::int64_t sampleCount) {
  if (sampleCount < minimumInputGapSamples || sampleCount > maximumInputGapSamples || finished_)
    throw AudioCaptureFailure(Kind::invalidPCM);
  const auto n = static_cast<std::uint64_t>(sampleCount);
  const auto total = audio::checkedAdd(acceptedSamples_, n);
  if (!total || !timestamp(*total)) throw AudioCaptureFailure(Kind::invalidPCM);

  std::vector<NativeAudioFrame> frames;
  // The partial frame holds earlier samples, so it must take its sample numbers before the silence
  // does.
  if (auto partial = emitPending()) frames.push_back(std::move(*partial));
  std::uint64_t remaining = n;
  while (remaining > 0) {
    // Never leave a remainder shorter than the shortest gap frame.
    std::uint64_t chunk = 2'400;
    // With 2,500 samples left, a full chunk would leave 100, too short for a gap frame, so the
    // chunk is 2,260 and leaves 240. From 2,640 on, a full chunk leaves at least 240.
    if (remaining <= 2'400)
      chunk = remaining;
    else if (remaining < 2'640)
      chunk = remaining - 240;
    frames.push_back(slicer_.sliceFrame(std::span(kSilence.data(), chunk * 2),
                                        *timestamp(slicer_.nextSample()), true));
    remaining -= chunk;
  }
  // Counts the silence only; the partial frame's samples were counted when they were appended.
  acceptedSamples_ += n;
  return frames;
}

std::optional<NativeAudioFrame> PCMFrameAssembler::finish() {
  if (finished_) throw AudioCaptureFailure(Kind::invalidState);
  auto last = emitPending();
  // Set after the last frame is out, so a throw from emitPending() does not end the segment.
  finished_ = true;
  return last;
}

// acceptedSamples_ keeps counting the dropped audio, so afterwards it can exceed the emitted
// count.
void PCMFrameAssembler::invalidate() {
  finished_ = true;
  pending_.reset();
  pendingSize_ = 0;
  pendingSinceNS_.reset();
}

std::optional<std::uint64_t> PCMFrameAssembler::endTimestampNS() const {
  if (acceptedSamples_ == 0) return std::nullopt;
  const auto end = timestamp(acceptedSamples_);
  if (!end) throw AudioCaptureFailure(Kind::invalidPCM);
  return end;
}

}  // namespace norvale
