#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "features/recording/devices/NativeMicrophoneRoute.h"
#include "platform/audio/AudioFormat.h"

namespace norvale {

class AudioIngressPort;
class Executor;
class MicrophoneHALSafetyGate;
class MicrophoneHALSink;
class MicrophoneInputHAL;

// One capture of one microphone route through an input unit: prepare (under
// the process-wide safety gate), start, re-validate on change notifications,
// stop. Everything but the sink's callback runs on the main thread (`main`);
// change notifications from any thread only post configurationChanged() to
// it, holding the session weakly. Failures of prepare() and start() are
// thrown after the session tore itself down; a configuration that became
// unusable is reported once through `onChange`. Held by shared_ptr: the
// device's notification threads hold it weakly, which needs a thread-safe
// weak reference; the ingress, the gate and `main` must outlive it.
class MicrophoneHALSession : public std::enable_shared_from_this<MicrophoneHALSession> {
 public:
  using Verify = std::function<void(const NativeMicrophoneRoute&)>;

  static constexpr std::uint32_t maximumFramesPerSlice = 32'768;
  static constexpr std::uint64_t maximumSamplesPerSlice = 262'144;

  static std::shared_ptr<MicrophoneHALSession> make(
      std::shared_ptr<MicrophoneInputHAL> hal, NativeMicrophoneRoute route,
      AudioIngressPort& ingress, MicrophoneHALSafetyGate& gate, Verify verify,
      std::function<void()> onChange, std::function<std::uint64_t()> fallbackNowNS, Executor& main);
  ~MicrophoneHALSession();

  void prepare();
  void start();
  // Idempotent; never throws.
  void stop();
  void configurationChanged();
  void checkConfiguration(bool requireRunning);

  const NativeMicrophoneRoute& route() const { return route_; }
  bool isStopped() const { return stopped_; }
  std::shared_ptr<MicrophoneHALSink> sinkForTesting() const { return sink_; }

  // The monotonic clock in nanoseconds, the fallback for slices without host time.
  static std::uint64_t hostNowNS();

 private:
  MicrophoneHALSession(std::shared_ptr<MicrophoneInputHAL> hal, NativeMicrophoneRoute route,
                       AudioIngressPort& ingress, MicrophoneHALSafetyGate& gate, Verify verify,
                       std::function<void()> onChange, std::function<std::uint64_t()> fallbackNowNS,
                       Executor& main);
  void prepareSteps();
  void startSteps();

  std::shared_ptr<MicrophoneInputHAL> hal_;
  const NativeMicrophoneRoute route_;
  AudioIngressPort& ingress_;
  MicrophoneHALSafetyGate& gate_;
  Verify verify_;
  std::function<void()> onChange_;
  std::function<std::uint64_t()> fallbackNowNS_;
  Executor& main_;
  std::shared_ptr<MicrophoneHALSink> sink_;
  std::optional<AudioFormat> hardware_;
  std::optional<AudioFormat> client_;
  std::optional<std::uint32_t> maximum_;
  bool acquired_ = false;
  bool started_ = false;
  bool stopped_ = false;
  bool notified_ = false;
};

}  // namespace norvale
