#pragma once

#include "features/recording/devices/BoundedMicrophoneProperties.h"
#include "platform/audio/MicrophoneProcessReading.h"

namespace norvale {

// A MicrophoneProcessReading whose reads go through BoundedMicrophoneProperties:
// lists of at most 256, bundle identifiers of at most 512 UTF-16 units.
// Holds the raw reader and properties by reference; one thread.
class BoundedMicrophoneProcessReader final : public MicrophoneProcessReading {
 public:
  static constexpr std::size_t maximumIdentifierUnits = 512;

  BoundedMicrophoneProcessReader(MicrophoneProcessReading& raw,
                                 const BoundedMicrophoneProperties& properties)
      : raw_(raw), properties_(properties) {}

  std::vector<std::uint32_t> processIDs() override;
  std::uint32_t isRunningInput(std::uint32_t process) override;
  std::string bundleIdentifier(std::uint32_t process) override;
  std::vector<std::uint32_t> inputDevices(std::uint32_t process) override;

 private:
  MicrophoneProcessReading& raw_;
  const BoundedMicrophoneProperties& properties_;
};

}  // namespace norvale
