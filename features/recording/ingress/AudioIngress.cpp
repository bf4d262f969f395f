/*
 * Takes device audio from capture callbacks, checks and copies it into bounded memory, and later
 * converts the copies on a queue into frames for the RAM buffer. submitPCM stamps a buffer with
 * its route revision under lock_; pump takes the copies in turn, and process checks the revision
 * again, since the route may have changed in between. A failure is ignored, handed to route
 * recovery, or retires the memory and so ends the run, with the report following on the queue. The
 * end resolves the finish waiters and flushes the diagnostics once.
 */
#include "features/recording/ingress/AudioIngress.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "base/async/Executor.h"
#include "base/check/Verify.h"
#include "base/log/Log.h"
#include "features/recording/ingress/AudioArithmetic.h"
#include "features/recording/ingress/AudioPCMConverter.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/ingress/NativeAudioFrame.h"
#include "features/recording/ingress/PCMFrameAssembler.h"
#include "platform/audio/AudioPCMBufferView.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

constexpr double kMinimumRate = 8'000;
constexpr double kMaximumRate = 192'000;
constexpr double kMaximumMediaNS = 500'000'000;
constexpr std::uint64_t kLowerBoundGapNS = 60'000'000'000;

// Faults that can be blamed on one source. failInput weighs these against the state of that
// source's route and may ignore them or recover; other kinds go straight to fail.
bool isSourceFault(Kind failure) {
  switch (failure) {
    case Kind::invalidPCM:
    case Kind::deviceUnavailable:
    case Kind::deviceChanged:
    case Kind::inputFormatChanged:
    case Kind::timestampForwardGap:
    case Kind::timestampOverlap:
    case Kind::conversionFailed:
      return true;
    default:
      return false;
  }
}

// Kinds after which the frames already in the RAM buffer may still be drained. fail also needs the
// drain to be armed and drainsInterruptions_ to be set.
bool isDrainableFailure(Kind failure) {
  return failure == Kind::inputFormatChanged || failure == Kind::timestampForwardGap ||
         failure == Kind::timestampOverlap;
}

// The sizes of a buffer that passed validate: the bytes of one buffer in the list, the bytes of
// all of them, and the playing time rounded up to whole nanoseconds.
struct BufferShape {
  std::uint32_t bytesPerBuffer = 0;
  std::int64_t totalBytes = 0;
  std::uint64_t mediaNS = 0;
};

// The checks a device buffer must pass before it is copied; `refusal` names
// the one it failed.
std::optional<BufferShape> validate(const AudioDeviceBuffers& pcm, AudioSource source,
                                    const char*& refusal) {
  const AudioFormat& format = pcm.format;
  // The reason is set before its check, so an early return leaves the right text for the log; it
  // becomes null only at the end.
  refusal = "no frames, or more than its capacity";
  if (pcm.frameLength == 0 || pcm.frameCapacity < pcm.frameLength) return std::nullopt;
  refusal = "a sample rate out of range";
  if (!std::isfinite(format.sampleRate) || format.sampleRate < kMinimumRate ||
      format.sampleRate > kMaximumRate)
    return std::nullopt;
  refusal = "a channel count out of range";
  if (format.channelCount < 1 || format.channelCount > AudioPCMBufferView::maximumChannels)
    return std::nullopt;
  // Stereo makes one buffer when interleaved and two when planar. The match is checked before the
  // loop below uses bufferCount as its bound.
  const std::uint32_t expectedBuffers = format.interleaved ? 1 : format.channelCount;
  refusal = "a buffer count that does not fit the layout";
  if (pcm.bufferCount != expectedBuffers) return std::nullopt;
  const std::uint32_t frameBytes = bytesPerBufferFrame(format);
  refusal = "a sample format of no size";
  if (frameBytes == 0) return std::nullopt;
  const double duration = static_cast<double>(pcm.frameLength) / format.sampleRate;
  refusal = "more than 0.5 s in one buffer";
  // Written as a negation so that a NaN would be refused as well.
  if (!(duration <= 0.5)) return std::nullopt;
  // Rounded up, so the reservation never counts less time than the buffer holds: 1,024 frames at
  // 48,000 Hz last 21,333,333.3 ns and count as 21,333,334.
  const double mediaNS = std::ceil(duration * 1e9);
  if (!std::isnormal(mediaNS) || mediaNS <= 0 || mediaNS > kMaximumMediaNS) return std::nullopt;
  // Multiplied in 64 bits so that the product cannot wrap before the limit is checked. 480 stereo
  // float32 frames take 3,840 bytes interleaved in one buffer, or 1,920 in each of two planar
  // ones.
  const std::uint64_t bytesPerBuffer = std::uint64_t{frameBytes} * pcm.frameLength;
  const std::uint64_t totalBytes = bytesPerBuffer * pcm.bufferCount;
  const std::uint64_t limit = source == AudioSource::microphone
                                  ? AudioIngress::microphoneCallbackLimitBytes
                                  : AudioIngress::systemCallbackLimitBytes;
  refusal = "more bytes than one callback may bring";
  if (bytesPerBuffer > limit || totalBytes > limit) return std::nullopt;
  const std::uint32_t channelsPerBuffer = format.interleaved ? format.channelCount : 1;
  refusal = "a buffer whose size, channels or data do not fit its frames";
  for (std::uint32_t i = 0; i < pcm.bufferCount; ++i) {
    const auto& buffer = pcm.buffers[i];
    // The size must match exactly, not just suffice. As byteSize has 32 bits and at least one
    // buffer is compared, the match also makes the narrowing of bytesPerBuffer below lossless.
    if (buffer.byteSize != bytesPerBuffer || !buffer.data ||
        buffer.channelCount != channelsPerBuffer)
      return std::nullopt;
  }
  refusal = nullptr;
  return BufferShape{static_cast<std::uint32_t>(bytesPerBuffer),
                     static_cast<std::int64_t>(totalBytes), static_cast<std::uint64_t>(mediaNS)};
}

std::string rateText(double rate) {
  std::ostringstream text;
  text << rate;
  return text.str();
}

// A buffer's shape for the log, never its samples.
std::string describe(const AudioDeviceBuffers& pcm, AudioSource source) {
  const AudioFormat& format = pcm.format;
  std::string text = source == AudioSource::microphone ? "microphone" : "system";
  text += " buffer (" + std::to_string(pcm.frameLength) + " frames of capacity " +
          std::to_string(pcm.frameCapacity) + ", " + rateText(format.sampleRate) + " Hz, " +
          std::to_string(format.channelCount) + " channels, " +
          (format.interleaved ? "interleaved" : "planar") + ", " +
          std::to_string(bytesPerBufferFrame(format)) + " bytes a frame per buffer, " +
          std::to_string(pcm.bufferCount) + " buffers of";
  // Also bounded by the array, because this describes buffers that validate refused, whose
  // bufferCount may be larger than the list.
  for (std::uint32_t i = 0; i < pcm.bufferCount && i < pcm.buffers.size(); ++i)
    text += " " + std::to_string(pcm.buffers[i].byteSize);
  return text + " bytes)";
}

