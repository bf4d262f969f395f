#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Why the editor could not take a newer service revision into its undo
// history: the remote change overlaps edits in the history, or taking it
// needs the history replaced. Names the notice's phase, code and message.
enum class NoteHistoryComparisonReason { overlap, unsupported };

// "HISTORY_CONFLICT" or "HISTORY_UNSUPPORTED".
std::string_view rawValue(NoteHistoryComparisonReason reason);
// "NOTE_HISTORY_REMOTE_CONFLICT" or "NOTE_HISTORY_REMOTE_UNSUPPORTED".
std::string_view reasonCode(NoteHistoryComparisonReason reason);
// The notice text the editor also shows when it issues a proof.
std::string_view reasonMessage(NoteHistoryComparisonReason reason);
// Exactly the two raw values; anything else gives none.
std::optional<NoteHistoryComparisonReason> noteHistoryComparisonReason(std::string_view raw);

}  // namespace norvale
