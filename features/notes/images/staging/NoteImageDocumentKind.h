#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Which of a meeting's two notes an image goes into, with the texts derived
// from it. Values; any thread.
enum class NoteImageDocumentKind { raw, enhanced };

// "RAW" or "ENHANCED".
std::string_view rawValue(NoteImageDocumentKind kind);
// "RAW_NOTE" or "ENHANCED_NOTE": the attachment's owner kind.
std::string_view ownerKind(NoteImageDocumentKind kind);
// The last segment of the note-context read: "raw-note-image-context" ...
std::string_view contextRoute(NoteImageDocumentKind kind);
// The note id's key in that read's reply: "raw_note_id" or "enhanced_note_id".
std::string_view contextNoteField(NoteImageDocumentKind kind);
// Exactly "RAW" or "ENHANCED"; nothing else.
std::optional<NoteImageDocumentKind> noteImageDocumentKind(std::string_view text);

}  // namespace norvale
