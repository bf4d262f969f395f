/*
 * Turns one utterance object of the service into a checked value and writes it back as a panel
 * row. The constructor reads the snake_case keys in order and refuses at the first violation, so
 * no half-checked value reaches a caller. The presence of part keys decides whether the utterance
 * is live or authoritative, and wire() follows the same split.
 */
#include "features/recording/transcripts/TranscriptUtterance.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/session/playback/AudioTranscriptRow.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"
#include "features/session/playback/TranscriptReplyChecks.h"

namespace norvale {

namespace {

using nlohmann::json;

using transcripts::refuse;

// The lower-case text of a UUID written in either case.
std::string canonicalUUIDText(const json* value) {
  if (!value || !value->is_string()) refuse();
  std::optional<crypto::UUID> uuid = crypto::UUID::parse(value->get_ref<const std::string&>());
  if (!uuid) refuse();
  return uuid->lowercaseString();
}

// A missing value, a fraction or a number outside minimum to kMaxSafeInteger is refused, not
// clamped.
std::int64_t boundedInteger(const json* value, std::int64_t minimum) {
  std::optional<std::int64_t> read = integer(value, minimum, kMaxSafeInteger);
  if (!read) refuse();
  return *read;
}

}  // namespace

TranscriptUtterance::TranscriptUtterance(const json& object) {
  if (!object.is_object()) refuse();
  const json* identity = member(object, "id");
  // utterance_id counts only when id is absent. A present but malformed id is refused even beside
  // a valid utterance_id.
  id = canonicalUUIDText(identity ? identity : member(object, "utterance_id"));

  const json* sourceValue = member(object, "source");
  if (!sourceValue || !sourceValue->is_string()) refuse();
  source = sourceValue->get<std::string>();
  if (source != "MIC" && source != "SYSTEM" && source != "IMPORTED") refuse();

  const json* textValue = member(object, "text");
  if (!transcriptText(textValue, 20000, 80000, false)) refuse();
  text = textValue->get<std::string>();

  startMs = boundedInteger(member(object, "start_ms"), 0);
  endMs = boundedInteger(member(object, "end_ms"), 0);
  if (endMs < startMs) refuse();

  // Read before the live case returns, so a live utterance keeps its label although wire() leaves
  // it out.
  if (const json* label = member(object, "speaker_label"); label && !label->is_null()) {
    if (!transcriptText(label, 200, 800, true)) refuse();
    speakerLabel = label->get<std::string>();
  }
  const json* order = member(object, "part_order");
  if (order) partOrder = boundedInteger(order, 0);

  const json* part = member(object, "part_id");
  const json* revision = member(object, "part_revision");
  const json* isFinal = member(object, "final");
  const json* key = member(object, "speaker_key");
  // One of these keys is enough to demand the full set: an object with just speaker_key goes on
  // and is refused for its missing part_id.
  if (!part && !revision && !isFinal && !key) {
    // A live utterance has no place in the parts' order.
    if (order) refuse();
    return;
  }
  partID = canonicalUUIDText(part);
  partRevision = boundedInteger(revision, 1);
  if (!isFinal || !isFinal->is_boolean()) refuse();
  final = isFinal->get<bool>();
  // The key must be present even when there is no speaker; null says so.
  if (!key) refuse();
  if (!key->is_null()) {
    if (!transcriptText(key, 200, 800, false)) refuse();
    speakerKey = key->get<std::string>();
  }
}

json TranscriptUtterance::wire() const {
  json row = {
      {"id", id}, {"source", source}, {"text", text}, {"startMs", startMs}, {"endMs", endMs}};
  if (!authoritative()) return row;
  row["partId"] = *partID;
  row["partRevision"] = *partRevision;
  row["final"] = *final;
  row["speakerKey"] = speakerKey ? json(*speakerKey) : json(nullptr);
  row["speakerLabel"] = speakerLabel ? json(*speakerLabel) : json(nullptr);
  return row;
}

}  // namespace norvale
