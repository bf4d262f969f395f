#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/crypto/UUID.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/NativeSessionLifetime.h"

namespace norvale {

// The proof that an ordinary note entry ended with its note loaded and
// admitted in the editor: the entry, the note, the session (client serial,
// lifetime, user, workspace), the note request generation, the editor host
// (its serial) with its document session and local revision at admission.
// A plain value.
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

  bool operator==(const NoteEntryReceipt&) const = default;
};

// Why an ordinary note entry stopped. `failure` carries the service's
// refusal for rejected and loadRejected only. changed and expired belong to
// the vocabulary; nothing produces them yet. A plain value.
struct NoteEntryFailure {
  enum class Kind { rejected, loadRejected, createUnknown, loadFailed, changed, expired };
  Kind kind = Kind::loadFailed;
  std::optional<HTTPFailure> failure;
};

// The one result of an ordinary note entry: ready with its receipt, failed
// with its reason, superseded (the caller's context changed; the result no
// longer matters), or draftPreserved (the loader kept a local draft). A
// plain value.
struct NoteEntryOutcome {
  enum class Kind { ready, failed, superseded, draftPreserved };
  Kind kind = Kind::superseded;
  std::optional<NoteEntryReceipt> receipt;
  std::optional<NoteEntryFailure> failure;

  static NoteEntryOutcome ready(NoteEntryReceipt receipt) {
    return {Kind::ready, std::move(receipt), std::nullopt};
  }
  static NoteEntryOutcome failed(NoteEntryFailure::Kind kind,
                                 std::optional<HTTPFailure> failure = std::nullopt) {
    return {Kind::failed, std::nullopt, NoteEntryFailure{kind, std::move(failure)}};
  }
  static NoteEntryOutcome superseded() { return {Kind::superseded, std::nullopt, std::nullopt}; }
  static NoteEntryOutcome draftPreserved() {
    return {Kind::draftPreserved, std::nullopt, std::nullopt};
  }
};

}  // namespace norvale
