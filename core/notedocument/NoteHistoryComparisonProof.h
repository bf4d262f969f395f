#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/notedocument/NoteHistoryComparisonReason.h"

namespace norvale {

// The editor's proof that a newer revision could not be taken into its undo
// history. A plain value.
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

  bool validNote(const nlohmann::json& note, std::string_view meetingID,
                 std::string_view kind) const;
};

}  // namespace norvale
