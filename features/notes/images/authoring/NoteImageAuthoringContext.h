#pragma once

#include <cstdint>
#include <string>

#include "features/notes/images/staging/NoteImageDocumentKind.h"

namespace norvale {

// The editor document as image authoring sees it, computed afresh by the
// editor host on every request. A value.
struct NoteImageAuthoringContext {
  std::string session;
  std::string handle;
  std::string nonce;
  std::int64_t revision = 0;
  // The editor's latest local draft revision: a change means the user edited.
  std::int64_t localRevision = 0;
  // The document may take a change from native code now.
  bool editable = false;
  NoteImageDocumentKind kind = NoteImageDocumentKind::raw;

  // The binding's session, handle and nonce joined by "|": one editor document.
  std::string ownerKey() const { return session + "|" + handle + "|" + nonce; }
};

}  // namespace norvale
