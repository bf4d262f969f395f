#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// What a note load is for: the meeting, the note kind, the note request
// generation and the session client (its serial, never an address).
struct NoteReloadTarget {
  std::string meetingID;
  std::string kind;
  std::int64_t generation = 0;
  std::string clientID;  // std::to_string(APIClient::serial())
  bool operator==(const NoteReloadTarget&) const = default;
};

}  // namespace norvale
