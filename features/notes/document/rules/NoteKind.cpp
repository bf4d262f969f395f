/*
 * Converts note kinds to their service text and back; matching is exact, so "raw" in lowercase
 * yields nullopt.
 */
#include "features/notes/document/rules/NoteKind.h"

namespace norvale {

std::string_view rawValue(NoteKind kind) {
  return kind == NoteKind::raw ? "RAW" : "ENHANCED";
}

std::optional<NoteKind> noteKind(std::string_view text) {
  if (text == "RAW") return NoteKind::raw;
  if (text == "ENHANCED") return NoteKind::enhanced;
  return std::nullopt;
}

}  // namespace norvale
