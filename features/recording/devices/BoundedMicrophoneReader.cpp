/*
 * Forwards each device query to the raw reader as a callable run by the properties object, picking
 * the wrapper by result type: ids, number, count or string. Because the raw call sits inside the
 * lambda, nothing is read until the properties object invokes it.
 */
#include "features/recording/devices/BoundedMicrophoneReader.h"

namespace norvale {

std::vector<std::uint32_t> BoundedMicrophoneReader::deviceIDs() {
  return properties_.ids([&] { return raw_.deviceIDs(); });
}

std::uint32_t BoundedMicrophoneReader::isAlive(std::uint32_t device) {
  return properties_.number([&] { return raw_.isAlive(device); });
}

std::uint64_t BoundedMicrophoneReader::inputChannelCount(std::uint32_t device) {
  return properties_.count([&] { return raw_.inputChannelCount(device); });
}

std::string BoundedMicrophoneReader::uid(std::uint32_t device) {
  return properties_.string([&] { return raw_.uid(device); }, maximumTextUnits);
}

std::string BoundedMicrophoneReader::name(std::uint32_t device) {
  return properties_.string([&] { return raw_.name(device); }, maximumTextUnits);
}

std::uint32_t BoundedMicrophoneReader::defaultInputDevice() {
  return properties_.number([&] { return raw_.defaultInputDevice(); });
}

}  // namespace norvale
