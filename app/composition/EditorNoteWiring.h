#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "features/notes/document/rules/NoteKind.h"
#include "features/session/rules/SignedInScope.h"

namespace norvale {

class APIClient;
class EditorHost;
class EditorNoteEnvironment;
struct EditorImageDocument;

// What a note-image configuration was made for: the note on screen as the
// application and the editor see it, through one client in one of its session
// lifetimes, on one main window. A new key means a new configuration.
struct EditorNoteWiring {
  std::weak_ptr<APIClient> client;
  SignedInScope scope;
  // The main window, compared by identity only.
  const void* window = nullptr;
  std::string meeting;
  // The note record's "meeting_generation", when it holds a valid one.
  std::optional<std::int64_t> meetingGeneration;
  NoteKind kind = NoteKind::raw;
  std::string session;
  std::string handle;
  std::string nonce;

  // The note the application shows through its client, in `document`'s
  // binding; none without a client or a loaded note.
  static std::optional<EditorNoteWiring> current(EditorNoteEnvironment& d,
                                                 const EditorImageDocument& document);
  std::string key() const;
};

// The application still shows this note to this account through this client,
// session lifetime, window and editor binding, on the note screen, with the
// right to read the document.
bool editorNoteStillShown(EditorNoteEnvironment& d, const EditorNoteWiring& wiring,
                          const EditorHost& host);

// The user sees the note window now: shown, in front, nothing over it.
bool noteImagesPresentable(EditorNoteEnvironment& d);

}  // namespace norvale
