/*
 * Turns a meeting record into plain flags once, then compares two such values flag by flag to find
 * rights that were taken away.
 */
#include "features/recording/panel/rules/AudioPanelAccess.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

bool granted(const nlohmann::json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Only true turning false counts; a right gained or unchanged is no loss.
bool lost(bool before, bool now) {
  return before && !now;
}

}  // namespace

AudioPanelAccess::AudioPanelAccess(const nlohmann::json& meeting) {
  const nlohmann::json* access = member(meeting, "effective_access");
  if (access != nullptr && access->is_object()) {
    transcript = granted(member(*access, "transcript_read"));
    playback = granted(member(*access, "audio_play"));
    raw = granted(member(*access, "raw_read"));
    edit = granted(member(*access, "edit_note"));
    editTranscript = granted(member(*access, "edit_transcript"));
  }
  // Read outside the branch above, so a record without an access object can still grant manage.
  manage = granted(member(meeting, "can_manage"));
}

// A gain does not make up for a loss: raw going from true to false while edit goes from false to
// true still gives true.
bool AudioPanelAccess::removesCaptureOrDocumentGrant(const AudioPanelAccess& previous) const {
  return lost(previous.raw, raw) || lost(previous.edit, edit) || lost(previous.manage, manage);
}

bool AudioPanelAccess::losesRecordingRights(const AudioPanelAccess& previous) const {
  return lost(previous.transcript, transcript) || lost(previous.playback, playback) ||
         removesCaptureOrDocumentGrant(previous);
}

}  // namespace norvale
