#pragma once

#include "features/recording/devices/BoundedMicrophoneProperties.h"
#include "platform/audio/MicrophoneDeviceReading.h"

namespace norvale {

// A MicrophoneDeviceReading that passes every read of the sound server's
// reader through BoundedMicrophoneProperties: ids lists of at most 256,
// uids and names of at most 32,768 UTF-16 units, all inside the budget when
// there is one. Holds the raw reader and properties by reference; one thread.
class BoundedMicrophoneReader final : public MicrophoneDeviceReading {
 public:
  static constexpr std::size_t maximumTextUnits = 32'768;

  BoundedMicrophoneReader(MicrophoneDeviceReading& raw,
                          const BoundedMicrophoneProperties& properties)
      : raw_(raw), properties_(properties) {}

  std::vector<std::uint32_t> deviceIDs() override;
  std::uint32_t isAlive(std::uint32_t device) override;
  std::uint64_t inputChannelCount(std::uint32_t device) override;
  std::string uid(std::uint32_t device) override;
  std::string name(std::uint32_t device) override;
  std::uint32_t defaultInputDevice() override;

 private:
  MicrophoneDeviceReading& raw_;
  const BoundedMicrophoneProperties& properties_;
};

}  // namespace norvale
