#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvale {

// What the automatic microphone choice reads of the applications that record
// audio: a list of processes, whether each runs input, who it is and which
// input devices it records from. Process ids are opaque, non-zero numbers of
// the reader (on Linux, one per sound-server client); the bundle identifier
// is the meeting-application identifier of its binary where one is known,
// else the binary's own name, and "jp.quorel.foundation" for this process.
//
// Failures throw AudioCaptureFailure(deviceUnavailable); values are untrusted
// and bounded by the caller. One thread at a time.
class MicrophoneProcessReading {
 public:
  virtual ~MicrophoneProcessReading() = default;

  virtual std::vector<std::uint32_t> processIDs() = 0;
  // 1 while the process records from some input device, 0 when not; anything
  // else is malformed.
  virtual std::uint32_t isRunningInput(std::uint32_t process) = 0;
  virtual std::string bundleIdentifier(std::uint32_t process) = 0;
  // Device ids (as MicrophoneDeviceReading names them) the process records from.
  virtual std::vector<std::uint32_t> inputDevices(std::uint32_t process) = 0;
};

}  // namespace norvale
