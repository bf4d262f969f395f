/*
 * Forwards each read to the raw reader inside a lambda, so the raw call runs within the bounded
 * properties' window and failure handling, and its result is measured before the caller sees it.
 */
#include "features/recording/devices/BoundedMicrophoneProcessReader.h"

namespace norvale {

std::vector<std::uint32_t> BoundedMicrophoneProcessReader::processIDs() {
  return properties_.ids([&] { return raw_.processIDs(); });
}

std::uint32_t BoundedMicrophoneProcessReader::isRunningInput(std::uint32_t process) {
  return properties_.number([&] { return raw_.isRunningInput(process); });
}

std::string BoundedMicrophoneProcessReader::bundleIdentifier(std::uint32_t process) {
  return properties_.string([&] { return raw_.bundleIdentifier(process); }, maximumIdentifierUnits);
}

std::vector<std::uint32_t> BoundedMicrophoneProcessReader::inputDevices(std::uint32_t process) {
  return properties_.ids([&] { return raw_.inputDevices(process); });
}

}  // namespace norvale
