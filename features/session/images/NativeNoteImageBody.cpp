/*
 * Guards one optional string with a mutex, so that when take and retire race, one of them gets the
 * bytes and the other finds none.
 */
#include "features/session/images/NativeNoteImageBody.h"

#include <utility>

#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale {

std::size_t NativeNoteImageBody::count() const {
  std::lock_guard lock(mutex_);
  return storage_ ? storage_->size() : 0;
}

std::optional<std::uint8_t> NativeNoteImageBody::first() const {
  std::lock_guard lock(mutex_);
  if (!storage_ || storage_->empty()) return std::nullopt;
  return static_cast<std::uint8_t>((*storage_)[0]);
}

std::string NativeNoteImageBody::take() {
  std::optional<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    // The swap leaves storage_ without a value. Moving the string out would leave an empty one
    // behind, and a second take would return it instead of throwing.
    taken.swap(storage_);
  }
  if (!taken) throw NativeNoteImageFailure("IMAGE_INTEGRITY_FAILED");
  return std::move(*taken);
}

void NativeNoteImageBody::retire() {
  // Declared before the lock, so it is destroyed after the unlock and the bytes are freed outside
  // the mutex.
  std::optional<std::string> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(storage_);
}

}  // namespace norvale
