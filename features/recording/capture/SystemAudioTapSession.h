#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/devices/RetirementObservers.h"
#include "features/recording/devices/SystemAudioOwnedSession.h"
#include "platform/audio/AudioFormat.h"

namespace norvale {

class AudioIngressPort;
class Executor;
class SystemAudioTapHAL;
class SystemAudioTapSink;

// One capture of other applications' sound: builds the tap, the capture
// device around it, the IO callback and the change listeners step by step on
// the control queue, re-validates on every change, and tears down in the same
// order under the gate's deadline, resuming where a failed cleanup stopped.
//
// Start, re-validation and cleanup run on the control queue it is given (the
// application's "jp.quorel.system-audio-control", which must outlive the
// session's queued work) and so never overlap. The lock guards
// `retired`, the retirement observers and the sink, and is released before
// the sink's lock is taken or an observer runs. Held by shared_ptr (the
// gate, the handle, queued jobs): jobs on the control queue and the tap's
// threads keep it alive, which a main-thread WeakPtr cannot; the ingress
// must outlive it.
class SystemAudioTapSession final : public SystemAudioOwnedSession,
                                    public std::enable_shared_from_this<SystemAudioTapSession> {
 public:
  static std::shared_ptr<SystemAudioTapSession> make(std::shared_ptr<SystemAudioTapHAL> hal,
                                                     AudioIngressPort& ingress,
                                                     Executor& controlQueue);
  // The same, keeping `ingress` alive for as long as the session lives (the
  // ownership gate may hold a retired session past its capture run).
  static std::shared_ptr<SystemAudioTapSession> make(std::shared_ptr<SystemAudioTapHAL> hal,
                                                     std::shared_ptr<AudioIngressPort> ingress,
                                                     Executor& controlQueue);
  ~SystemAudioTapSession() override;

  // Runs the start steps on the control queue; resumes on the caller's executor.
  Task<void> start();
  // Queued on the control queue by change listeners.
  void configurationChanged();
  // Accepts linear PCM of 0 < rate <= 384,000 Hz and 1 or 2 channels; else
  // throws AudioCaptureFailure(invalidPCM).
  static void validate(const AudioFormat& format);

  const crypto::UUID& ownerID() const override { return ownerID_; }
  void retire() override;
  void admissionFence() override;
  std::uint64_t recoveryBudgetNS() override;
  Cancel observeRetirement(std::function<void()> callback) override;
  void performCleanup(std::uint64_t deadline, std::function<std::uint64_t()> now,
                      CleanupCompletion completion) override;

  bool isRetired() const;
  // Whether any platform object is still held (for tests of cleanup).
  bool holdsResourcesForTesting() const;

 private:
  SystemAudioTapSession(std::shared_ptr<SystemAudioTapHAL> hal, AudioIngressPort& ingress,
                        Executor& controlQueue);
  void startSteps();
  void cleanupSteps(std::uint64_t deadline, const std::function<std::uint64_t()>& now);
  bool stillMatches();

  const crypto::UUID ownerID_;
  Executor& controlQueue_;
  mutable std::mutex lock_;
  bool retired_ = false;
  std::shared_ptr<SystemAudioTapSink> sink_;

  // Control queue only.
  std::shared_ptr<SystemAudioTapHAL> hal_;
  std::shared_ptr<AudioIngressPort> ingressOwner_;
  AudioIngressPort& ingress_;
  std::optional<std::uint32_t> tap_;
  std::optional<std::uint32_t> aggregate_;
  bool io_ = false;
  bool listeners_ = false;
  bool started_ = false;
  std::optional<AudioFormat> frozen_;
  std::optional<std::string> uid_;
  const crypto::UUID revision_;

  // Thread-safe on its own.
  RetirementObservers retirementObservers_;
};

}  // namespace norvale
