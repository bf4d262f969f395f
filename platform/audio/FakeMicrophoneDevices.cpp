/*
 * Answers device and process queries from public tables a test fills in. Queries go through
 * read(), which counts them and runs the hook before any table is consulted.
 */
#include "platform/audio/FakeMicrophoneDevices.h"

#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {
[[noreturn]] void unavailable() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
}
}  // namespace

void FakeMicrophoneDevices::read() {
  // Counted before the hook runs, so the hook sees its own read included.
  ++reads;
  if (onRead) onRead();
}

const FakeMicrophoneDevices::Device& FakeMicrophoneDevices::device(std::uint32_t id) {
  // The hook may edit the table, so it has to run before the loop starts; the returned reference
  // points into the vector and is used at once by the callers.
  read();
  for (const auto& entry : devices)
    if (entry.id == id) {
      if (entry.fails) unavailable();
      return entry;
    }
  // An unknown id fails just like an entry marked `fails`.
  unavailable();
}

const FakeMicrophoneDevices::Process& FakeMicrophoneDevices::process(std::uint32_t id) {
  read();
  for (const auto& entry : processes)
    if (entry.id == id) {
      if (entry.fails) unavailable();
      return entry;
    }
  unavailable();
}

std::vector<std::uint32_t> FakeMicrophoneDevices::deviceIDs() {
  read();
  std::vector<std::uint32_t> ids;
  // Entries marked `fails` are listed too; only reading their details throws.
  for (const auto& entry : devices) ids.push_back(entry.id);
  return ids;
}

std::uint32_t FakeMicrophoneDevices::isAlive(std::uint32_t id) {
  return device(id).alive;
}
std::uint64_t FakeMicrophoneDevices::inputChannelCount(std::uint32_t id) {
  return device(id).channels;
}
std::string FakeMicrophoneDevices::uid(std::uint32_t id) {
  return device(id).uid;
}
std::string FakeMicrophoneDevices::name(std::uint32_t id) {
  return device(id).name;
}

std::uint32_t FakeMicrophoneDevices::defaultInputDevice() {
  read();
  // Returned as set, without checking that the table holds such a device.
  return defaultInput;
}

std::vector<std::uint32_t> FakeMicrophoneDevices::processIDs() {
  read();
  std::vector<std::uint32_t> ids;
  for (const auto& entry : processes) ids.push_back(entry.id);
  return ids;
}

std::uint32_t FakeMicrophoneDevices::isRunningInput(std::uint32_t id) {
  return process(id).running;
}
std::string FakeMicrophoneDevices::bundleIdentifier(std::uint32_t id) {
  return process(id).bundleIdentifier;
}
std::vector<std::uint32_t> FakeMicrophoneDevices::inputDevices(std::uint32_t id) {
  return process(id).inputs;
}

}  // namespace norvale
