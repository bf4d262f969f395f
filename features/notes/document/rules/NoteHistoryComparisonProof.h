#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "features/notes/document/rules/NoteHistoryComparisonReason.h"

namespace norvale {

// The editor's proof that a newer service revision could not be taken into
// its undo history: the document binding it belongs to (session, handle,
// nonce), the transfer it was compared in, the local draft revision, the
// revisions the body was based on, the newer revision compared, and why.
// Made by the editor host only; equal only when all ten fields are equal. A
// plain value.
struct NoteHistoryComparisonProof {
  std::string session;
  std::string handle;
  std::string nonce;
  std::string transfer;
  std::int64_t localRevision = 0;
  std::int64_t baseRevision = 0;
  std::int64_t baseOrderVersion = 0;
  std::int64_t comparisonRevision = 0;
  std::int64_t comparisonOrderVersion = 0;
  NoteHistoryComparisonReason reason = NoteHistoryComparisonReason::overlap;

  bool operator==(const NoteHistoryComparisonProof&) const = default;

  // Whether a note read from the service (untrusted) may replace the
  // editor's body: a canonical note of the meeting and kind, no older than
  // both the base and the compared revision and order version. Never throws.
  bool validNote(const nlohmann::json& note, std::string_view meetingID,
                 std::string_view kind) const;
};

}  // namespace norvale
