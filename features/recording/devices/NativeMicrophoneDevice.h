#pragma once

#include <string>

#include "features/recording/devices/NativeMicrophoneRoute.h"

namespace norvale {

// One entry of the microphone catalogue: the route and the label shown for it.
// A plain value; any thread.
struct NativeMicrophoneDevice {
  NativeMicrophoneRoute route;
  std::string label;

  bool operator==(const NativeMicrophoneDevice&) const = default;
};

}  // namespace norvale
