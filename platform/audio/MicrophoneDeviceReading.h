#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvale {

// What the microphone catalogue reads of the sound server's input devices,
// one property per call. Device ids are the server's numbers for attached
// input devices (PulseAudio source indexes); 0 is never a device.
//
// Every call may block briefly on the server and fails by throwing
// AudioCaptureFailure(deviceUnavailable). Values are untrusted: the bounded
// reader in core/audiodevices checks their sizes before anything uses them.
// Called from one thread at a time (the main thread in the application).
class MicrophoneDeviceReading {
 public:
  virtual ~MicrophoneDeviceReading() = default;

  // The ids of every device, in the server's order.
  virtual std::vector<std::uint32_t> deviceIDs() = 0;
  // 1 while the device is usable, 0 when it is going away; anything else is
  // malformed.
  virtual std::uint32_t isAlive(std::uint32_t device) = 0;
  // Total input channels; 0 for a device without input.
  virtual std::uint64_t inputChannelCount(std::uint32_t device) = 0;
  // The stable identifier (UTF-8).
  virtual std::string uid(std::uint32_t device) = 0;
  // The human-readable name (UTF-8).
  virtual std::string name(std::uint32_t device) = 0;
  // The id of the default input device.
  virtual std::uint32_t defaultInputDevice() = 0;
};

}  // namespace norvale
