#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "features/recording/devices/BoundedMicrophoneProperties.h"
#include "features/recording/devices/BoundedMicrophoneReader.h"
#include "features/recording/devices/NativeMicrophoneDevice.h"

namespace norvale {

class MicrophoneDeviceReading;
class MicrophoneObservationBudget;

// The microphone catalogue: which input devices exist, with their labels, and
// the resolution of a stored uid (or the default input) into a route. Every
// read goes through the bounded properties (and the budget, when given).
// Built per use; one thread at a time (the main thread in the application).
// The raw reader and the budget must outlive this.
class NativeMicrophoneDevices {
 public:
  static constexpr std::size_t maximumDevices = 256;
  static constexpr std::size_t maximumUIDBytes = 512;
  static constexpr std::size_t maximumLabelUnits = 256;

  explicit NativeMicrophoneDevices(MicrophoneDeviceReading& reader,
                                   MicrophoneObservationBudget* budget = nullptr);
  NativeMicrophoneDevices(const NativeMicrophoneDevices&) = delete;
  NativeMicrophoneDevices& operator=(const NativeMicrophoneDevices&) = delete;

  // The usable input devices sorted by label, then uid. With requireComplete
  // any failed read, malformed value or shared uid throws
  // AudioCaptureFailure(deviceUnavailable); without it the device in question
  // is left out (every device of a shared uid).
  std::vector<NativeMicrophoneDevice> catalog(bool requireComplete);

  // The route of the device with this uid, or of the default input device
  // when there is none; throws deviceUnavailable when there is no such input.
  NativeMicrophoneRoute resolve(const std::optional<std::string>& uid);

  // Non-empty, at most 512 UTF-8 bytes, valid UTF-8 and no scalar below
  // U+0020 nor U+007F.
  static bool validUID(std::string_view uid);
  // The device name as shown: control characters removed, white space trimmed
  // at both ends, cut to at most 256 UTF-16 units; nothing when empty.
  static std::optional<std::string> label(std::string_view name);
  // The total channel count of an input stream configuration in the buffer
  // list layout (count, padding, then 16 bytes per buffer whose first 4 are
  // its channel count; native byte order). Throws deviceUnavailable for fewer
  // than 8 or more than 65,536 bytes, or a count that does not fit.
  static std::uint64_t channels(std::span<const std::uint8_t> configuration);
  // Text equality and order under canonical equivalence (NFC).
  static bool sameText(std::string_view a, std::string_view b);
  static bool textLess(std::string_view a, std::string_view b);

 private:
  BoundedMicrophoneProperties properties_;
  BoundedMicrophoneReader reader_;
};

}  // namespace norvale
