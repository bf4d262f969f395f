#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/ingress/AudioDeviceBuffers.h"
#include "features/recording/ingress/AudioDiagnosticOutput.h"
#include "features/recording/ingress/AudioForwardGapWitness.h"
#include "features/recording/ingress/AudioIngressListener.h"
#include "features/recording/ingress/AudioIngressMemory.h"
#include "features/recording/ingress/AudioInputStageRecord.h"
#include "features/recording/ingress/AudioInputStages.h"
#include "features/recording/ingress/AudioTimingDiagnostics.h"
#include "features/recording/ingress/AudioTimingRecord.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioFailureRouting.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

class AudioPCMConverter;
class CaptureRAMBuffer;
class Executor;
class NativeAudioFrame;
class PCMFrameAssembler;

// The single entry of one capture run's audio. Device threads hand it PCM
// buffers (submitPCM); it checks each, copies it into its bounded memory and
// returns. Its conversion queue then works through the copies in arrival
// order: converts them to 24 kHz mono 16-bit PCM, cuts 100 ms frames on a
// per-source sample clock, checks that the device timestamps are continuous
// (repairing short explained gaps with silence) and enqueues the frames into
// the capture RAM buffer. It also decides which failures end the run and which
// stay confined to one source, and runs the microphone hand-off and the system
// route revisions. Only the first end of a run is reported.
//
// Ownership: made by the capture driver through create() and shared with the
// device sinks; jobs on the queue hold it weakly (the final flush holds it
// until it ran). The RAM buffer and the queue must outlive it.
//
// Threads:
// - submitPCM: device threads. Real-time safe while the run goes on: a few
//   short lock sections, validation, and a copy into room that the memory
//   allocated up front (a buffer of at most 16 KiB is copied within the
//   memory's section); when it finds the queue idle it posts the pump once
//   (Executor::post, which may allocate a small job).
// - failInput, failSystemCapture, fail: any thread; never throw. A failure
//   that ends the run (these, or a submission that finds no room or an
//   invalid buffer) is recorded on the calling thread: from then on no audio
//   is taken in. The rest of the end, stopping the RAM buffer (which frees
//   its frames), resolving the finish and the listener's report, is posted
//   to `queue`.
// - the control operations: the driver's (main) thread.
// - everything else runs on `queue`.
// Lock order: the input stages, this lock, the memory's, the RAM buffer's.
// Every report to the listener and every output is made after all locks
// are released.
//
// Trust: device buffers and timestamps are untrusted: validated at submission
// and checked for continuity on the queue.
//
// Held by shared_ptr: jobs on `queue` and the device threads keep it alive
// past the driver's reference, which a main-thread WeakPtr cannot.
class AudioIngress : public std::enable_shared_from_this<AudioIngress> {
 public:
  using Kind = AudioCaptureFailure::Kind;
  using NowNS = std::function<std::uint64_t()>;
  using Metadata = AudioIngressMemory::Metadata;

  static constexpr std::int64_t microphoneCallbackLimitBytes = 1'228'800;
  static constexpr std::int64_t systemCallbackLimitBytes = 131'072;
  static constexpr std::uint64_t continuityToleranceNS = 10'000'000;
  static constexpr std::uint64_t maximumRepairableGapNS = 500'000'000;
  static constexpr int pumpBatch = 8;
  // Paced conversion: how much unconverted audio of one source wakes the
  // queue before the next check comes.
  static constexpr std::uint64_t pacedHoldNS = 250'000'000;
  // How many device buffers the paced check converts in one pass: more than
  // both sources deliver in 100 ms.
  static constexpr int pacedPumpBatch = 32;

  struct Configuration {
    crypto::UUID epoch;
    CaptureRAMBuffer& buffer;
    // The conversion queue (a SerialQueue in the application).
    Executor& queue;
    NowNS leaseNowNS;
    NowNS hostNowNS;
    NowNS receiptNowNS;
    audio::EnvironmentLookup diagnosticEnvironment;
    // Defaults: AudioTimingDiagnostics::write and AudioInputStages::write.
    std::function<void(const std::vector<AudioTimingRecord>&)> timingOutput;
    std::function<void(const AudioInputStageRecord&)> stageOutput;
    // Hears the run's end and what it takes over below; none: nobody hears
    // (the run still ends).
    std::shared_ptr<AudioIngressListener> listener;
    // What the listener takes over instead of the run ending (each needs
    // a listener): a drainable interruption, a failed microphone device,
    // a failed system-audio tap.
    bool drainsInterruptions = false;
    bool recoversMicrophone = false;
    bool recoversSystemCapture = false;
    // The application's driver runs checkLeaseAndAge every 100 ms: with this
    // set, that check also converts what came since, and a device buffer
    // wakes the queue only past pacedHoldNS of one source's audio. So the
    // queue wakes ten times a second instead of for each device buffer, and
    // the frames both sources completed in one pass reach the RAM buffer's
    // observer as one change.
    bool pacedConversion = false;
  };

