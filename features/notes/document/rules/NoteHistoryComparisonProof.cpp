/*
 * Sets how new a service note must be and leaves the remaining checks to NoteReplyRules.
 */
#include "features/notes/document/rules/NoteHistoryComparisonProof.h"

#include <algorithm>

#include "features/notes/document/rules/NoteReplyRules.h"

namespace norvale {

bool NoteHistoryComparisonProof::validNote(const nlohmann::json& note, std::string_view meetingID,
                                           std::string_view kind) const {
  // Each maximum is taken separately: base 4/2 with compared 6/1 requires 6/2.
  return NoteReplyRules::acceptableNote(note, meetingID, kind,
                                        std::max(baseRevision, comparisonRevision),
                                        std::max(baseOrderVersion, comparisonOrderVersion));
}

}  // namespace norvale
