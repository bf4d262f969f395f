#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// Which applied rewrite an undo refers to and the note state it left: the
// undo is possible only while the editor's draft and note still show exactly
// this state. A plain value.
struct NoteRewriteUndoTarget {
  std::string candidateID;
  std::int64_t candidateVersion = 0;
  // The note's "revision" and "order_version" right after the apply.
  std::int64_t revision = 0;
  std::int64_t orderVersion = 0;
  // The editor's local draft revision then.
  std::int64_t localRevision = 0;

  bool operator==(const NoteRewriteUndoTarget&) const = default;
};

}  // namespace norvale
