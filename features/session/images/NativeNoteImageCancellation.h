#pragma once

#include <mutex>

#include "features/session/images/NativeNoteImageDeadline.h"

namespace norvale {

// The cancellation of one image command or fetch, shared between the main
// thread (which cancels) and the workers that check it (the staging disk,
// decoders). Once cancelled it stays cancelled. Any thread.
class NativeNoteImageCancellation {
 public:
  void cancel();
  bool isCancelled() const;
  // Throws NativeNoteImageFailure "SELECTION_CHANGED" once cancelled (even
  // past the deadline), else "IMAGE_TIMEOUT" once the deadline is reached.
  void check(const NativeNoteImageDeadline& deadline) const;

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
};

}  // namespace norvale
