#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/MicrophoneDeviceReading.h"
#include "platform/audio/MicrophoneProcessReading.h"

namespace norvale {

// A scripted sound server for the catalogue and the automatic choice: a table
// of devices and of processes, read in table order. A device or process with
// `fails` set makes every read of it throw deviceUnavailable; `onRead` runs
// before every read (a test advances its clock there). One thread.
class FakeMicrophoneDevices final : public MicrophoneDeviceReading,
                                    public MicrophoneProcessReading {
 public:
  struct Device {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;
    std::uint64_t channels = 1;
    std::uint32_t alive = 1;
    bool fails = false;
  };
  struct Process {
    std::uint32_t id = 0;
    std::string bundleIdentifier;
    std::vector<std::uint32_t> inputs;
    std::uint32_t running = 1;
    bool fails = false;
  };

  std::vector<Device> devices;
  std::vector<Process> processes;
  std::uint32_t defaultInput = 0;
  std::function<void()> onRead;
  int reads = 0;

  std::vector<std::uint32_t> deviceIDs() override;
  std::uint32_t isAlive(std::uint32_t device) override;
  std::uint64_t inputChannelCount(std::uint32_t device) override;
  std::string uid(std::uint32_t device) override;
  std::string name(std::uint32_t device) override;
  std::uint32_t defaultInputDevice() override;

  std::vector<std::uint32_t> processIDs() override;
  std::uint32_t isRunningInput(std::uint32_t process) override;
  std::string bundleIdentifier(std::uint32_t process) override;
  std::vector<std::uint32_t> inputDevices(std::uint32_t process) override;

 private:
  const Device& device(std::uint32_t id);
  const Process& process(std::uint32_t id);
  void read();
};

}  // namespace norvale
