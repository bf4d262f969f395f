#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Why a newer service revision could not be taken into the editor's undo
// history.
enum class NoteHistoryComparisonReason { overlap, unsupported };

std::string_view rawValue(NoteHistoryComparisonReason reason);
std::string_view code(NoteHistoryComparisonReason reason);
std::string_view message(NoteHistoryComparisonReason reason);
std::optional<NoteHistoryComparisonReason> noteHistoryComparisonReasonFromRawValue(
    std::string_view raw);

}  // namespace norvale
