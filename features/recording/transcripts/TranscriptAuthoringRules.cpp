/*
 * Checks the shape of transcript editing commands and of the editing state that is published.
 * Commands are answered with true or false, while a bad state ends in badFrame. The state check
 * rebuilds a begin and a save command from the open editor and runs them through the command
 * check, so a rule changed in begin or save changes for the state too.
 */
#include "features/recording/transcripts/TranscriptAuthoringRules.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/crypto/UUID.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "features/recording/transcripts/TranscriptEditAction.h"
#include "features/session/playback/AudioTranscriptRow.h"
#include "features/session/playback/TranscriptReplyChecks.h"

namespace norvale {

namespace {

using nlohmann::json;

bool lowerUUID(const json* value) {
  return value && value->is_string() &&
         crypto::UUID::isCanonical(value->get_ref<const std::string&>());
}

// Accepts 1 to 100 distinct ids; an empty list is refused. The set holds views into the payload's
// own strings, so nothing is copied.
bool utteranceIDs(const json* value) {
  if (!value || !value->is_array() || value->empty() || value->size() > 100) return false;
  std::set<std::string_view> seen;
  for (const json& id : *value) {
    // The form is checked first because get_ref throws on a value that is not a string.
    if (!lowerUUID(&id) || !seen.insert(id.get_ref<const std::string&>()).second) return false;
  }
  return true;
}

bool begin(const json& payload) {
  return keys(payload, {"action", "utteranceIds", "revision"}) &&
         transcriptEditAction(member(payload, "action")) &&
         integer(member(payload, "revision"), 1, kMaxSafeInteger) &&
         utteranceIDs(member(payload, "utteranceIds"));
}

bool token(const json& payload) {
  return lowerUUID(member(payload, "token"));
}

// The key check has to come first: splitAtMs and splitTexts are dereferenced below without a null
// test.
bool save(const json& payload) {
  if (!keys(payload, {"token", "text", "speakerKey", "splitAtMs", "splitTexts"}) || !token(payload))
    return false;
  if (!transcriptText(member(payload, "text"), 20000, 80000, false)) return false;
  if (!transcriptText(member(payload, "speakerKey"), 200, 800, false)) return false;
  const json* splitAt = member(payload, "splitAtMs");
  // Null is accepted for no split position, and 0 is a valid position.
  if (!splitAt->is_null() && !integer(splitAt, 0, kMaxSafeInteger)) return false;
  const json* texts = member(payload, "splitTexts");
  if (!texts->is_array()) return false;
  // The split texts are either an empty list or exactly two entries, each held to the same limits
  // as the main text.
  if (texts->empty()) return true;
  if (texts->size() != 2) return false;
  for (const json& text : *texts)
    if (!transcriptText(&text, 20000, 80000, false)) return false;
  return true;
}

using transcripts::badFrame;

}  // namespace

// The action picks the payload's shape, and an unknown action is refused. Begin carries no token,
// save carries one with the edited fields, and the other three carry a token alone.
bool validTranscriptAuthoringCommand(std::string_view action, const json& payload) {
  if (!payload.is_object()) return false;
  if (action == "TRANSCRIPT_EDIT_BEGIN") return begin(payload);
  if (action == "TRANSCRIPT_EDIT_SAVE") return save(payload);
  if (action == "TRANSCRIPT_EDIT_CANCEL" || action == "TRANSCRIPT_EDIT_RECONCILE" ||
      action == "TRANSCRIPT_EDIT_REFRESH")
    return keys(payload, {"token"}) && token(payload);
  return false;
}

void validateTranscriptAuthoringProjection(const json& state) {
  const json* slot = member(state, "transcriptAuthoring");
  // A state without this slot is valid and leaves nothing to check.
  if (!slot) return;
  // Later lines dereference the members directly, so this key check must stay ahead of them.
  if (!keys(*slot, {"schemaVersion", "revision", "canEdit", "editor"})) badFrame();
  const std::optional<std::int64_t> schema =
      integer(member(*slot, "schemaVersion"), 1, kMaxSafeInteger);
  if (!schema || *schema != 1) badFrame();
  const json* revision = member(*slot, "revision");
  if (!integer(revision, 1, kMaxSafeInteger)) badFrame();
  if (!member(*slot, "canEdit")->is_boolean()) badFrame();
  const json& editor = *member(*slot, "editor");
  // A null editor is valid and ends the check, since the remaining rules concern an open editor.
  if (editor.is_null()) return;
  if (!keys(editor, {"token", "action", "utteranceIds", "phase", "message", "text", "speakerKey",
                     "splitAtMs", "splitTexts", "latestText"}))
    badFrame();
  if (!lowerUUID(member(editor, "token"))) badFrame();
  const json* phase = member(editor, "phase");
  static const std::set<std::string, std::less<>> phases = {"EDITING", "SAVING", "UNKNOWN",
                                                            "CONFLICT", "ERROR"};
  // The type test guards get_ref, which throws on a value that is not a string.
  if (!phase->is_string() || !phases.contains(phase->get_ref<const std::string&>())) badFrame();
  if (!transcriptText(member(editor, "message"), 2000, 8000, false)) badFrame();
  const json* latest = member(editor, "latestText");
  // Null is allowed here, and the limits are wider than those for the text being edited.
  if (!latest->is_null() && !transcriptText(latest, 60002, 240002, false)) badFrame();
  // The editor has no revision of its own, so the slot's revision, already checked above,
  // completes the begin command. This applies the action and id rules, such as refusing a repeated
  // id.
  const json asBegin = {{"action", editor.at("action")},
                        {"utteranceIds", editor.at("utteranceIds")},
                        {"revision", *revision}};
  if (!validTranscriptAuthoringCommand("TRANSCRIPT_EDIT_BEGIN", asBegin)) badFrame();
  // Only the five save keys are copied, because save checks the payload's key set and the editor
  // also holds phase, message and others.
  const json asSave = {{"token", editor.at("token")},
                       {"text", editor.at("text")},
                       {"speakerKey", editor.at("speakerKey")},
                       {"splitAtMs", editor.at("splitAtMs")},
                       {"splitTexts", editor.at("splitTexts")}};
  if (!validTranscriptAuthoringCommand("TRANSCRIPT_EDIT_SAVE", asSave)) badFrame();
}

}  // namespace norvale
