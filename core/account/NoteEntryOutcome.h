#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto/UUID.h"
#include "core/http/HTTPFailure.h"
#include "core/session/NativeSessionLifetime.h"

namespace norvale {

// What an ordinary note entry proved once the created note was shown: the
// operation, the note, and the session, editor and document it landed in
// (client and editor by serial).
struct NoteEntryReceipt {
  crypto::UUID operation;
  std::string meetingID;
  std::string kind;
  std::uint64_t client = 0;
  NativeSessionLifetime lifetime;
  std::string actor;
  std::string workspace;
  std::int64_t generation = 0;
  std::uint64_t editor = 0;
  std::string session;
  std::int64_t localRevision = 0;
};

struct NoteEntryFailure {
  enum class Kind { rejected, loadRejected, createUnknown, loadFailed, changed, expired };
  Kind kind = Kind::rejected;
  std::optional<HTTPFailure> failure;
};

struct NoteEntryOutcome {
  enum class Kind { ready, failed, superseded, draftPreserved };
  Kind kind = Kind::superseded;
  std::optional<NoteEntryReceipt> receipt;
  std::optional<NoteEntryFailure> failure;
};

}  // namespace norvale
