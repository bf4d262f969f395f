/*
 * Takes each property read through the same steps: bounded runs the call, the value's size is
 * checked, and charge books its bytes. The limits act on a value already fetched, so they bound
 * what callers receive, not what the read allocates. Without a budget the window tests and the
 * booking fall away, but the size limits stay.
 */
#include "features/recording/devices/BoundedMicrophoneProperties.h"

#include "base/text/UnicodeText.h"
#include "features/recording/devices/AudioDeviceFailures.h"
#include "features/recording/devices/MicrophoneObservationBudget.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using audiodevices::unavailable;

}  // namespace

template <class T>
T BoundedMicrophoneProperties::bounded(const std::function<T()>& read) const {
  // Both window tests stand outside the try, so what they throw reaches the caller unchanged.
  if (budget_) budget_->checkWindow();
  T value;
  try {
    value = read();
  } catch (...) {
    // Any read failure is the one "properties unavailable" refusal.
    unavailable();
  }
  if (budget_) budget_->checkWindow();
  return value;
}

void BoundedMicrophoneProperties::charge(std::int64_t bytes) const {
  // Applies with or without a budget, and before anything is consumed.
  if (bytes > MicrophoneObservationBudget::maximumValueBytes) unavailable();
  if (budget_) budget_->consume(bytes);
}

std::uint32_t BoundedMicrophoneProperties::number(
    const std::function<std::uint32_t()>& read) const {
  auto value = bounded(read);
  charge(4);
  return value;
}

std::uint64_t BoundedMicrophoneProperties::count(const std::function<std::uint64_t()>& read) const {
  auto value = bounded(read);
  charge(8);
  return value;
}

std::vector<std::uint32_t> BoundedMicrophoneProperties::ids(
    const std::function<std::vector<std::uint32_t>()>& read) const {
  auto value = bounded(read);
  if (value.size() > maximumIDs) unavailable();
  // 256 ids cost 1,024 bytes, an empty list none.
  charge(static_cast<std::int64_t>(value.size() * 4));
  return value;
}

std::string BoundedMicrophoneProperties::string(const std::function<std::string()>& read,
                                                std::size_t maximumUnits) const {
  auto value = bounded(read);
  // The reference itself, then the text: two bytes per UTF-16 unit.
  charge(8);
  std::size_t units = 0;
  if (!utf16Length(value, &units) || units > maximumUnits) unavailable();
  charge(static_cast<std::int64_t>(units * 2));
  return value;
}

bool BoundedMicrophoneProperties::utf16Length(const std::string& text, std::size_t* units) {
  auto scalars = unicodeScalars(text);
  if (!scalars) return false;
  std::size_t length = 0;
  // A scalar above U+FFFF takes a surrogate pair: one letter and one emoji make 3 units, charged
  // as 6 bytes.
  for (char32_t scalar : *scalars) length += scalar > 0xFFFF ? 2 : 1;
  *units = length;
  return true;
}

}  // namespace norvale
