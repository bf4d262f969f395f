/*
 * Checks a play command, and the "transcriptPlayback" slot of a panel state, against fixed rules.
 * The slot's keys are checked first, then its values one by one, and last whether they fit the
 * phase together. Later steps read members without testing for presence again, so the key check
 * has to stay in front. A selection inside the slot passes the same check as a play command.
 */
#include "features/recording/transcripts/TranscriptPlaybackRules.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "features/session/playback/AudioTranscriptRow.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/playback/TranscriptPlaybackSelection.h"
#include "features/session/playback/TranscriptReplyChecks.h"

namespace norvale {

namespace {

using nlohmann::json;

using transcripts::badFrame;

bool stringIn(const json* value, std::initializer_list<std::string_view> names) {
  if (!value || !value->is_string()) return false;
  for (std::string_view name : names)
    if (value->get_ref<const std::string&>() == name) return true;
  return false;
}

}  // namespace

bool validPlayTranscriptCommand(const json& payload) {
  try {
    // The constructor does the checking and the object is thrown away; exceptions other than its
    // own failure type pass through.
    TranscriptPlaybackSelection selection(payload);
    return true;
  } catch (const TranscriptPlaybackFailure&) {
    return false;
  }
}

void validateTranscriptPlaybackProjection(const json& state) {
  const json* slot = member(state, "transcriptPlayback");
  // A state without the slot is accepted.
  if (!slot) return;
  if (!keys(*slot, {"schemaVersion", "revision", "canSeek", "phase", "mode", "selection", "canStop",
                    "message", "errorCode"}))
    badFrame();
  // An empty result also differs from 1, so a value that is no valid integer fails here too.
  if (integer(member(*slot, "schemaVersion"), 1, kMaxSafeInteger) != 1) badFrame();
  const std::optional<std::int64_t> revision =
      integer(member(*slot, "revision"), 0, kMaxSafeInteger);
  const json& canSeek = slot->at("canSeek");
  const json& canStop = slot->at("canStop");
  if (!revision || !canSeek.is_boolean() || !canStop.is_boolean()) badFrame();
  if (!transcriptText(member(*slot, "message"), 2000, 8000, false)) badFrame();
  const json* phase = member(*slot, "phase");
  if (!stringIn(phase, {"IDLE", "RESOLVING", "PLAYING", "FAILED"})) badFrame();
  // Revision 0 is accepted only while seeking is off.
  if (canSeek.get<bool>() && *revision < 1) badFrame();
  const json* mode = member(*slot, "mode");
  if (!mode->is_null() && !stringIn(mode, {"ASSET", "TRANSCRIPT"})) badFrame();
  const json* selection = member(*slot, "selection");
  if (!selection->is_null() && !validPlayTranscriptCommand(*selection)) badFrame();
  const json* code = member(*slot, "errorCode");
  if (!code->is_null() && !(code->is_string() && TranscriptPlaybackFailure::fromRawValue(
                                                     code->get_ref<const std::string&>())))
    badFrame();
  if (stringIn(mode, {"TRANSCRIPT"}) && selection->is_null()) badFrame();
  if (stringIn(mode, {"ASSET"}) && !selection->is_null()) badFrame();
  const std::string& name = phase->get_ref<const std::string&>();
  const bool stoppable = canStop.get<bool>();
  // Stays false unless the phase's own line accepts the combination: PLAYING with mode ASSET,
  // canStop true and no error code fits, but the same with canStop false does not.
  bool fits = false;
  if (name == "IDLE")
    fits = mode->is_null() && selection->is_null() && !stoppable && code->is_null();
  if (name == "RESOLVING") fits = stringIn(mode, {"TRANSCRIPT"}) && stoppable && code->is_null();
  if (name == "PLAYING") fits = !mode->is_null() && stoppable && code->is_null();
  if (name == "FAILED") fits = !mode->is_null() && !stoppable && !code->is_null();
  if (!fits) badFrame();
}

}  // namespace norvale
