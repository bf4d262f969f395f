#include "platform/pulse/PulseMicrophoneReader.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

#include "platform/audio/AudioCaptureFailure.h"
#include "platform/pulse/PulseClientIdentity.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseFailures.h"

namespace norvale {

namespace {

using pulse::unavailable;

struct Query {
  PulseConnection* connection;
  std::vector<PulseMicrophoneReader::Source>* sources = nullptr;
  std::string* defaultSource = nullptr;
  std::map<std::uint32_t, PulseMicrophoneReader::Client>* clients = nullptr;
};

}  // namespace

PulseMicrophoneReader::PulseMicrophoneReader(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

std::vector<std::uint32_t> PulseMicrophoneReader::deviceIDs() {
  std::vector<Source> sources;
  std::string defaultSource;
  Query query{connection_.get(), &sources, &defaultSource};
  {
    PulseConnection::Lock lock(*connection_);
    if (!connection_->isReady()) unavailable();
    bool listed = connection_->wait(pa_context_get_source_info_list(
        connection_->context(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
          auto* query = static_cast<Query*>(userdata);
          if (eol || !info) return query->connection->signal();
          // A monitor carries what the sinks play, other applications'
          // sound included: recorded as a microphone, that sound would be
          // captured twice.
          if (info->monitor_of_sink != PA_INVALID_INDEX) return;
          query->sources->push_back({info->index + 1, info->name ? info->name : "",
                                     info->description ? info->description : "",
                                     info->sample_spec.channels,
                                     info->state != PA_SOURCE_INVALID_STATE});
        },
        &query));
    bool server = connection_->wait(pa_context_get_server_info(
        connection_->context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
          auto* query = static_cast<Query*>(userdata);
          if (info && info->default_source_name) *query->defaultSource = info->default_source_name;
          query->connection->signal();
        },
        &query));
    if (!listed || !server) unavailable();
  }
  sources_ = std::move(sources);
  defaultSource_ = std::move(defaultSource);
  std::vector<std::uint32_t> ids;
  for (const auto& entry : sources_) ids.push_back(entry.id);
  return ids;
}

const PulseMicrophoneReader::Source& PulseMicrophoneReader::source(std::uint32_t id) {
  for (const auto& entry : sources_)
    if (entry.id == id) return entry;
  unavailable();
}

std::uint32_t PulseMicrophoneReader::isAlive(std::uint32_t device) {
  return source(device).alive ? 1 : 0;
}
std::uint64_t PulseMicrophoneReader::inputChannelCount(std::uint32_t device) {
  return source(device).channels;
}
std::string PulseMicrophoneReader::uid(std::uint32_t device) {
  return source(device).name;
}
std::string PulseMicrophoneReader::name(std::uint32_t device) {
  return source(device).description;
}

std::uint32_t PulseMicrophoneReader::defaultInputDevice() {
  if (sources_.empty()) deviceIDs();
  for (const auto& entry : sources_)
    if (entry.name == defaultSource_) return entry.id;
  unavailable();
}

std::vector<std::uint32_t> PulseMicrophoneReader::processIDs() {
  std::map<std::uint32_t, Client> clients;
  Query query{connection_.get(), nullptr, nullptr, &clients};
  {
    PulseConnection::Lock lock(*connection_);
    if (!connection_->isReady()) unavailable();
    bool listed = connection_->wait(pa_context_get_client_info_list(
        connection_->context(),
        [](pa_context*, const pa_client_info* info, int eol, void* userdata) {
          auto* query = static_cast<Query*>(userdata);
          if (eol || !info) return query->connection->signal();
          (*query->clients)[info->index] =
              Client{info->index + 1, pulse::clientIdentifier(info->proplist), false, {}};
        },
        &query));
    bool outputs = connection_->wait(pa_context_get_source_output_info_list(
        connection_->context(),
        [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
          auto* query = static_cast<Query*>(userdata);
          if (eol || !info) return query->connection->signal();
          auto found = query->clients->find(info->client);
          if (found == query->clients->end()) return;
          if (!info->corked) found->second.running = true;
          auto device = info->source + 1;
          auto& inputs = found->second.inputs;
          if (!info->corked && std::find(inputs.begin(), inputs.end(), device) == inputs.end())
            inputs.push_back(device);
        },
        &query));
    if (!listed || !outputs) unavailable();
  }
  clients_.clear();
  std::vector<std::uint32_t> ids;
  for (auto& [index, entry] : clients) {
    ids.push_back(entry.id);
    clients_.push_back(std::move(entry));
  }
  return ids;
}

const PulseMicrophoneReader::Client& PulseMicrophoneReader::client(std::uint32_t id) {
  for (const auto& entry : clients_)
    if (entry.id == id) return entry;
  unavailable();
}

std::uint32_t PulseMicrophoneReader::isRunningInput(std::uint32_t process) {
  return client(process).running ? 1 : 0;
}
std::string PulseMicrophoneReader::bundleIdentifier(std::uint32_t process) {
  return client(process).identifier;
}
std::vector<std::uint32_t> PulseMicrophoneReader::inputDevices(std::uint32_t process) {
  return client(process).inputs;
}

}  // namespace norvale
