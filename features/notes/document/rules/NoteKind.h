#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Which of a meeting's two notes the note screen shows: the user's own memo
// or the summarised note. Values; any thread.
enum class NoteKind { raw, enhanced };

// "RAW" or "ENHANCED", as the service and the pages spell it.
std::string_view rawValue(NoteKind kind);
// Exactly "RAW" or "ENHANCED"; nothing else.
std::optional<NoteKind> noteKind(std::string_view text);

}  // namespace norvale
