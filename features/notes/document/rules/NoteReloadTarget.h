#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// What one note load was started for: the meeting, the note kind ("RAW" or
// "ENHANCED"), the note request generation and the signed-in client, named
// by its serial as text. Equal only when all four fields are equal. A plain
// value.
struct NoteReloadTarget {
  std::string meetingID;
  std::string kind;
  std::int64_t generation = 0;
  std::string clientID;

  bool operator==(const NoteReloadTarget&) const = default;
};

}  // namespace norvale