// A gap of 75 s is recorded as 60,000 ms with isLowerBound set; one of exactly 60 s gives the same
// length without the flag.
AudioForwardGapWitness gapWitness(AudioSource source, bool fallback, std::uint64_t gapNS) {
  AudioForwardGapWitness witness;
  witness.source = source;
  witness.clock = fallback ? AudioForwardGapWitness::Clock::callbackFallback
                           : AudioForwardGapWitness::Clock::hostPTS;
  witness.deltaMilliseconds = std::min(static_cast<double>(gapNS) / 1e6, 60'000.0);
  witness.isLowerBound = gapNS > kLowerBoundGapNS;
  return witness;
}

void appendFrames(std::vector<NativeAudioFrame>& into, std::vector<NativeAudioFrame> frames) {
  for (auto& frame : frames) into.push_back(std::move(frame));
}

}  // namespace

Task<void> awaitAudioIngressFinish(std::weak_ptr<AudioIngress> ingress);

namespace {

// Builds an awaiter that looks the ingress up only when it is awaited. If the ingress is gone by
// then, the run is over and the completion resolves at once.
CompletionAwaiter<void> finishAwaiter(std::weak_ptr<AudioIngress> weak,
                                      std::function<void(AudioIngress&, Completion<void>)> attach) {
  return CompletionAwaiter<void>(
      [weak = std::move(weak), attach = std::move(attach)](
          Completion<void> completion, const TaskContext&) -> std::function<void()> {
        if (auto ingress = weak.lock())
          attach(*ingress, completion);
        else
          completion.resolve();
        return {};
      });
}

}  // namespace

// Holds the ingress weakly, so waiting does not keep it alive; its destructor resolves whoever is
// still registered.
Task<void> awaitAudioIngressFinish(std::weak_ptr<AudioIngress> ingress) {
  auto awaiter = finishAwaiter(std::move(ingress), [](AudioIngress& target, Completion<void> done) {
    target.registerFinish(std::move(done));
  });
  co_await std::move(awaiter);
}

std::shared_ptr<AudioIngress> AudioIngress::create(Configuration configuration) {
  std::shared_ptr<AudioIngress> ingress(new AudioIngress(std::move(configuration)));
  std::weak_ptr<AudioIngress> weak = ingress;
  Executor* queue = &ingress->queue_;
  if (ingress->paced_) ingress->memory_.setPacedHold(pacedHoldNS);
  // The memory belongs to the ingress and keeps this callback, so a strong pointer in it would be
  // a cycle that never frees either. A wake only posts the pump, so no conversion runs on the
  // thread that submits audio.
  ingress->memory_.setWake([weak, queue] {
    queue->post([weak] {
      if (auto strong = weak.lock()) strong->pump();
    });
  });
  return ingress;
}

AudioIngress::AudioIngress(Configuration configuration)
    : epoch_(configuration.epoch),
      buffer_(configuration.buffer),
      queue_(configuration.queue),
      leaseNowNS_(std::move(configuration.leaseNowNS)),
      hostNowNS_(std::move(configuration.hostNowNS)),
      receiptNowNS_(std::move(configuration.receiptNowNS)),
      timingOutput_(configuration.timingOutput
                        ? std::move(configuration.timingOutput)
                        : [](const std::vector<AudioTimingRecord>&
                                 records) { AudioTimingDiagnostics::write(records); }),
      stageOutput_(
          configuration.stageOutput
              ? std::move(configuration.stageOutput)
              : [](const AudioInputStageRecord& record) { AudioInputStages::write(record); }),
      listener_(std::move(configuration.listener)),
      drainsInterruptions_(configuration.drainsInterruptions),
      recoversMicrophone_(configuration.recoversMicrophone),
      recoversSystemCapture_(configuration.recoversSystemCapture),
      paced_(configuration.pacedConversion),
      inputStages_(audio::timingDiagnosticsEnabled(configuration.diagnosticEnvironment),
                   receiptNowNS_),
      systemRouteRevision_(crypto::UUID::random()),
      timingDiagnostics_(configuration.diagnosticEnvironment) {
  // The clocks are called without a null check later on. The listener may be missing only when
  // draining and both recoveries are off: those paths call it unchecked, while the plain end of a
  // run tests it first.
  VERIFY(leaseNowNS_ && hostNowNS_ && receiptNowNS_);
  VERIFY(listener_ || !(drainsInterruptions_ || recoversMicrophone_ || recoversSystemCapture_));
}

AudioIngress::~AudioIngress() {
  // Whoever still waits for the finish learns that the run is over.
  resolveFinish();
}

// ---------------------------------------------------------------- submission

