#pragma once

#include <functional>

namespace norvale {

// The time limit of one note-image or folder-document fetch: `end` in
// seconds on the scale of `now`, a clock the caller supplies (safe to call
// from any thread). An operation is before its deadline while now() is
// strictly less than end. A plain value.
struct NativeNoteImageDeadline {
  double end = 0;
  std::function<double()> now;

  bool isBefore() const { return now() < end; }
  // Seconds left, never below zero.
  double remaining() const;
};

}  // namespace norvale
