#pragma once

#include <cstdint>
#include <string>

#include "features/notes/document/rules/NoteKind.h"

namespace norvale {

// What one note load was started for: the meeting, the note kind, the note
// request generation and the signed-in client, named
// by its serial as text. Equal only when all four fields are equal. A plain
// value.
struct NoteReloadTarget {
  std::string meetingID;
  NoteKind kind = NoteKind::raw;
  std::int64_t generation = 0;
  std::string clientID;

  bool operator==(const NoteReloadTarget&) const = default;
};

}  // namespace norvale
