#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "features/recording/devices/MicrophoneAutoReason.h"
#include "features/recording/devices/NativeMicrophoneDevice.h"

namespace norvale {

class MicrophoneDeviceReading;
class MicrophoneProcessReading;

// The automatic microphone choice at the start of a recording: the one input
// device a known meeting application records from, or else the default input
// with the reason why. Every failure of the scan (a read, a malformed value,
// `check`) gives up to the fallback; only the fallback's own failure is
// thrown. Built per use, on one thread; holds the reader by reference.
class NativeMicrophoneAuto {
 public:
  using Catalog = std::function<std::vector<NativeMicrophoneDevice>()>;
  using Fallback = std::function<NativeMicrophoneRoute()>;
  using Check = std::function<void()>;

  NativeMicrophoneAuto(MicrophoneProcessReading& reader, Catalog catalog, Fallback fallback,
                       Check check);

  NativeMicrophoneAutoResolution resolve();

  // The production choice: a 100 ms / 1 MiB budget over the scan with the
  // complete catalogue, and the unbudgeted default input as fallback. The raw
  // readers are the sound server's; `nowNS` is the budget's clock (uptime
  // when empty).
  static NativeMicrophoneAutoResolution resolveAtStart(MicrophoneDeviceReading& devices,
                                                       MicrophoneProcessReading& processes,
                                                       std::function<std::uint64_t()> nowNS = {});

 private:
  // The reason to give up with, or the chosen route with knownAppInput.
  NativeMicrophoneAutoResolution scan();

  MicrophoneProcessReading& reader_;
  Catalog catalog_;
  Fallback fallback_;
  Check check_;
};

}  // namespace norvale
