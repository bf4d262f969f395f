#pragma once

#include <string_view>

namespace norvale {

// Where an open transcript correction stands: being edited, being saved,
// saved with an answer that never came, refused as stale by a newer
// transcript, or failed.
enum class TranscriptDraftPhase { editing, saving, unknown, conflict, error };

// "EDITING", "SAVING", "UNKNOWN", "CONFLICT" or "ERROR", as the panel's
// transcript editor carries them.
constexpr std::string_view wireName(TranscriptDraftPhase phase) {
  switch (phase) {
    case TranscriptDraftPhase::editing:
      return "EDITING";
    case TranscriptDraftPhase::saving:
      return "SAVING";
    case TranscriptDraftPhase::unknown:
      return "UNKNOWN";
    case TranscriptDraftPhase::conflict:
      return "CONFLICT";
    case TranscriptDraftPhase::error:
      return "ERROR";
  }
  return "ERROR";
}

}  // namespace norvale
