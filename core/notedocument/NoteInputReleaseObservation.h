#pragma once

#include <cstdint>

namespace norvale {

// What the editor page reports after a request to release held input.
struct NoteInputReleaseObservation {
  bool released = false;
  bool ordinaryBlocked = false;
  bool composing = false;
  std::int64_t localRevision = 0;
  bool operator==(const NoteInputReleaseObservation&) const = default;
};

}  // namespace norvale
