/*
 * Keeps a scripted input unit in plain fields that control calls set and the test side drives. A
 * control call first goes through step(), which logs its name and throws if a failure was
 * scripted, and only then changes state. Audio starts in play(), whose callback may pull the
 * samples with render(); both share the running frame count, which keeps the ramp continuous
 * across slices. Nothing is delivered until a callback is installed and the unit started.
 */
#include "platform/audio/FakeMicrophoneInputHAL.h"

namespace norvale {

FakeMicrophoneInputHAL::FakeMicrophoneInputHAL(AudioFormat hardware, std::uint32_t maximum)
    : hardware_(hardware), maximum_(maximum) {
  hardware_.sampleType = AudioFormat::SampleType::float32;
}

// The name is logged before the failure check, so calls() also shows attempts that threw. A
// scripted failure is not used up: it strikes on every later call of that operation.
void FakeMicrophoneInputHAL::step(Operation operation, const char* name) {
  calls_.emplace_back(name);
  if (auto found = failures_.find(operation); found != failures_.end())
    throw AudioCaptureFailure(found->second);
}

void FakeMicrophoneInputHAL::failOn(Operation operation, AudioCaptureFailure::Kind kind) {
  failures_[operation] = kind;
}

void FakeMicrophoneInputHAL::create() {
  step(Operation::create, "create");
  if (unit_) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  unit_ = true;
}

void FakeMicrophoneInputHAL::configureInputOnly(std::uint32_t device) {
  step(Operation::configure, "configureInputOnly");
  device_ = device;
}

AudioFormat FakeMicrophoneInputHAL::format(MicrophoneUnitScope scope) {
  step(Operation::format, "format");
  if (scope == MicrophoneUnitScope::input) return hardware_;
  // The output side has no format until setClientFormat() has succeeded once; close() does not
  // clear it.
  if (!client_) throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
  return *client_;
}

void FakeMicrophoneInputHAL::setClientFormat(const AudioFormat& format) {
  step(Operation::setClientFormat, "setClientFormat");
  client_ = format;
}

void FakeMicrophoneInputHAL::installInput(InputCallback callback) {
  step(Operation::installInput, "installInput");
  input_ = std::move(callback);
}

void FakeMicrophoneInputHAL::initialize() {
  step(Operation::initialize, "initialize");
  initialized_ = true;
}

std::uint32_t FakeMicrophoneInputHAL::number(MicrophoneUnitProperty property) {
  step(Operation::number, "number");
  switch (property) {
    case MicrophoneUnitProperty::maximumFramesPerSlice:
      return maximum_;
    case MicrophoneUnitProperty::currentDevice:
      return device_;
    case MicrophoneUnitProperty::inputEnabled:
      return 1;
    case MicrophoneUnitProperty::outputEnabled:
      return 0;
    case MicrophoneUnitProperty::isRunning:
      return running_ ? 1 : 0;
  }
  return 0;
}

void FakeMicrophoneInputHAL::observe(std::uint32_t, std::function<void()> changed) {
  step(Operation::observe, "observe");
  changed_ = std::move(changed);
}

void FakeMicrophoneInputHAL::start() {
  step(Operation::start, "start");
  running_ = true;
}

void FakeMicrophoneInputHAL::close() {
  // A scripted failure throws here, before anything is cleared, so a running unit keeps running
  // with its callbacks installed.
  step(Operation::close, "close");
  running_ = false;
  changed_ = nullptr;
  input_ = nullptr;
  initialized_ = false;
  unit_ = false;
}

int FakeMicrophoneInputHAL::render(const AudioTimestamp&, std::uint32_t frames,
                                   float* const* channels, std::uint32_t channelCount) {
  if (renderStatus_ != 0) return renderStatus_;
  // Values start at played_, which play() advances only after the callback: with 480 frames
  // already played the first sample is 0.48, and rendering twice in one callback gives the same
  // values.
  for (std::uint32_t c = 0; c < channelCount; ++c)
    for (std::uint32_t i = 0; i < frames; ++i)
      channels[c][i] = static_cast<float>(static_cast<double>(played_ + i) * 0.001);
  return 0;
}

int FakeMicrophoneInputHAL::play(const Slice& slice) {
  if (!input_ || !running_) return 0;
  AudioTimestamp timestamp;
  if (slice.hostNS) {
    timestamp.flags |= AudioTimestamp::hostTimeValid;
    timestamp.hostTimeNS = *slice.hostNS;
  }
  if (slice.sampleTime) {
    timestamp.flags |= AudioTimestamp::sampleTimeValid;
    timestamp.sampleTime = *slice.sampleTime;
  }
  int status = input_(timestamp, slice.frames);
  // Advances whatever status the callback returned, so a slice the client failed to take leaves a
  // jump in the ramp.
  played_ += slice.frames;
  return status;
}

std::pair<std::uint64_t, double> FakeMicrophoneInputHAL::playContinuous(int count,
                                                                        std::uint32_t frames,
                                                                        std::uint64_t hostNS,
                                                                        double sample) {
  for (int i = 0; i < count; ++i) {
    play({frames, hostNS, sample});
    // At 48,000 Hz a 480-frame slice adds 10,000,000 ns. The fraction is cut off per slice, so 512
    // frames add 10,666,666.
    hostNS += static_cast<std::uint64_t>(static_cast<double>(frames) / hardware_.sampleRate * 1e9);
    sample += frames;
  }
  return {hostNS, sample};
}

void FakeMicrophoneInputHAL::changeFormat(const AudioFormat& hardware) {
  // Stored before the notification, so a listener that reads the input format sees the new one.
  hardware_ = hardware;
  notifyChanged();
}

void FakeMicrophoneInputHAL::lose() {
  device_ = 0;
  running_ = false;
  notifyChanged();
}

void FakeMicrophoneInputHAL::notifyChanged() {
  if (changed_) changed_();
}

}  // namespace norvale
