/*
 * Picks the fixed texts that belong to each note kind and parses the short form back. The text
 * functions test only for raw, so a third enumerator would take the enhanced texts until each is
 * extended.
 */
#include "features/notes/images/staging/NoteImageDocumentKind.h"

namespace norvale {

std::string_view rawValue(NoteImageDocumentKind kind) {
  return kind == NoteImageDocumentKind::raw ? "RAW" : "ENHANCED";
}

std::string_view ownerKind(NoteImageDocumentKind kind) {
  return kind == NoteImageDocumentKind::raw ? "RAW_NOTE" : "ENHANCED_NOTE";
}

std::string_view contextRoute(NoteImageDocumentKind kind) {
  return kind == NoteImageDocumentKind::raw ? "raw-note-image-context"
                                            : "enhanced-note-image-context";
}

std::string_view contextNoteField(NoteImageDocumentKind kind) {
  return kind == NoteImageDocumentKind::raw ? "raw_note_id" : "enhanced_note_id";
}

// Reverses rawValue only: "RAW_NOTE" and lowercase "raw" both give nullopt.
std::optional<NoteImageDocumentKind> noteImageDocumentKind(std::string_view text) {
  if (text == "RAW") return NoteImageDocumentKind::raw;
  if (text == "ENHANCED") return NoteImageDocumentKind::enhanced;
  return std::nullopt;
}

}  // namespace norvale
