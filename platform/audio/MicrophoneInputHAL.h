#pragma once

#include <cstdint>
#include <functional>

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioTimestamp.h"

namespace norvale {

enum class MicrophoneUnitScope { input, output };
enum class MicrophoneUnitProperty {
  maximumFramesPerSlice,
  currentDevice,
  inputEnabled,
  outputEnabled,
  isRunning
};

// One input unit on one input device, as the microphone session drives it:
// create, route to the device with input only, read the device's format, set
// the client format (32-bit float, one plane per channel), install the input
// callback, initialise, observe changes, start, and tear down.
//
// Control operations run on the main thread and throw AudioCaptureFailure:
// invalidState without a unit (or create() with one), deviceUnavailable for
// any failing platform call. The input callback and render() run on the
// device's real-time IO thread; render() is only valid inside the callback.
// `changed` may be called on any thread. Held by shared_ptr.
class MicrophoneInputHAL {
 public:
  // Returns a status: 0 for success.
  using InputCallback = std::function<int(const AudioTimestamp& timestamp, std::uint32_t frames)>;

  virtual ~MicrophoneInputHAL() = default;

  virtual void create() = 0;
  virtual void configureInputOnly(std::uint32_t device) = 0;
  // input: the device's format; output: the client format set.
  virtual AudioFormat format(MicrophoneUnitScope scope) = 0;
  virtual void setClientFormat(const AudioFormat& format) = 0;
  virtual void installInput(InputCallback callback) = 0;
  virtual void initialize() = 0;
  virtual std::uint32_t number(MicrophoneUnitProperty property) = 0;
  virtual void observe(std::uint32_t device, std::function<void()> changed) = 0;
  virtual void start() = 0;
  // Stops, removes the listeners, uninitialises and disposes in this order,
  // stopping at the first failing step (deviceUnavailable). No unit: nothing.
  virtual void close() = 0;

  // Copies the slice announced to the callback into `channels` (one plane
  // per client channel, `frames` floats each); returns a status.
  virtual int render(const AudioTimestamp& timestamp, std::uint32_t frames, float* const* channels,
                     std::uint32_t channelCount) = 0;
};

}  // namespace norvale
