#pragma once

namespace norvale {

// Where the preview a move or a deletion is confirmed against stands: none
// asked, being read, shown, shown past its expiry, out of date (the folder
// moved on or the change went out), of unknown outcome, or refused.
enum class FolderPreviewPhase { none, loading, ready, expired, stale, unknown, failed };

// The phase as the shell page names it.
constexpr const char* folderPreviewPhaseText(FolderPreviewPhase phase) {
  switch (phase) {
    case FolderPreviewPhase::none:
      return "NONE";
    case FolderPreviewPhase::loading:
      return "LOADING";
    case FolderPreviewPhase::ready:
      return "READY";
    case FolderPreviewPhase::expired:
      return "EXPIRED";
    case FolderPreviewPhase::stale:
      return "STALE";
    case FolderPreviewPhase::unknown:
      return "UNKNOWN";
    case FolderPreviewPhase::failed:
      return "FAILED";
  }
  return "FAILED";
}

}  // namespace norvale