  static std::shared_ptr<AudioIngress> create(Configuration configuration);
  ~AudioIngress();

  AudioIngress(const AudioIngress&) = delete;
  AudioIngress& operator=(const AudioIngress&) = delete;

  // --- device threads
  // One device callback. A callback without buffers carries no audio and is
  // ignored. systemRevision names the tap attempt (defaults to the current).
  void submitPCM(const AudioDeviceBuffers& pcm, AudioSource source, std::uint64_t monoStartNS,
                 bool timestampFallback, std::optional<double> microphoneSampleResidualNS,
                 std::optional<crypto::UUID> systemRevision);

  // --- failure routing (any thread)
  void failInput(Kind failure, AudioSource source, std::optional<crypto::UUID> revision,
                 FailureAdmission admission, std::optional<AudioForwardGapWitness> witness);
  void failSystemCapture(Kind failure, std::optional<crypto::UUID> revision);
  void fail(Kind failure, FailureAdmission admission, std::optional<AudioForwardGapWitness> witness,
            FaultRecovery recovery);

  // --- route revisions (the driver)
  // A new system tap revision; staleEpoch unless the run is active and accepting.
  crypto::UUID beginSystemRecovery();
  // Marks the system route interrupted (its input is dropped from now on)
  // when `revision` is still the current one; otherwise does nothing.
  void interruptSystemRoute(const crypto::UUID& revision);
  crypto::UUID beginMicrophoneHandoff();
  // The receipt time of the new route's first real frame, nothing before it;
  // staleEpoch without this pending hand-off; the route's failure if it had one.
  std::optional<std::uint64_t> microphoneHandoffReceipt(const crypto::UUID& revision);
  void finishMicrophoneHandoff(const crypto::UUID& revision, bool accepted);

  // --- the driver's run control
  // Arms gap repair, drainable interruptions and per-source isolation, only
  // while the run is active; returns whether it did.
  bool armForwardGapDrain();
  // Run on `queue` every 100 ms: the lease and age check and the flush of
  // partial frames pending for 100 ms, after the conversion of what came
  // since when paced. Times default to the ingress's clocks.
  void checkLeaseAndAge(std::optional<std::uint64_t> leaseNowNS = std::nullopt,
                        std::optional<std::uint64_t> hostNowNS = std::nullopt);
  // Stops accepting audio, converts what is queued, flushes the converters and
  // the last partial frames. The task completes when the run has ended by any
  // way (finished, failed or invalidated); every call waits for the same end.
  Task<void> beginFinish();
  // Ends the run without a report.
  void invalidate();

  // --- state the driver and the sinks read
  bool isActive() const;
  bool forwardGapDrainArmed() const;
  std::optional<Kind> recordedDrainableInterruption() const;
  std::optional<AudioForwardGapWitness> recordedForwardGapWitness() const;
  std::optional<crypto::UUID> microphoneRouteRevision() const;
  crypto::UUID systemRouteRevision() const;
  bool systemCaptureInterrupted() const;
  bool microphoneDeviceInterrupted() const;
  AudioInputStages& inputStages() { return inputStages_; }
  const crypto::UUID& epoch() const { return epoch_; }
  AudioIngressMemory::Usage memoryUsageForTesting() const { return memory_.usage(); }

 private:
  struct SourceConversion {
    std::unique_ptr<AudioPCMConverter> converter;
    std::optional<AudioFormat> inputFormat;
    std::unique_ptr<PCMFrameAssembler> assembler;
    std::optional<std::uint64_t> nextInputTime;
    std::optional<bool> previousInputFallback;
    // The duration of a buffer of mediaFrames at mediaRate (0 frames: none yet).
    std::uint32_t mediaFrames = 0;
    double mediaRate = 0;
    std::uint64_t mediaNS = 0;
  };

