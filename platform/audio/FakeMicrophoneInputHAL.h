#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/MicrophoneInputHAL.h"

namespace norvale {

// A microphone device for tests. It plays synthetic PCM (a ramp: sample n of
// the stream has the value n × 0.001 on every channel) through the installed
// input callback on the calling thread, with scripted host and sample times,
// gaps, format changes and device loss; any operation can be made to fail.
// Control calls and play() are meant for one test thread.
class FakeMicrophoneInputHAL final : public MicrophoneInputHAL {
 public:
  enum class Operation {
    create,
    configure,
    format,
    setClientFormat,
    installInput,
    initialize,
    number,
    observe,
    start,
    close
  };

  struct Slice {
    std::uint32_t frames = 480;
    std::optional<std::uint64_t> hostNS;  // none: no valid host time
    std::optional<double> sampleTime;     // none: no valid sample time
  };

  explicit FakeMicrophoneInputHAL(AudioFormat hardware = {48'000, 1},
                                  std::uint32_t maximum = 4'096);

  void create() override;
  void configureInputOnly(std::uint32_t device) override;
  AudioFormat format(MicrophoneUnitScope scope) override;
  void setClientFormat(const AudioFormat& format) override;
  void installInput(InputCallback callback) override;
  void initialize() override;
  std::uint32_t number(MicrophoneUnitProperty property) override;
  void observe(std::uint32_t device, std::function<void()> changed) override;
  void start() override;
  void close() override;
  int render(const AudioTimestamp& timestamp, std::uint32_t frames, float* const* channels,
             std::uint32_t channelCount) override;

  // Scripting.
  void failOn(Operation operation,
              AudioCaptureFailure::Kind kind = AudioCaptureFailure::Kind::deviceUnavailable);
  void setRenderStatus(int status) { renderStatus_ = status; }
  // Delivers one slice as the device thread would; returns the callback's status.
  int play(const Slice& slice);
  // A run of `count` continuous slices of `frames` from host time `hostNS`
  // and sample time `sample`; returns the host and sample time after it.
  std::pair<std::uint64_t, double> playContinuous(int count, std::uint32_t frames,
                                                  std::uint64_t hostNS, double sample);
  // The device's format changes, then listeners are told.
  void changeFormat(const AudioFormat& hardware);
  // The device goes away: the unit reports no device and stops running.
  void lose();
  void notifyChanged();

  bool hasUnit() const { return unit_; }
  bool isObserving() const { return static_cast<bool>(changed_); }
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  void step(Operation operation, const char* name);

  AudioFormat hardware_;
  std::optional<AudioFormat> client_;
  std::uint32_t maximum_;
  std::uint32_t device_ = 0;
  bool unit_ = false;
  bool initialized_ = false;
  bool running_ = false;
  int renderStatus_ = 0;
  std::uint64_t played_ = 0;
  std::map<Operation, AudioCaptureFailure::Kind> failures_;
  InputCallback input_;
  std::function<void()> changed_;
  std::vector<std::string> calls_;
};

}  // namespace norvale