void AudioIngress::submitPCM(const AudioDeviceBuffers& pcm, AudioSource source,
                             std::uint64_t monoStartNS, bool timestampFallback,
                             std::optional<double> microphoneSampleResidualNS,
                             std::optional<crypto::UUID> systemRevision) {
  // No buffers is no audio, not bad audio: a device may call back with
  // nothing to deliver, and that must not end the run.
  if (pcm.bufferCount == 0) return;

  // Stamped before the checks and the copy, so the arrival time does not include their cost.
  const std::uint64_t arrival = hostNowNS_();
  const char* refusal = nullptr;
  const auto shape = validate(pcm, source, refusal);
  if (!shape) {
    // Bad audio ends the run only while it accepts audio from this route.
    if (!memory_.isActiveAndAccepting()) return;
    std::optional<crypto::UUID> revision;
    {
      // A refused buffer from a replaced or interrupted route is dropped here without a log entry
      // or a failure. The lock is released before failInput, which takes it again.
      std::lock_guard guard(lock_);
      if (!admitsRouteLocked(source, systemRevision, revision)) return;
    }
    log::error(log::Domain::recording,
               "ingress: refused a " + describe(pcm, source) + ": " + refusal);
    failInput(Kind::invalidPCM, source, revision, FailureAdmission::whileAccepting, std::nullopt);
    return;
  }

  Metadata metadata;
  metadata.source = source;
  metadata.monoStartNS = monoStartNS;
  metadata.arrivalNS = arrival;
  metadata.timestampFallback = timestampFallback;
  metadata.microphoneSampleResidualNS = microphoneSampleResidualNS;
  metadata.format = pcm.format;
  metadata.frameLength = pcm.frameLength;
  metadata.bufferCount = pcm.bufferCount;
  metadata.bytesPerBuffer = shape->bytesPerBuffer;

  // A small buffer is copied and published within the reservation's section.
  const bool copied = shape->totalBytes <= AudioIngressMemory::lockedCopyBytes;
  AudioIngressMemory::Admission admission;
  {
    // One section for the route check and the reservation, so that a route
    // change (a tap recovery, a microphone hand-off) cannot slip in between.
    // The memory refuses (closed) once the run no longer accepts audio.
    std::lock_guard guard(lock_);
    if (!admitsRouteLocked(source, systemRevision, metadata.sourceRevision)) return;
    admission = copied ? memory_.admit(shape->totalBytes, shape->mediaNS, metadata, pcm)
                       : memory_.reserve(shape->totalBytes, shape->mediaNS, metadata);
  }

  switch (admission.kind) {
    case AudioIngressMemory::Admission::Kind::closed:
    case AudioIngressMemory::Admission::Kind::dropped:
      // A dropped buffer is marked as a gap by the conversion of the next.
      return;
    // The admission already carries the memory's retirement, so this goes directly to
    // completeFailure instead of through fail, which would try to retire it again. Such an end is
    // not drained.
    case AudioIngressMemory::Admission::Kind::exhausted:
      log::error(log::Domain::audio, "ramLimit: the ingress was handed a buffer it can never hold");
      completeFailure(Kind::ramLimit, admission.retirement->wasActive, false);
      return;
    case AudioIngressMemory::Admission::Kind::admitted:
      break;
  }

  if (copied) {
    if (source == AudioSource::microphone)
      inputStages_.add(AudioInputStages::Counter::copiedFrames, pcm.frameLength);
    // Called after lock_ was released, as is the copying of larger buffers below.
    if (admission.wakeDue) memory_.wake();
    return;
  }
  AudioIngressOwnedCopy copy(memory_, admission.ticket);
  for (std::uint32_t i = 0; i < pcm.bufferCount; ++i) {
    const auto* bytes = static_cast<const std::uint8_t*>(pcm.buffers[i].data);
    // Buffers are packed back to back: with 1,920 bytes in each, the second planar channel starts
    // at byte 1,920. processChecked works out its channel pointers from the same offsets.
    copy.write(std::size_t{i} * shape->bytesPerBuffer, {bytes, shape->bytesPerBuffer});
  }
  if (source == AudioSource::microphone)
    inputStages_.add(AudioInputStages::Counter::copiedFrames, pcm.frameLength);
  // When the memory does not take the finished copy, its space is given back here and the buffer
  // is lost without a failure.
  if (!memory_.publish(copy)) copy.release();
}

// Decides whether a buffer may enter and which revision it is stamped with; the caller holds
// lock_. A system buffer without a revision counts as the current tap's, and one naming an older
// tap is refused. A microphone buffer gets the revision current at this moment, which is empty
// until the first hand-off begins.
bool AudioIngress::admitsRouteLocked(AudioSource source,
                                     const std::optional<crypto::UUID>& systemRevision,
                                     std::optional<crypto::UUID>& revision) const {
  if (source == AudioSource::system) {
    const crypto::UUID system = systemRevision.value_or(systemRouteRevision_);
    if (system != systemRouteRevision_ || systemCaptureInterrupted_) return false;
    revision = system;
    return true;
  }
  revision = microphoneRouteRevision_;
  return !rejectedMicInputLocked(revision);
}

// ---------------------------------------------------------------- the queue

void AudioIngress::pump(int batch) {
  struct TellOnExit {
    AudioIngress& ingress;
    ~TellOnExit() { ingress.tellBufferChange(); }
  } tell{*this};
  // The copy just converted is released by the next take, under its lock.
  AudioIngressMemory::Next next;
  // Points at the copy handled in the previous round, or null in the first, so that the same call
  // that takes the next copy can give the last one back.
  const auto finished = [&next] { return next.work ? &next.work->owner : nullptr; };
  for (int i = 0; i < batch; ++i) {
    next = memory_.takeNext(finished());
    switch (next.kind) {
      case AudioIngressMemory::Next::Kind::idle:
        return;
      case AudioIngressMemory::Next::Kind::finish:
        // The order matters: finishConverters does nothing once the memory is inactive, and
        // invalidate retires it. The other way round, the last samples of both sources would be
        // lost.
        finishConverters();
        invalidate();
        return;
      case AudioIngressMemory::Next::Kind::work:
        process(*next.work);
        break;
    }
  }
  // The batch is used up, and the last copy has not been returned by a takeNext, so it is handed
  // back here.
  memory_.pumpYielded(finished());
}

// Filters out copies whose route ended while they waited, then converts. Exceptions stop here and
// become input failures with the buffer's own revision, so failInput can ignore those of a route
// that has been replaced.
void AudioIngress::process(const AudioIngressMemory::Work& work) {
  // takeNext hands out work only while the run is active; a failure after
  // that is caught where frames are enqueued.
  const Metadata& metadata = work.metadata;
  const AudioSource source = metadata.source;
  std::optional<crypto::UUID> revision;
  {
    std::lock_guard guard(lock_);
    if (source == AudioSource::system) {
      const crypto::UUID system = metadata.sourceRevision.value_or(systemRouteRevision_);
      if (system != systemRouteRevision_ || systemCaptureInterrupted_) return;
      revision = system;
    } else {
      // Asks only whether the revision was rejected, not whether it is still current. Audio of the
      // old microphone that was queued before a hand-off is therefore still converted, until the
      // first buffer with the new revision rotates the conversion.
      if (rejectedMicInputLocked(metadata.sourceRevision)) return;
      revision = metadata.sourceRevision;
    }
  }
  try {
    processChecked(work, source, revision);
  } catch (const AudioCaptureFailure& failure) {
    if (failure.kind() == Kind::invalidPCM || failure.kind() == Kind::conversionFailed) {
      const AudioFormat& format = metadata.format;
      log::error(log::Domain::recording,
                 std::string("ingress: converting a ") +
                     (source == AudioSource::microphone ? "microphone" : "system") + " buffer (" +
                     std::to_string(metadata.frameLength) + " frames, " +
                     rateText(format.sampleRate) + " Hz, " + std::to_string(format.channelCount) +
                     " channels) failed: " + std::string(failure.code()));
    }
    // Admitted audio is still converted after the memory was closed for a finish, so unlike the
    // refusal in submitPCM this does not ask for a run that still accepts audio.
    failInput(failure.kind(), source, revision, FailureAdmission::always, std::nullopt);
  } catch (...) {
    failInput(Kind::conversionFailed, source, revision, FailureAdmission::always, std::nullopt);
  }
}

