/*
 * Replaces audio devices with a scripted object. start() makes an epoch and opens the RAM buffer
 * for it, captureFrame() queues frames under that epoch, and invalidate() stops the buffer and
 * clears the epoch. Public fields set the outcome of a start or switch beforehand and show
 * afterwards what was asked.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NorvaleJP/audio/AudioFlowCapture.h"
#include "core/audio/CaptureRAMBuffer.h"
#include "core/audio/NativeAudioFrame.h"
#include "core/audio/PCMBytes.h"

namespace norvale::testing {

// A capture driver for the recording coordinator's tests: it records what it
// was asked, starts at once (or fails as scripted), keeps a real RAM buffer
// and reports a drainable interruption when told to.
class FakeAudioFlowCapture final : public AudioFlowCapture {
 public:
  std::optional<crypto::UUID> epoch() const override { return epoch_; }
  CaptureRAMBuffer& buffer() const override { return buffer_; }
  std::optional<AudioCaptureFailure::Kind> drainableInputInterruption() const override {
    return interruption;
  }
  std::optional<AudioForwardGapWitness> drainableForwardGapWitness() const override {
    return std::nullopt;
  }
  Task<crypto::UUID> start(std::set<AudioSource> sources,
                           std::optional<NativeMicrophoneRoute> route, std::uint64_t deadlineNS,
                           StopCallback onStop) override {
    ++starts;
    startedSources = sources;
    startedRoute = route;
    // start() and renewLease() append to the same list, so a test sees the first deadline and its
    // renewals in order.
    leaseDeadlines.push_back(deadlineNS);
    stopCallback = std::move(onStop);
    // A scripted failure is used up: it is copied and cleared before the throw, so the next
    // start() succeeds unless a new one is set. The failed attempt still counts in `starts`.
    if (startFailure) {
      const AudioCaptureFailure failure(*startFailure);
      startFailure.reset();
      throw failure;
    }
    epoch_ = crypto::UUID::random();
    buffer_.begin(*epoch_, deadlineNS, deadlineNS - 60'000'000'000);
    co_return *epoch_;
  }
  Task<LiveMicrophoneChange> switchMicrophone(NativeMicrophoneRoute route) override {
    switchedTo.push_back(route);
    // Ends the run in the middle of a switch, so the caller gets its outcome when epoch_ is
    // already empty.
    if (invalidateDuringSwitch) invalidate();
    if (!switchOutcome) throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
    co_return *switchOutcome;
  }
  void renewLease(std::uint64_t deadlineNS) override { leaseDeadlines.push_back(deadlineNS); }
  Task<void> haltAcquisition() override {
    ++halts;
    co_return;
  }
  std::function<void()> beginInputRecoveryWindow(
      std::function<void(AudioCaptureFailure)>) override {
    return [] {};
  }
  void invalidate() override {
    ++invalidations;
    // The buffer is stopped before epoch_ is cleared, because stop() needs the epoch. A repeated
    // call raises the counter and changes nothing else.
    if (epoch_) buffer_.stop(*epoch_, AudioCaptureFailure::Kind::interrupted);
    epoch_.reset();
  }
  std::function<void()> observeWake(std::function<void()>) override {
    return [] {};
  }
  NativeMicrophoneRoute resolveMicrophone(const std::optional<std::string>& uid) override {
    // Without a uid the default is looked up, and it too must be in `microphones`; taking it out
    // simulates a missing device.
    const std::string wanted = uid.value_or(defaultMicrophone);
    if (!microphones.count(wanted)) {
      throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
    }
    return {wanted, 7};
  }
  void setOnMicrophoneAvailabilityChange(std::function<void(bool)>) override {}
  void setOnSystemUnavailable(std::function<void()>) override {}
  void setOnSystemRecovered(std::function<void()>) override {}

  // One 100 ms microphone frame captured now into the run's RAM buffer.
  void captureFrame(std::uint64_t nowNS) {
    // Needs a run in force: epoch_ is dereferenced below, so start() must have succeeded with no
    // invalidate() since.
    const std::vector<crypto::UUID> ids = crypto::UUID::randomBatch(2);
    buffer_.enqueue(NativeAudioFrame(ids[0], *epoch_, AudioSource::microphone, ids[1], 0, nowNS,
                                     PCMBytes(std::vector<std::uint8_t>(4'800, 1)), false),
                    nowNS);
  }

  std::set<std::string> microphones{"built-in-mic"};
  std::string defaultMicrophone = "built-in-mic";
  std::optional<AudioCaptureFailure::Kind> interruption;
  std::optional<AudioCaptureFailure::Kind> startFailure;
  // When empty, switchMicrophone() throws deviceUnavailable after recording the requested route.
  std::optional<LiveMicrophoneChange> switchOutcome = LiveMicrophoneChange::switched;
  bool invalidateDuringSwitch = false;
  std::vector<NativeMicrophoneRoute> switchedTo;
  int starts = 0;
  int halts = 0;
  int invalidations = 0;
  std::set<AudioSource> startedSources;
  std::optional<NativeMicrophoneRoute> startedRoute;
  std::vector<std::uint64_t> leaseDeadlines;
  StopCallback stopCallback;

 private:
  std::optional<crypto::UUID> epoch_;
  mutable CaptureRAMBuffer buffer_{1 << 20};
};

}  // namespace norvale::testing
