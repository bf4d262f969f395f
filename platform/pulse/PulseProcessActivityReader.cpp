#include "platform/pulse/PulseProcessActivityReader.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>

#include "platform/audio/AudioCaptureFailure.h"
#include "platform/pulse/PulseClientIdentity.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseFailures.h"

namespace norvale {

namespace {

using pulse::unavailable;

struct Snapshot {
  PulseConnection* connection;
  std::map<std::uint32_t, PulseProcessActivityReader::Client> clients;  // by server index
};

void addDevice(std::vector<std::uint32_t>& devices, std::uint32_t serverIndex) {
  const std::uint32_t device = serverIndex + 1;
  if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
}

}  // namespace

PulseProcessActivityReader::PulseProcessActivityReader(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

std::vector<std::uint32_t> PulseProcessActivityReader::processObjects(
    std::chrono::nanoseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // What is left of the limit for the next round trip.
  const auto left = [deadline] {
    return std::max(std::chrono::milliseconds::zero(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  };
  Snapshot snapshot{connection_.get(), {}};
  {
    PulseConnection::Lock lock(*connection_);
    if (!connection_->isReady()) unavailable();
    const bool clients = connection_->wait(
        pa_context_get_client_info_list(
            connection_->context(),
            [](pa_context*, const pa_client_info* info, int eol, void* userdata) {
              auto* snapshot = static_cast<Snapshot*>(userdata);
              if (eol || !info) return snapshot->connection->signal();
              snapshot->clients[info->index] = Client{pulse::clientIdentifier(info->proplist),
                                                      pulse::clientProcessID(info->proplist),
                                                      {},
                                                      {}};
            },
            &snapshot),
        left());
    if (!clients) unavailable();
    const bool records = connection_->wait(
        pa_context_get_source_output_info_list(
            connection_->context(),
            [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
              auto* snapshot = static_cast<Snapshot*>(userdata);
              if (eol || !info) return snapshot->connection->signal();
              auto found = snapshot->clients.find(info->client);
              if (found == snapshot->clients.end() || info->corked) return;
              addDevice(found->second.inputs, info->source);
            },
            &snapshot),
        left());
    if (!records) unavailable();
    const bool plays = connection_->wait(
        pa_context_get_sink_input_info_list(
            connection_->context(),
            [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
              auto* snapshot = static_cast<Snapshot*>(userdata);
              if (eol || !info) return snapshot->connection->signal();
              auto found = snapshot->clients.find(info->client);
              if (found == snapshot->clients.end() || info->corked) return;
              addDevice(found->second.outputs, info->sink);
            },
            &snapshot),
        left());
    if (!plays) unavailable();
  }
  clients_.clear();
  std::vector<std::uint32_t> objects;
  for (auto& [index, entry] : snapshot.clients) {
    objects.push_back(index + 1);
    clients_.emplace(index + 1, std::move(entry));
  }
  return objects;
}

const PulseProcessActivityReader::Client& PulseProcessActivityReader::client(
    std::uint32_t process) const {
  auto found = clients_.find(process);
  if (found == clients_.end()) unavailable();
  return found->second;
}

std::string PulseProcessActivityReader::bundleIdentifier(std::uint32_t process) {
  return client(process).identifier;
}
std::uint32_t PulseProcessActivityReader::isRunningInput(std::uint32_t process) {
  return client(process).inputs.empty() ? 0 : 1;
}
std::uint32_t PulseProcessActivityReader::isRunningOutput(std::uint32_t process) {
  return client(process).outputs.empty() ? 0 : 1;
}
std::int64_t PulseProcessActivityReader::processID(std::uint32_t process) {
  return client(process).pid;
}
std::vector<std::uint32_t> PulseProcessActivityReader::inputDevices(std::uint32_t process) {
  return client(process).inputs;
}
std::vector<std::uint32_t> PulseProcessActivityReader::outputDevices(std::uint32_t process) {
  return client(process).outputs;
}

}  // namespace norvale
