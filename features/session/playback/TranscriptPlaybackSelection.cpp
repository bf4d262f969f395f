/*
 * Parses the four-key JSON a panel sends into a selection, hands the same four keys back, and
 * compares the selection with a current panel row. The constructor refuses a bad object before
 * storing its ids, so wire and matches work on checked values, and matches has to test only the
 * row.
 */
#include "features/session/playback/TranscriptPlaybackSelection.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/session/playback/AudioTranscriptRow.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/playback/TranscriptReplyChecks.h"

namespace norvale {

namespace {

using nlohmann::json;

using transcripts::refusePlayback;

using transcripts::positive;

}  // namespace

// The type test must come before get_ref, which throws when the value is not a string.
bool playbackUUID(const json* value) {
  return value && value->is_string() && value->get_ref<const std::string&>().size() == 36 &&
         crypto::UUID::isCanonical(value->get_ref<const std::string&>());
}

TranscriptPlaybackSelection::TranscriptPlaybackSelection(const json& object) {
  if (!keys(object, {"utteranceId", "partId", "partRevision", "revision"})) refusePlayback();
  if (!playbackUUID(member(object, "utteranceId")) || !playbackUUID(member(object, "partId")))
    refusePlayback();
  partRevision_ = positive(object, "partRevision");
  revision_ = positive(object, "revision");
  utteranceID_ = object.at("utteranceId").get<std::string>();
  partID_ = object.at("partId").get<std::string>();
}

json TranscriptPlaybackSelection::wire() const {
  return json{{"utteranceId", utteranceID_},
              {"partId", partID_},
              {"partRevision", partRevision_},
              {"revision", revision_}};
}

bool TranscriptPlaybackSelection::matches(const json& row, std::int64_t revision) const {
  if (!validAudioTranscriptRow(row)) return false;
  const json* id = member(row, "id");
  const json* part = member(row, "partId");
  const json* isFinal = member(row, "final");
  // A part revision that integer refuses gives an empty optional, which equals no number, so it
  // counts as a mismatch and does not throw.
  return id && id->is_string() && id->get_ref<const std::string&>() == utteranceID_ && part &&
         part->is_string() && part->get_ref<const std::string&>() == partID_ &&
         integer(member(row, "partRevision"), 1, kMaxSafeInteger) == partRevision_ && isFinal &&
         isFinal->is_boolean() && isFinal->get<bool>() && revision == revision_;
}

}  // namespace norvale