// Converts one copy: switches the conversion if the route changed, compares the start with the
// expected one, marks or rejects a gap, then resamples and enqueues the frames this completes.
// Runs only for work taken by pump, as the conversion state it changes is not guarded by lock_.
void AudioIngress::processChecked(const AudioIngressMemory::Work& work, AudioSource source,
                                  const std::optional<crypto::UUID>& revision) {
  const Metadata& metadata = work.metadata;
  const std::uint64_t start = metadata.monoStartNS;
  const std::uint64_t arrival = metadata.arrivalNS;
  // Comes before any conversion state changes, so a throw here leaves the segment as it was.
  buffer_.checkAcquisition(epoch_, leaseNowNS_());

  if (source == AudioSource::microphone) {
    if (!rotateMicrophoneConversion(revision, start, arrival)) return;
  } else if (convertedSystemRevision_ != revision) {
    // The tap was replaced: audio of the new tap that overlaps what the old
    // one delivered is dropped; the rest starts a new segment.
    if (systemAcceptedEndNS_ && start < *systemAcceptedEndNS_) return;
    // The expected time goes too, so the pause between two taps is not measured as a gap. What the
    // old converter still held is discarded with it.
    conversion(AudioSource::system) = SourceConversion{};
    convertedSystemRevision_ = revision;
  }

  SourceConversion& state = conversion(source);
  const AudioFormat& format = metadata.format;
  // Empty for the first buffer of a segment, which therefore skips the continuity check.
  const std::optional<std::uint64_t> expected = state.nextInputTime;
  if (timingDiagnostics_.enabled()) {
    AudioTimingDiagnostics::Input input;
    input.ptsNS = start;
    input.arrivalNS = arrival;
    input.expectedEndNS = expected;
    input.frameLength = metadata.frameLength;
    input.sampleRate = format.sampleRate;
    input.channels = format.channelCount;
    input.timestampFallback = metadata.timestampFallback;
    // Only collected here; flushTiming writes the records out after the run, so no output happens
    // between buffers.
    for (auto& record : timingDiagnostics_.observe(source, input))
      timingRecords_.push_back(std::move(record));
  }

  // The converter reads the copy in place when it lies in one run of memory;
  // otherwise the copy is gathered into one first.
  std::span<const std::uint8_t> room = work.owner.contiguous();
  if (room.empty()) {
    const std::size_t totalBytes = std::size_t{metadata.bytesPerBuffer} * metadata.bufferCount;
    // Grows to the largest copy seen and is then reused, so later buffers need no allocation.
    if (scratch_.size() < totalBytes) scratch_.resize(totalBytes);
    work.owner.read({scratch_.data(), totalBytes});
    room = {scratch_.data(), totalBytes};
  }
  AudioPCMBufferView view;
  view.format = format;
  view.frameLength = metadata.frameLength;
  view.frameCapacity = metadata.frameLength;
  for (std::uint32_t i = 0; i < metadata.bufferCount; ++i)
    view.data[i] = room.data() + std::size_t{i} * metadata.bytesPerBuffer;

  if (expected) {
    // The distance is taken in the direction that cannot wrap below zero. A start of 1,100,000,000
    // where 1,000,000,000 was expected gives a gap of 100 ms. Within the tolerance, early and late
    // starts are both accepted and neither is corrected.
    const std::uint64_t distance = start >= *expected ? start - *expected : *expected - start;
    // Audio that the memory itself let go accounts for the gap. If 20 ms were dropped, a gap of 20
    // ms is marked, but one that exceeds them by more than the tolerance is judged below as a gap
    // of the source.
    if (distance > continuityToleranceNS && start > *expected && metadata.droppedBeforeNS > 0 &&
        distance <= metadata.droppedBeforeNS + continuityToleranceNS && state.converter &&
        state.assembler) {
      markDroppedAudio(state, source, distance, metadata);
    } else if (distance > continuityToleranceNS) {
      if (start < *expected) throw AudioCaptureFailure(Kind::timestampOverlap);
      const std::uint64_t gap = distance;
      // A system gap needs no further evidence. A microphone gap counts as explained only when the
      // residual that came with the buffer is above 10 ms, at most 500 ms, and agrees with the gap
      // to within one input frame plus 2 ns. At 48,000 Hz that is about 20,835 ns.
      bool explained = source == AudioSource::system;
      if (!explained && metadata.microphoneSampleResidualNS) {
        const double residual = *metadata.microphoneSampleResidualNS;
        explained = std::isfinite(residual) && residual > 10'000'000.0 &&
                    residual <= 500'000'000.0 &&
                    std::fabs(residual - static_cast<double>(gap)) <= 1e9 / format.sampleRate + 2.0;
      }
      // The gap lies between two timestamps, so a fallback in either buffer rules out a repair,
      // and the witness then names the fallback clock.
      const bool previousFallback = state.previousInputFallback.value_or(false);
      bool armed = false;
      {
        std::lock_guard guard(lock_);
        armed = forwardGapDrainArmed_;
      }
      // A repair needs the same format on both sides, as the silence and the audio after it
      // continue the current segment. It also needs a live converter and assembler to continue.
      const bool repairable = armed && gap <= maximumRepairableGapNS && memory_.isActive() &&
                              !metadata.timestampFallback && !previousFallback && explained &&
                              state.inputFormat == format && state.converter && state.assembler;
      if (!repairable) {
        failInput(Kind::timestampForwardGap, source, revision, FailureAdmission::always,
                  gapWitness(source, metadata.timestampFallback || previousFallback, gap));
        return;
      }
      // Repair in time order: the samples still in the converter, then the silence, then a new
      // converter for what follows. A new converter is used so that sound from before the gap does
      // not blend into the audio after it.
      const auto tail = state.converter->finish();
      if (source == AudioSource::microphone)
        inputStages_.add(AudioInputStages::Counter::convertedSamples,
                         static_cast<std::int64_t>(tail.size() / 2));
      auto frames = state.assembler->append(tail, arrival);
      // With no sample accepted so far there is nothing in the segment for the silence to follow,
      // so the gap ends as a failure. Its clock is the host's, as fallbacks were ruled out above.
      if (state.assembler->acceptedSamples() == 0) {
        failInput(Kind::timestampForwardGap, source, revision, FailureAdmission::always,
                  gapWitness(source, false, gap));
        return;
      }
      // The gap in output samples at 24,000 Hz, rounded to the nearest: 20,010,000 ns are 480.24
      // samples and give 480, while 20,030,000 ns are 480.72 and give 481.
      const auto silence = static_cast<std::int64_t>((gap * 24'000 + 500'000'000) / 1'000'000'000);
      appendFrames(frames, state.assembler->insertInputGap(silence));
      enqueueAll(frames);
      state.converter = std::make_unique<AudioPCMConverter>(format);
    }
  }

  // Worked out once per buffer length and rate: a device repeats both.
  if (metadata.frameLength != state.mediaFrames || format.sampleRate != state.mediaRate) {
    state.mediaFrames = metadata.frameLength;
    state.mediaRate = format.sampleRate;
    // Cut to whole nanoseconds: 1,024 frames at 48,000 Hz give 21,333,333. The loss does not add
    // up, since the next expected time is built from this buffer's own start and not from the
    // previous sum.
    state.mediaNS = static_cast<std::uint64_t>(static_cast<double>(metadata.frameLength) /
                                               format.sampleRate * 1e9);
  }
  const std::uint64_t mediaNS = state.mediaNS;
  // Checked before adding, because a wrapped sum would make the next buffer look like a huge
  // forward gap.
  if (start > std::numeric_limits<std::uint64_t>::max() - mediaNS)
    throw AudioCaptureFailure(Kind::invalidPCM);
  state.nextInputTime = start + mediaNS;
  state.previousInputFallback = metadata.timestampFallback;

  // True for the first buffer of a source and after a route change. A repaired gap has already set
  // a new converter, so the assembler and its segment carry on there.
  if (!state.converter) startSegment(source, format, start);
  if (source == AudioSource::microphone)
    inputStages_.add(AudioInputStages::Counter::converterInputFrames, metadata.frameLength);
  // Quantised straight into the frames' bytes: the samples are written once.
  const auto samples = state.converter->resampleInPlace(view);
  if (source == AudioSource::microphone)
    inputStages_.add(AudioInputStages::Counter::convertedSamples,
                     static_cast<std::int64_t>(samples.size()));
  // The converter may keep a short input to itself; its samples come out with a later buffer or
  // through finish.
  if (samples.empty()) return;
  // Most buffers complete no frame; the list is kept so that those that do
  // need no allocation for it.
  completed_.clear();
  try {
    state.assembler->appendQuantised(samples, arrival, completed_);
    enqueueAll(completed_);
  } catch (...) {
    // The list outlives this call, so it is emptied on the way out of a failure too and does not
    // hold on to frames that are no longer wanted.
    completed_.clear();
    throw;
  }
  completed_.clear();
}

// Puts a gap of `gapNS` into the running segment in place of audio the memory let go. The caller
// has checked that a converter and an assembler exist. As in a repair, the converter's tail goes
// in before the gap.
void AudioIngress::markDroppedAudio(SourceConversion& state, AudioSource source,
                                    std::uint64_t gapNS, const Metadata& metadata) {
  log::warning(log::Domain::audio,
               std::string("ingress: the conversion fell behind; ") +
                   std::to_string(gapNS / 1'000'000) + " ms of " +
                   (source == AudioSource::microphone ? "microphone" : "system") +
                   " audio were let go and are marked as a gap");
  const auto tail = state.converter->finish();
  if (source == AudioSource::microphone)
    inputStages_.add(AudioInputStages::Counter::convertedSamples,
                     static_cast<std::int64_t>(tail.size() / 2));
  auto frames = state.assembler->append(tail, metadata.arrivalNS);
  // The gap's length rounded to the nearest output sample, in pieces the
  // assembler takes (none shorter than its shortest gap).
  auto remaining = static_cast<std::int64_t>((gapNS * 24'000 + 500'000'000) / 1'000'000'000);
  constexpr std::int64_t longest = PCMFrameAssembler::maximumInputGapSamples;
  constexpr std::int64_t shortest = PCMFrameAssembler::minimumInputGapSamples;
  while (remaining >= shortest) {
    // A piece never leaves a remainder that is too short to insert. With remaining at longest + 1,
    // the piece is longest + 1 - shortest, which leaves exactly shortest for the next round. A gap
    // below shortest from the outset adds nothing.
    const std::int64_t piece =
        remaining <= longest ? remaining : std::min(longest, remaining - shortest);
    appendFrames(frames, state.assembler->insertInputGap(piece));
    remaining -= piece;
  }
  enqueueAll(frames);
  // The assembler stays, so the gap and the audio after it belong to the same segment.
  state.converter = std::make_unique<AudioPCMConverter>(metadata.format);
}

// Creates the converter and the assembler together; finishConverters relies on never finding the
// first without the second. A new segment gets its own random identifier, and its time starts at
// `originNS`.
void AudioIngress::startSegment(AudioSource source, const AudioFormat& format,
                                std::uint64_t originNS) {
  SourceConversion& state = conversion(source);
  state.converter = std::make_unique<AudioPCMConverter>(format);
  state.inputFormat = format;
  state.assembler =
      std::make_unique<PCMFrameAssembler>(epoch_, source, originNS, crypto::UUID::random());
}

void AudioIngress::enqueueAll(const std::vector<NativeAudioFrame>& frames) {
  // The lease clock is read again for each frame, so that a long list is not enqueued with an old
  // time.
  for (const auto& frame : frames) enqueue(frame, leaseNowNS_());
}

// Passes on the changes that enqueue only noted. Since pump and checkLeaseAndAge call it from a
// destructor, it also runs when they leave early.
void AudioIngress::tellBufferChange() {
  if (!changeUntold_) return;
  changeUntold_ = false;
  buffer_.tellChange();
}

void AudioIngress::enqueue(const NativeAudioFrame& frame, std::uint64_t nowNS) {
  // Every enqueue is told, a refused one too (the consumer learns the end).
  const auto deferred = CaptureRAMBuffer::Notice::deferred;
  if (frame.source() == AudioSource::system) {
    // Held until the frame is in the RAM buffer, so that the tap cannot be replaced between the
    // check and the enqueue. Frames of a replaced or interrupted tap are dropped.
    std::lock_guard guard(lock_);
    if (convertedSystemRevision_ != systemRouteRevision_ || systemCaptureInterrupted_) return;
    const auto duration = audio::durationNS(frame.sampleCount());
    // ceil: the end lies just past the frame's last sample.
    const std::uint64_t exact = frame.sampleCount() * audio::nanosecondsPerSecond;
    const std::uint64_t roundUp = exact % audio::sampleRate == 0 ? 0 : 1;
    // This end is the earliest start processChecked accepts from a replacement tap. Were it
    // rounded down, a new buffer could overlap the last sample by a fraction of a nanosecond. An
    // end that does not fit in 64 bits fails as invalidPCM.
    const auto end =
        duration ? audio::checkedAdd(frame.monoStartNS(), *duration + roundUp) : std::nullopt;
    if (!end) throw AudioCaptureFailure(Kind::invalidPCM);
    // Set before the attempt, so the consumer is also told when the enqueue throws or the memory
    // is no longer active.
    changeUntold_ = true;
    // The end advances only if the enqueue ran; otherwise later audio would be measured against a
    // frame that was never delivered.
    if (memory_.whileActive([&] { buffer_.enqueue(frame, nowNS, deferred); }))
      systemAcceptedEndNS_ = *end;
    return;
  }
  changeUntold_ = true;
  if (!memory_.whileActive([&] { buffer_.enqueue(frame, nowNS, deferred); })) return;
  inputStages_.enqueued(static_cast<std::int64_t>(frame.sampleCount()));
  // Inserted silence does not show that the new device delivers sound, so it does not count for a
  // hand-off.
  if (!frame.isInputGap()) markMicrophoneReady(convertedMicrophoneRevision_);
}

// Switches the microphone conversion to `revision` and returns whether the buffer may be
// converted. The old segment is completed first, so its last samples are kept. Buffers of the new
// microphone that start before the old one's end are dropped whole, until one starts late enough.
bool AudioIngress::rotateMicrophoneConversion(const std::optional<crypto::UUID>& revision,
                                              std::uint64_t start, std::uint64_t arrival) {
  if (revision != convertedMicrophoneRevision_) {
    SourceConversion& state = conversion(AudioSource::microphone);
    auto converter = std::move(state.converter);
    auto assembler = std::move(state.assembler);
    const auto previousNext = state.nextInputTime;
    // Cleared before the old tail is enqueued; the new segment starts without an expected time, so
    // the change of device is not taken for a gap.
    state = SourceConversion{};
    if (converter && assembler) {
      const auto tail = converter->finish();
      auto frames = assembler->append(tail, arrival);
      if (auto last = assembler->finish()) frames.push_back(*last);
      // Runs while convertedMicrophoneRevision_ still names the old route. Set earlier, the old
      // microphone's last frames would pass for the first sound of the new one and confirm the
      // hand-off.
      enqueueAll(frames);
      const auto end = assembler->endTimestampNS();
      // The later of the two bounds counts: an old segment ending at 2,000,000,000 whose next
      // input was due at 2,000,300,000 makes the new microphone wait for 2,000,300,000. The check
      // for the largest value keeps the + 1 from wrapping to 0.
      if (end && *end != std::numeric_limits<std::uint64_t>::max())
        microphoneMinimumStart_ = std::max(*end + 1, previousNext.value_or(0));
    }
    convertedMicrophoneRevision_ = revision;
  }
  if (microphoneMinimumStart_) {
    if (start < *microphoneMinimumStart_) return false;
    // Lifted by the first buffer that passes; from then on the continuity check takes over.
    microphoneMinimumStart_.reset();
  }
  return true;
}

// Tells whether the system conversion belongs to a tap that was replaced or interrupted. Before
// any system audio was converted, only an interruption counts.
bool AudioIngress::systemConversionIsStale() {
  std::lock_guard guard(lock_);
  return (convertedSystemRevision_ && *convertedSystemRevision_ != systemRouteRevision_) ||
         systemCaptureInterrupted_;
}

// The check made between buffers: it verifies the lease and sends out frames that have waited too
// long, which otherwise happens only when new audio arrives. Times passed in replace the clocks.
// With paced conversion it also converts a batch first.
void AudioIngress::checkLeaseAndAge(std::optional<std::uint64_t> leaseNowNS,
                                    std::optional<std::uint64_t> hostNowNS) {
  if (!memory_.isActive()) return;
  if (paced_) {
    pump(pacedPumpBatch);
    // The batch may have finished or failed the run, after which there is nothing left to check.
    if (!memory_.isActive()) return;
  }
  struct TellOnExit {
    AudioIngress& ingress;
    ~TellOnExit() { ingress.tellBufferChange(); }
  } tell{*this};
  try {
    const std::uint64_t lease = leaseNowNS.value_or(leaseNowNS_());
    buffer_.checkAcquisition(epoch_, lease);
    for (AudioSource source : allAudioSources) {
      SourceConversion& state = conversion(source);
      if (!state.assembler) continue;
      if (source == AudioSource::system && systemConversionIsStale()) continue;
      if (auto frame = state.assembler->flushIfDue(hostNowNS.value_or(hostNowNS_())))
        enqueue(*frame, lease);
    }
  } catch (const AudioCaptureFailure& failure) {
    fail(failure.kind(), FailureAdmission::always, std::nullopt, FaultRecovery::byKind);
  } catch (...) {
    fail(Kind::interrupted, FailureAdmission::always, std::nullopt, FaultRecovery::byKind);
  }
}

// Empties both conversions at the end of a run: first the converter's remaining samples, then the
// assembler's last frame, which may only exist because of them. A stale system conversion is
// skipped, since enqueue would refuse its frames.
void AudioIngress::finishConverters() {
  if (!memory_.isActive()) return;
  try {
    for (AudioSource source : allAudioSources) {
      SourceConversion& state = conversion(source);
      if (!state.converter) continue;
      if (source == AudioSource::system && systemConversionIsStale()) continue;
      buffer_.checkAcquisition(epoch_, leaseNowNS_());
      const auto tail = state.converter->finish();
      if (source == AudioSource::microphone)
        inputStages_.add(AudioInputStages::Counter::convertedSamples,
                         static_cast<std::int64_t>(tail.size() / 2));
      auto frames = state.assembler->append(tail, hostNowNS_());
      if (auto last = state.assembler->finish()) frames.push_back(*last);
      enqueueAll(frames);
    }
  } catch (const AudioCaptureFailure& failure) {
    fail(failure.kind(), FailureAdmission::always, std::nullopt, FaultRecovery::byKind);
  } catch (...) {
    fail(Kind::conversionFailed, FailureAdmission::always, std::nullopt, FaultRecovery::byKind);
  }
}

// Ends a run that finished normally. It may also follow a failure in finishConverters; the waiters
// are then resolved again without effect, and the flush is scheduled only once.
void AudioIngress::invalidate() {
  memory_.retire();
  resolveFinish();
  scheduleTimingFlush();
}

// ---------------------------------------------------------------- finish

Task<void> AudioIngress::beginFinish() {
  bool first = false;
  {
    std::lock_guard guard(finishLock_);
    first = !finishRequested_;
    finishRequested_ = true;
  }
  if (first) memory_.close();
  return awaitAudioIngressFinish(weak_from_this());
}

// A waiter that comes after the end is resolved directly, as resolveFinish will not look at the
// list for it. The flag and the list share finishLock_, so none can slip in between.
void AudioIngress::registerFinish(Completion<void> completion) {
  {
    std::lock_guard guard(finishLock_);
    if (!finishResolved_) {
      finishWaiters_.push_back(std::move(completion));
      return;
    }
  }
  completion.resolve();
}

// May run more than once: the list is swapped out, so a waiter is resolved a single time.
// Resolving happens outside the lock, because a resumed waiter may call back into the ingress.
void AudioIngress::resolveFinish() {
  std::vector<Completion<void>> waiters;
  {
    std::lock_guard guard(finishLock_);
    finishResolved_ = true;
    waiters.swap(finishWaiters_);
  }
  for (const auto& waiter : waiters) waiter.resolve();
}

// Queues the flush once, whichever way the run ended. It needs a living owner for
// shared_from_this, which is why the destructor resolves the waiters but does not call this.
void AudioIngress::scheduleTimingFlush() {
  {
    std::lock_guard guard(lock_);
    if (timingFlushScheduled_) return;
    timingFlushScheduled_ = true;
  }
  // Holds the ingress until the flush ran: the run's diagnostics must not be
  // lost because the driver let go of the ingress right after ending it.
  queue_.post([self = shared_from_this()] { self->flushTiming(); });
}

// Runs on the queue after the end and frees the converters and assemblers. Records collected
// during the run come first, followed by those that timingDiagnostics_ gives up only at its
// finish.
void AudioIngress::flushTiming() {
  for (auto& state : conversions_) {
    state.assembler.reset();
    state.converter.reset();
    state.inputFormat.reset();
  }
  auto records = std::move(timingRecords_);
  timingRecords_.clear();
  for (auto& record : timingDiagnostics_.finish()) records.push_back(std::move(record));
  if (auto stages = inputStages_.finish()) stageOutput_(*stages);
  if (!records.empty()) timingOutput_(records);
}

// ---------------------------------------------------------------- failure routing

void AudioIngress::failInput(Kind failure, AudioSource source, std::optional<crypto::UUID> revision,
                             FailureAdmission admission,
                             std::optional<AudioForwardGapWitness> witness) {
  if (!isSourceFault(failure)) {
    fail(failure, admission, witness, FaultRecovery::byKind);
    return;
  }
  if (source == AudioSource::system) {
    if (revision && isolateSystemFailure(*revision)) return;
    fail(failure, admission, witness, FaultRecovery::byKind);
    return;
  }
  {
    std::unique_lock guard(lock_);
    // The new microphone is still on trial, so its failure does not end the run. The first one is
    // kept, and microphoneHandoffReceipt throws it to whoever is waiting for the receipt.
    if (microphoneHandoffPending_ && revision == microphoneRouteRevision_) {
      if (!handoffFailure_) handoffFailure_ = failure;
      return;
    }
    if (microphoneDeviceInterrupted_) return;
    // Audio from an earlier microphone can fail after the switch; that says nothing about the
    // current one.
    if (revision != microphoneRouteRevision_) return;
    if (rejectedMicrophoneRevision_ && rejectedMicrophoneRevision_ == revision) return;
    if ((failure == Kind::deviceUnavailable || failure == Kind::deviceChanged) &&
        forwardGapDrainArmed_ && memory_.isActive() && recoversMicrophone_) {
      microphoneDeviceInterrupted_ = true;
      // Unlocked before the call, as the listener may answer by starting a hand-off, which takes
      // lock_. The flag set above makes later microphone input and failures be ignored until then.
      guard.unlock();
      listener_->microphoneDeviceFailed();
      return;
    }
  }
  fail(failure, admission, witness, FaultRecovery::byKind);
}

// Tries to lose only the system audio and keep the microphone running. True means nothing more is
// to be done, also for an old tap or one already interrupted; false means the caller must end the
// run.
bool AudioIngress::isolateSystemFailure(const crypto::UUID& revision) {
  {
    std::unique_lock guard(lock_);
    if (revision != systemRouteRevision_) return true;
    if (systemCaptureInterrupted_) return true;
    // Without a working microphone there would be no source left to carry the run, so the failure
    // is not isolated. The same holds below when the current microphone was rejected.
    if (microphoneDeviceInterrupted_ || microphoneHandoffPending_) return false;
    const bool microphoneBlocked = rejectedMicrophoneRevision_ && microphoneRouteRevision_ &&
                                   *rejectedMicrophoneRevision_ == *microphoneRouteRevision_;
    if (!forwardGapDrainArmed_ || microphoneBlocked || !memory_.isActive() ||
        !recoversSystemCapture_)
      return false;
    systemCaptureInterrupted_ = true;
  }
  listener_->systemCaptureFailed();
  return true;
}

void AudioIngress::failSystemCapture(Kind failure, std::optional<crypto::UUID> revision) {
  // The revision is the driver's to change: read it only under the lock.
  std::optional<crypto::UUID> tap;
  {
    std::lock_guard guard(lock_);
    tap = revision.value_or(systemRouteRevision_);
    if (*tap != systemRouteRevision_ || systemCaptureInterrupted_) return;
  }
  if (failure == Kind::systemCaptureFailed || failure == Kind::invalidPCM) {
    // When the tap cannot be isolated, systemCaptureFailed is passed as recoverable, which lets
    // fail drain although the kind is not in isDrainableFailure. invalidPCM is left to its kind
    // and is not drained.
    if (!isolateSystemFailure(*tap))
      fail(failure, FailureAdmission::always, std::nullopt,
           failure == Kind::systemCaptureFailed ? FaultRecovery::recoverable
                                                : FaultRecovery::byKind);
    return;
  }
  fail(failure, FailureAdmission::always, std::nullopt, FaultRecovery::byKind);
}

// Retires the memory and settles under the same lock whether the end can be drained. Only a
// failure that found the run active leaves a witness or an interruption, so later ones cannot
// overwrite the first cause.
void AudioIngress::fail(Kind failure, FailureAdmission admission,
                        std::optional<AudioForwardGapWitness> witness, FaultRecovery recovery) {
  std::optional<AudioIngressMemory::Retirement> retirement;
  bool drain = false;
  {
    std::lock_guard guard(lock_);
    retirement = memory_.retireUnlessClosed(admission);
    if (!retirement) return;
    if (retirement->wasActive) {
      if (failure == Kind::timestampForwardGap) recordedForwardGapWitness_ = witness;
      const bool drainable = recovery == FaultRecovery::recoverable || isDrainableFailure(failure);
      if (drainable && forwardGapDrainArmed_ && drainsInterruptions_) {
        recordedDrainableInterruption_ = failure;
        drain = true;
      }
    }
  }
  completeFailure(failure, retirement->wasActive, drain);
}

void AudioIngress::completeFailure(Kind failure, bool wasActive, bool drain) {
  // The run was already over, so its end has been reported or is about to be; this keeps it to one
  // report.
  if (!wasActive) return;
  // The run may end on a device's real-time thread: there it is only
  // recorded (the memory is retired, nothing more is taken in). Stopping the
  // RAM buffer frees up to its whole byte limit of frames, and the reports
  // call out: both run on the queue, which the job keeps the ingress for.
  // Never throws (failures are reported from anywhere): an ingress already
  // being destroyed has nobody left to tell.
  auto self = weak_from_this().lock();
  if (!self) return;
  queue_.post([self = std::move(self), failure, drain] { self->reportFailure(failure, drain); });
}

// Tells the outside about the end, on the queue. The finish waiters are resolved before the
// listener is called, so a listener that waits for the finish is not held up.
void AudioIngress::reportFailure(Kind failure, bool drain) {
  if (drain) {
    // The RAM buffer keeps its frames: the coordinator drains them before it
    // handles the interruption.
    resolveFinish();
    listener_->drainableInterruption(failure);
  } else {
    // Stopped before the waiters are resolved, so that whoever resumes finds the RAM buffer
    // already ended with this failure.
    buffer_.stop(epoch_, failure);
    resolveFinish();
    if (listener_) listener_->runFailed(failure);
  }
  scheduleTimingFlush();
}

// ---------------------------------------------------------------- route revisions

bool AudioIngress::rejectedMicInputLocked(const std::optional<crypto::UUID>& revision) const {
  if (microphoneDeviceInterrupted_) return true;
  if (!revision) return false;
  if (rejectedMicrophoneRevision_ && *revision == *rejectedMicrophoneRevision_) return true;
  return microphoneRouteRevision_ && *revision == *microphoneRouteRevision_ && handoffFailure_;
}

// Notes when the first real frame of the new microphone reached the RAM buffer. Later frames leave
// that time alone, and a failure recorded before it prevents a receipt.
void AudioIngress::markMicrophoneReady(const std::optional<crypto::UUID>& revision) {
  std::lock_guard guard(lock_);
  if (microphoneHandoffPending_ && revision == microphoneRouteRevision_ && !handoffReceipt_ &&
      !handoffFailure_)
    handoffReceipt_ = receiptNowNS_();
}

// Opens a new system route and returns its revision, to be passed with the new tap's buffers.
// Copies of the old tap still waiting carry the old revision and are dropped by process. Throws
// staleEpoch when the run takes no more audio.
crypto::UUID AudioIngress::beginSystemRecovery() {
  std::lock_guard guard(lock_);
  if (!memory_.isActiveAndAccepting()) throw AudioCaptureFailure(Kind::staleEpoch);
  systemRouteRevision_ = crypto::UUID::random();
  systemCaptureInterrupted_ = false;
  return systemRouteRevision_;
}

// An outdated revision changes nothing, so a late call about the old tap cannot silence its
// replacement.
void AudioIngress::interruptSystemRoute(const crypto::UUID& revision) {
  std::lock_guard guard(lock_);
  if (systemRouteRevision_ == revision) systemCaptureInterrupted_ = true;
}

// Starts a trial of a new microphone. Buffers submitted from here on carry the new revision, and
// results of an earlier hand-off are cleared, as its receipt would otherwise confirm this one.
crypto::UUID AudioIngress::beginMicrophoneHandoff() {
  const crypto::UUID revision = crypto::UUID::random();
  std::lock_guard guard(lock_);
  microphoneRouteRevision_ = revision;
  microphoneDeviceInterrupted_ = false;
  microphoneHandoffPending_ = true;
  handoffReceipt_.reset();
  handoffFailure_.reset();
  return revision;
}

// Empty as long as no frame of the new microphone has arrived, so the caller asks again. Throws
// the failure recorded for this hand-off, or staleEpoch when the hand-off has ended or was
// replaced by another.
std::optional<std::uint64_t> AudioIngress::microphoneHandoffReceipt(const crypto::UUID& revision) {
  std::lock_guard guard(lock_);
  if (!microphoneHandoffPending_ || microphoneRouteRevision_ != revision)
    throw AudioCaptureFailure(Kind::staleEpoch);
  if (handoffFailure_) throw AudioCaptureFailure(*handoffFailure_);
  return handoffReceipt_;
}

// Ends the trial; from now on failures of this microphone are judged like those of any running
// route. If it was not accepted, its revision is remembered, so audio still arriving from it is
// dropped and its failures are ignored.
void AudioIngress::finishMicrophoneHandoff(const crypto::UUID& revision, bool accepted) {
  std::lock_guard guard(lock_);
  if (microphoneRouteRevision_ != revision) return;
  microphoneHandoffPending_ = false;
  if (!accepted) rejectedMicrophoneRevision_ = revision;
}

// Besides draining, this flag allows gap repair, microphone recovery and the isolation of system
// failures; until it is set, such faults end the run. False means the run was already over and
// nothing was armed.
bool AudioIngress::armForwardGapDrain() {
  std::lock_guard guard(lock_);
  if (!memory_.isActive()) return false;
  forwardGapDrainArmed_ = true;
  return true;
}

// ---------------------------------------------------------------- readers

bool AudioIngress::isActive() const {
  return memory_.isActive();
}

bool AudioIngress::forwardGapDrainArmed() const {
  std::lock_guard guard(lock_);
  return forwardGapDrainArmed_;
}

std::optional<AudioCaptureFailure::Kind> AudioIngress::recordedDrainableInterruption() const {
  std::lock_guard guard(lock_);
  return recordedDrainableInterruption_;
}

// Set only when a forward gap ended the run. A gap that was repaired, or marked after dropped
// audio, leaves none.
std::optional<AudioForwardGapWitness> AudioIngress::recordedForwardGapWitness() const {
  std::lock_guard guard(lock_);
  return recordedForwardGapWitness_;
}

std::optional<crypto::UUID> AudioIngress::microphoneRouteRevision() const {
  std::lock_guard guard(lock_);
  return microphoneRouteRevision_;
}

crypto::UUID AudioIngress::systemRouteRevision() const {
  std::lock_guard guard(lock_);
  return systemRouteRevision_;
}

bool AudioIngress::systemCaptureInterrupted() const {
  std::lock_guard guard(lock_);
  return systemCaptureInterrupted_;
}

bool AudioIngress::microphoneDeviceInterrupted() const {
  std::lock_guard guard(lock_);
  return microphoneDeviceInterrupted_;
}

}  // namespace norvale
