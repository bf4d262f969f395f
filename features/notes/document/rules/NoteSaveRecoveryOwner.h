#pragma once

#include <cstdint>
#include <string>

#include "features/notes/document/rules/NoteKind.h"
#include "features/session/rules/NativeSessionLifetime.h"

namespace norvale {

// Everything one note save belongs to: the session client (its serial) and
// its lifetime, the user, the workspace, the editor host (its serial) and its
// document binding, the note and the note request generation. A save, a
// resend, a comparison or a reload acts only while the application's current
// state still equals it. Equal only when all ten fields are equal. A plain
// value.
struct NoteSaveRecoveryOwner {
  std::uint64_t client = 0;
  NativeSessionLifetime lifetime;
  std::string actor;
  std::string workspace;
  std::uint64_t editor = 0;
  std::string sessionID;
  std::string documentHandle;
  std::string meetingID;
  NoteKind kind = NoteKind::raw;
  std::int64_t noteGeneration = 0;

  bool operator==(const NoteSaveRecoveryOwner&) const = default;
};

}  // namespace norvale
