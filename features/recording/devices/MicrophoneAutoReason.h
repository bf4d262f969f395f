#pragma once

#include <string_view>

#include "features/recording/devices/NativeMicrophoneRoute.h"

namespace norvale {

// Why the automatic microphone choice picked its route. The order is the case
// index; do not reorder.
enum class MicrophoneAutoReason {
  knownAppInput,
  defaultNoKnownInput,
  defaultAmbiguous,
  defaultMetadataUnavailable,
};

// The status line shown while recording with an automatically chosen microphone.
std::string_view recordingStatus(MicrophoneAutoReason reason) noexcept;

// The result of the automatic choice. A plain value.
struct NativeMicrophoneAutoResolution {
  NativeMicrophoneRoute route;
  MicrophoneAutoReason reason = MicrophoneAutoReason::defaultMetadataUnavailable;

  bool operator==(const NativeMicrophoneAutoResolution&) const = default;
};

}  // namespace norvale
