#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/ingress/NativeAudioFrame.h"
#include "features/recording/ingress/PCMBytes.h"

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
    return forwardGapWitness;
  }
  Task<crypto::UUID> start(std::set<AudioSource> sources,
                           std::optional<NativeMicrophoneRoute> route, std::uint64_t deadlineNS,
                           StopCallback onStop) override {
    ++starts;
    startedSources = sources;
    startedRoute = route;
    leaseDeadlines.push_back(deadlineNS);
    stopCallback = std::move(onStop);
    if (holdStart) {
      holdStart = false;
      co_await CompletionAwaiter<void>([this](Completion<void> done, const TaskContext&) {
        heldStart = done;
        return std::function<void()>{};
      });
    }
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
      std::function<void(AudioCaptureFailure)> handler) override {
    const int id = ++nextObserver_;
    windows[id] = std::move(handler);
    return [this, id] { windows.erase(id); };
  }
  void invalidate() override {
    ++invalidations;
    if (epoch_) buffer_.stop(*epoch_, AudioCaptureFailure::Kind::interrupted);
    epoch_.reset();
  }
  std::function<void()> observeWake(std::function<void()> handler) override {
    const int id = ++nextObserver_;
    wakeObservers[id] = std::move(handler);
    return [this, id] { wakeObservers.erase(id); };
  }
  NativeMicrophoneRoute resolveMicrophone(const std::optional<std::string>& uid) override {
    const std::string wanted = uid.value_or(defaultMicrophone);
    if (!microphones.count(wanted)) {
      throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
    }
    return {wanted, 7};
  }
  void setOnMicrophoneAvailabilityChange(std::function<void(bool)> callback) override {
    microphoneAvailability = std::move(callback);
  }
  void setOnSystemUnavailable(std::function<void()>) override {}
  void setOnSystemRecovered(std::function<void()>) override {}
  void setOnRunEnding(std::function<void(AudioCaptureFailure)> callback) override {
    runEnding = std::move(callback);
  }

  // One 100 ms microphone frame captured now into the run's RAM buffer.
  void captureFrame(std::uint64_t nowNS) {
    const std::vector<crypto::UUID> ids = crypto::UUID::randomBatch(2);
    buffer_.enqueue(NativeAudioFrame(ids[0], *epoch_, AudioSource::microphone, ids[1], 0, nowNS,
                                     PCMBytes(std::vector<std::uint8_t>(4'800, 1)), false),
                    nowNS);
  }

  // The run ends on its own (the machine sleeps, the session is switched)
  // and its stop callback hears why; no invalidation. As from the real
  // driver, a sleep or a session switch is announced first, while the run's
  // frames are still buffered.
  void endRun(AudioCaptureFailure::Kind kind) {
    if (epoch_ && runEnding &&
        (kind == AudioCaptureFailure::Kind::workspaceSleep ||
         kind == AudioCaptureFailure::Kind::workspaceSessionInactive)) {
      const std::function<void(AudioCaptureFailure)> ending = runEnding;
      ending(AudioCaptureFailure(kind));
    }
    if (epoch_) buffer_.stop(*epoch_, kind);
    epoch_.reset();
    if (stopCallback) stopCallback(AudioCaptureFailure(kind));
  }
  // Tells every open interruption window, as the desktop session would.
  void reportInterruption(AudioCaptureFailure::Kind kind) {
    const auto open = windows;
    for (const auto& [id, handler] : open) {
      if (windows.count(id)) handler(AudioCaptureFailure(kind));
    }
  }
  // Tells every wake observer that the machine woke.
  void wake() {
    const auto open = wakeObservers;
    for (const auto& [id, handler] : open) {
      if (wakeObservers.count(id)) handler();
    }
  }

  std::map<int, std::function<void(AudioCaptureFailure)>> windows;
  std::map<int, std::function<void()>> wakeObservers;
  std::optional<AudioForwardGapWitness> forwardGapWitness;
  // The next start waits for heldStart to be resolved.
  bool holdStart = false;
  std::optional<Completion<void>> heldStart;
  std::set<std::string> microphones{"built-in-mic"};
  std::string defaultMicrophone = "built-in-mic";
  std::optional<AudioCaptureFailure::Kind> interruption;
  std::optional<AudioCaptureFailure::Kind> startFailure;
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
  std::function<void(AudioCaptureFailure)> runEnding;
  // The latest acquisition's microphone availability callback.
  std::function<void(bool)> microphoneAvailability;

 private:
  std::optional<crypto::UUID> epoch_;
  int nextObserver_ = 0;
  mutable CaptureRAMBuffer buffer_{1 << 20};
};

}  // namespace norvale::testing
