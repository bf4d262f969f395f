/*
 * Keeps a one-way cancelled flag under a mutex and turns it, or a passed deadline, into the
 * matching failure.
 */
#include "features/session/images/NativeNoteImageCancellation.h"

#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale {

void NativeNoteImageCancellation::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

bool NativeNoteImageCancellation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void NativeNoteImageCancellation::check(const NativeNoteImageDeadline& deadline) const {
  if (isCancelled()) throw NativeNoteImageFailure("SELECTION_CHANGED");
  // isCancelled has released the mutex by now, so the caller's clock does not run under it.
  if (!deadline.isBefore()) throw NativeNoteImageFailure("IMAGE_TIMEOUT");
}

}  // namespace norvale
