#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/MicrophoneDeviceReading.h"
#include "platform/audio/MicrophoneProcessReading.h"

namespace norvale {

class PulseConnection;

// The sound server's input devices and the applications that record from
// them. Devices are the server's sources except monitors (they carry what
// the sinks play, not a microphone; a monitor as the server's default source
// leaves no default input): uid = source name, label from its description, device id = source index
// + 1 (the server counts from 0, the catalogue treats 0 as no device). Processes are the server's
// clients, id = client index + 1; a client runs input while one of its record streams is not
// corked, and its identifier comes from application.process.binary through the meeting-application
// table (this process is "jp.quorel.foundation"). Record streams of server modules (no client) are
// not applications and are left out.
//
// deviceIDs() and processIDs() take a fresh snapshot from the server; the
// per-object reads answer from it. Blocks on the server; not for the loop
// thread. One thread at a time.
class PulseMicrophoneReader final : public MicrophoneDeviceReading,
                                    public MicrophoneProcessReading {
 public:
  explicit PulseMicrophoneReader(std::shared_ptr<PulseConnection> connection);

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

  struct Source {
    std::uint32_t id;
    std::string name, description;
    std::uint32_t channels;
    bool alive;
  };
  struct Client {
    std::uint32_t id;
    std::string identifier;
    bool running = false;
    std::vector<std::uint32_t> inputs;
  };

 private:
  const Source& source(std::uint32_t id);
  const Client& client(std::uint32_t id);

  std::shared_ptr<PulseConnection> connection_;
  std::vector<Source> sources_;
  std::string defaultSource_;
  std::vector<Client> clients_;
};

}  // namespace norvale
