#pragma once

#include <cstdint>

namespace norvale {

// What the editor page reported after a request to release the input it
// held for a save delivery: whether it released it, whether ordinary input
// is still stopped by another validation error, whether an input-method
// composition runs, and its local revision. A plain value.
struct NoteInputReleaseObservation {
  bool released = false;
  bool ordinaryBlocked = false;
  bool composing = false;
  std::int64_t localRevision = 0;

  bool operator==(const NoteInputReleaseObservation&) const = default;
};

}  // namespace norvale
