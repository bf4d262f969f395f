#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

// The six recording-panel rights a meeting record grants: transcript,
// playback, raw, edit and editTranscript from its "effective_access"
// ("transcript_read", "audio_play", "raw_read", "edit_note",
// "edit_transcript") and manage from its own "can_manage". A right holds
// only for a genuine JSON true; anything malformed or missing grants
// nothing. A plain value read from untrusted service data; never fails.
struct AudioPanelAccess {
  AudioPanelAccess() = default;
  explicit AudioPanelAccess(const nlohmann::json& meeting);

  bool transcript = false;
  bool playback = false;
  bool raw = false;
  bool edit = false;
  bool editTranscript = false;
  bool manage = false;

  // True when `previous` had one of raw, edit or manage that this lacks.
  bool removesCaptureOrDocumentGrant(const AudioPanelAccess& previous) const;
  // True when `previous` had one of transcript, playback, raw, edit or
  // manage that this lacks (editTranscript alone does not count): the rule
  // that closes the recording panel when a note's rights shrink.
  bool losesRecordingRights(const AudioPanelAccess& previous) const;

  bool operator==(const AudioPanelAccess&) const = default;
};

}  // namespace norvale
