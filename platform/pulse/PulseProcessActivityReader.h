#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioProcessActivityAccess.h"

namespace norvale {

class PulseConnection;

// Which applications record or play, from one snapshot of the sound
// server's clients, record streams (source outputs) and playback streams
// (sink inputs). Process object = client index + 1; its pid is the client's
// application.process.id; it runs input (output) while one of its record
// (playback) streams is not corked, on the devices those streams use:
// source (sink) index + 1. Identifiers as MicrophoneProcessReading names
// them. Streams of server modules (no client) are no application's.
//
// processObjects() takes the snapshot: three round trips, together bounded
// by the limit it is given (and each by the connection's wait limit).
// Blocks; not for the loop thread.
class PulseProcessActivityReader final : public AudioProcessActivityAccess {
 public:
  explicit PulseProcessActivityReader(std::shared_ptr<PulseConnection> connection);

  std::vector<std::uint32_t> processObjects(std::chrono::nanoseconds limit) override;
  std::string bundleIdentifier(std::uint32_t process) override;
  std::uint32_t isRunningInput(std::uint32_t process) override;
  std::uint32_t isRunningOutput(std::uint32_t process) override;
  std::int64_t processID(std::uint32_t process) override;
  std::vector<std::uint32_t> inputDevices(std::uint32_t process) override;
  std::vector<std::uint32_t> outputDevices(std::uint32_t process) override;

  struct Client {
    std::string identifier;
    std::int64_t pid = 0;
    std::vector<std::uint32_t> inputs;
    std::vector<std::uint32_t> outputs;
  };

 private:
  const Client& client(std::uint32_t process) const;

  std::shared_ptr<PulseConnection> connection_;
  std::map<std::uint32_t, Client> clients_;  // by process object
};

}  // namespace norvale
