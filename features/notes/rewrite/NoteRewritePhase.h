#pragma once

#include <string_view>

namespace norvale {

// Where a rewrite stands as the chat shows it. The chat pane reads the
// names `wireName` gives; native code compares the values.
enum class NoteRewritePhase {
  hidden,
  preparing,
  generating,
  proposed,
  applying,
  applied,
  canceled,
  failed,
  unknown,
};

inline std::string_view wireName(NoteRewritePhase phase) {
  switch (phase) {
    case NoteRewritePhase::hidden:
      return "HIDDEN";
    case NoteRewritePhase::preparing:
      return "PREPARING";
    case NoteRewritePhase::generating:
      return "GENERATING";
    case NoteRewritePhase::proposed:
      return "PROPOSED";
    case NoteRewritePhase::applying:
      return "APPLYING";
    case NoteRewritePhase::applied:
      return "APPLIED";
    case NoteRewritePhase::canceled:
      return "CANCELED";
    case NoteRewritePhase::failed:
      return "FAILED";
    case NoteRewritePhase::unknown:
      return "UNKNOWN";
  }
  return "HIDDEN";
}

}  // namespace norvale