  explicit AudioIngress(Configuration configuration);

  void pump(int batch = pumpBatch);
  void process(const AudioIngressMemory::Work& work);
  void processChecked(const AudioIngressMemory::Work& work, AudioSource source,
                      const std::optional<crypto::UUID>& revision);
  void enqueue(const NativeAudioFrame& frame, std::uint64_t nowNS);
  void enqueueAll(const std::vector<NativeAudioFrame>& frames);
  // The RAM buffer's observer hears once of the frames a pass enqueued.
  void tellBufferChange();
  bool rotateMicrophoneConversion(const std::optional<crypto::UUID>& revision, std::uint64_t start,
                                  std::uint64_t arrival);
  void finishConverters();
  bool systemConversionIsStale();
  void startSegment(AudioSource source, const AudioFormat& format, std::uint64_t originNS);
  // Closes the span of audio the memory let go before `metadata`'s buffer
  // with a gap of its length; conversion goes on after it.
  void markDroppedAudio(SourceConversion& state, AudioSource source, std::uint64_t gapNS,
                        const Metadata& metadata);

  bool rejectedMicInputLocked(const std::optional<crypto::UUID>& revision) const;
  // Whether the route a device buffer came from still feeds the run; sets
  // `revision` to that route's revision.
  bool admitsRouteLocked(AudioSource source, const std::optional<crypto::UUID>& systemRevision,
                         std::optional<crypto::UUID>& revision) const;
  void markMicrophoneReady(const std::optional<crypto::UUID>& revision);
  bool isolateSystemFailure(const crypto::UUID& revision);
  void completeFailure(Kind failure, bool wasActive, bool drain);
  void reportFailure(Kind failure, bool drain);

  void registerFinish(Completion<void> completion);
  void resolveFinish();
  void scheduleTimingFlush();
  void flushTiming();

  SourceConversion& conversion(AudioSource source) {
    return conversions_[source == AudioSource::microphone ? 0 : 1];
  }

  friend Task<void> awaitAudioIngressFinish(std::weak_ptr<AudioIngress> ingress);

  // fixed
  const crypto::UUID epoch_;
  CaptureRAMBuffer& buffer_;
  Executor& queue_;
  const NowNS leaseNowNS_;
  const NowNS hostNowNS_;
  const NowNS receiptNowNS_;
  const std::function<void(const std::vector<AudioTimingRecord>&)> timingOutput_;
  const std::function<void(const AudioInputStageRecord&)> stageOutput_;
  const std::shared_ptr<AudioIngressListener> listener_;
  const bool drainsInterruptions_;
  const bool recoversMicrophone_;
  const bool recoversSystemCapture_;
  const bool paced_;
  AudioIngressMemory memory_;
  AudioInputStages inputStages_;

  // lock_
  mutable std::mutex lock_;
  bool microphoneDeviceInterrupted_ = false;
  bool systemCaptureInterrupted_ = false;
  crypto::UUID systemRouteRevision_;
  std::optional<crypto::UUID> microphoneRouteRevision_;
  bool microphoneHandoffPending_ = false;
  std::optional<std::uint64_t> handoffReceipt_;
  std::optional<Kind> handoffFailure_;
  std::optional<crypto::UUID> rejectedMicrophoneRevision_;
  bool forwardGapDrainArmed_ = false;
  std::optional<Kind> recordedDrainableInterruption_;
  std::optional<AudioForwardGapWitness> recordedForwardGapWitness_;
  bool timingFlushScheduled_ = false;

  // queue
  std::array<SourceConversion, 2> conversions_;
  std::optional<crypto::UUID> convertedSystemRevision_;
  std::optional<std::uint64_t> systemAcceptedEndNS_;
  std::optional<crypto::UUID> convertedMicrophoneRevision_;
  std::optional<std::uint64_t> microphoneMinimumStart_;
  AudioTimingDiagnostics timingDiagnostics_;
  std::vector<AudioTimingRecord> timingRecords_;
  std::vector<std::uint8_t> scratch_;
  std::vector<NativeAudioFrame> completed_;
  bool changeUntold_ = false;

  // finishLock_
  std::mutex finishLock_;
  bool finishRequested_ = false;
  bool finishResolved_ = false;
  std::vector<Completion<void>> finishWaiters_;
};

}  // namespace norvale
