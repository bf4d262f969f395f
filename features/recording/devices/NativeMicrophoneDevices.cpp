/*
 * Builds the list of usable input devices and resolves a stored uid or the system default against
 * it. catalog() reads each device in turn, filters it through validUID() and label(), then handles
 * shared uids and sorts. resolve() works on the lenient form of that list, so one bad device does
 * not block the others. Texts are compared in canonical composition, yet the returned devices keep
 * their original spelling.
 */
#include "features/recording/devices/NativeMicrophoneDevices.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "base/text/UnicodeText.h"
#include "features/recording/devices/AudioDeviceFailures.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using audiodevices::unavailable;

bool isControl(char32_t scalar) {
  return scalar < 0x20 || scalar == 0x7F;
}

std::string canonical(std::string_view text) {
  // Catalogue texts are already valid UTF-8; anything else compares as is.
  auto scalars = unicodeScalars(text);
  auto normalized = scalars ? canonicalComposition(*scalars) : std::nullopt;
  return normalized ? utf8(*normalized) : std::string(text);
}

}  // namespace

// properties_ is declared before reader_, so it exists when reader_ binds to it. That reference
// into this object would point at the wrong instance after a copy.
NativeMicrophoneDevices::NativeMicrophoneDevices(MicrophoneDeviceReading& reader,
                                                 MicrophoneObservationBudget* budget)
    : properties_(budget), reader_(reader, properties_) {}

bool NativeMicrophoneDevices::validUID(std::string_view uid) {
  // The length is checked in bytes, before any decoding.
  if (uid.empty() || uid.size() > maximumUIDBytes) return false;
  auto scalars = unicodeScalars(uid);
  if (!scalars) return false;
  return std::none_of(scalars->begin(), scalars->end(), isControl);
}

std::optional<std::string> NativeMicrophoneDevices::label(std::string_view name) {
  auto scalars = unicodeScalars(name);
  if (!scalars) return std::nullopt;
  std::u32string kept;
  for (char32_t c : *scalars)
    if (!isControl(c)) kept.push_back(c);
  // The controls are gone, so trimming with the full set takes what is left:
  // the separators and NEXT LINE.
  const std::u32string_view trimmed = trimWhiteSpaceAndNewlines(kept);
  if (trimmed.empty()) return std::nullopt;
  // trimmed is a view into kept, so the pointer difference gives its starting index there.
  const std::size_t first = static_cast<std::size_t>(trimmed.data() - kept.data());
  const std::size_t last = first + trimmed.size();
  std::u32string cut;
  std::size_t units = 0;
  for (std::size_t i = first; i < last; ++i) {
    // Scalars above U+FFFF take two UTF-16 units. After 255 letters an emoji would make 257, so
    // the cut falls before it and never splits a pair.
    std::size_t width = kept[i] > 0xFFFF ? 2 : 1;
    if (units + width > maximumLabelUnits) break;
    units += width;
    cut.push_back(kept[i]);
  }
  return utf8(cut);
}

std::uint64_t NativeMicrophoneDevices::channels(std::span<const std::uint8_t> configuration) {
  std::size_t n = configuration.size();
  if (n < 8 || n > 65'536) unavailable();
  std::uint32_t buffers;
  std::memcpy(&buffers, configuration.data(), 4);
  // Dividing avoids multiplying an untested count. For 40 bytes, (40 - 8) / 16 allows two buffers.
  if (buffers > (n - 8) / 16) unavailable();
  // At most 4,095 buffers fit, so a 64-bit sum of their 32-bit counts cannot overflow.
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < buffers; ++i) {
    std::uint32_t count;
    std::memcpy(&count, configuration.data() + 8 + 16 * static_cast<std::size_t>(i), 4);
    total += count;
  }
  return total;
}

bool NativeMicrophoneDevices::sameText(std::string_view a, std::string_view b) {
  return canonical(a) == canonical(b);
}

bool NativeMicrophoneDevices::textLess(std::string_view a, std::string_view b) {
  // UTF-8 byte order is the order of the scalar values.
  return canonical(a) < canonical(b);
}

std::vector<NativeMicrophoneDevice> NativeMicrophoneDevices::catalog(bool requireComplete) {
  std::vector<std::uint32_t> ids = reader_.deviceIDs();
  if (ids.size() > maximumDevices) unavailable();
  // A repeated id or an overlong list makes the whole list unreliable, so both modes throw.
  if (std::set<std::uint32_t>(ids.begin(), ids.end()).size() != ids.size()) unavailable();

  std::vector<NativeMicrophoneDevice> devices;
  for (std::uint32_t id : ids) {
    if (id == 0) {
      if (requireComplete) unavailable();
      continue;
    }
    try {
      std::uint32_t alive = reader_.isAlive(id);
      if (alive >= 2) unavailable();
      // A dead device, or one without input channels, is a normal state and not a malformed one,
      // so it is skipped in strict mode too.
      if (alive == 0) continue;
      if (reader_.inputChannelCount(id) == 0) continue;
      std::string uid = reader_.uid(id);
      if (!validUID(uid)) {
        if (requireComplete) unavailable();
        continue;
      }
      auto shown = label(reader_.name(id));
      if (!shown) {
        if (requireComplete) unavailable();
        continue;
      }
      devices.push_back({{std::move(uid), id}, std::move(*shown)});
    } catch (const AudioCaptureFailure&) {
      // Also receives the unavailable() calls made inside the try block. In lenient mode the loop
      // goes on with the next device.
      if (requireComplete) throw;
    }
  }

  std::map<std::string, int> uses;
  for (const auto& device : devices) ++uses[canonical(device.route.uid)];
  if (requireComplete) {
    for (const auto& [uid, count] : uses)
      if (count > 1) unavailable();
  } else {
    // Every holder of a shared uid goes, not just the later ones, since the uid could not tell
    // them apart.
    std::erase_if(devices, [&](const NativeMicrophoneDevice& device) {
      return uses[canonical(device.route.uid)] > 1;
    });
  }

  // Holds the canonical texts so that they are computed once per device and not in every
  // comparison.
  struct Keyed {
    std::string label, uid;
    NativeMicrophoneDevice device;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(devices.size());
  // Braced initialisers are evaluated left to right, so both canonical() calls read the device
  // before it is moved from.
  for (auto& device : devices)
    keyed.push_back({canonical(device.label), canonical(device.route.uid), std::move(device)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.label != b.label) return a.label < b.label;
    // Canonical uids are unique by now, so equal labels still get a definite order.
    return a.uid < b.uid;
  });
  std::vector<NativeMicrophoneDevice> sorted;
  sorted.reserve(keyed.size());
  for (auto& entry : keyed) sorted.push_back(std::move(entry.device));
  return sorted;
}

// A given uid is validated before any device is read. If it is not found, the call throws and does
// not fall back to the default device.
NativeMicrophoneRoute NativeMicrophoneDevices::resolve(const std::optional<std::string>& uid) {
  if (uid) {
    if (!validUID(*uid)) unavailable();
    for (const auto& device : catalog(false))
      if (sameText(device.route.uid, *uid)) return device.route;
    unavailable();
  }
  auto devices = catalog(false);
  std::uint32_t defaultID = reader_.defaultInputDevice();
  for (const auto& device : devices)
    if (device.route.deviceID == defaultID) return device.route;
  unavailable();
}

}  // namespace norvale
