#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// The microphone a capture uses: the device's stable identifier (what
// preferences store) and the number the sound server gives it while it is
// attached. On Linux the uid is the PulseAudio source name and the device id
// its index. A plain value; any thread.
struct NativeMicrophoneRoute {
  std::string uid;
  std::uint32_t deviceID = 0;

  bool operator==(const NativeMicrophoneRoute&) const = default;
};

}  // namespace norvale
