/*
 * Checks a recording panel's state and throws at the first broken rule, without changing the
 * state. Optional slots are checked where present, then the key set, then the required values,
 * then the rows and the ids that refer to them. That order matters: the later steps dereference
 * `member` and call `at` without a test of their own, relying on the key count having passed. The
 * helpers above the entry point either return a verdict for `require` or call it themselves.
 */
#include "features/recording/panel/rules/AudioPanelState.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "features/recording/panel/rules/AudioPanelNeighbourRules.h"
#include "features/session/playback/AudioTranscriptRow.h"
#include "features/summaries/rules/AudioPanelFrameChecks.h"
#include "features/summaries/rules/AudioPanelReaders.h"
#include "features/summaries/rules/SummaryTemplateCatalogue.h"

namespace norvale {

namespace {

using nlohmann::json;

using audiopanel::refuse;

using audiopanel::require;

// A null pointer, meaning the key is absent, fails; a JSON null passes.
bool nullOr(const json* value, std::initializer_list<std::string_view> names) {
  return value && (value->is_null() || oneOf(value, names));
}

constexpr std::string_view kOptionalKeys[] = {"canResume",
                                              "transcriptLoading",
                                              "transcriptLoadError",
                                              "transcriptLoadDirection",
                                              "microphoneInput",
                                              "transcriptLanguage",
                                              "activeTranscriptLanguage",
                                              "loadRetry",
                                              "retentionIncomplete",
                                              "transcriptAuthoring",
                                              "transcriptPlayback",
                                              "templateEditor",
                                              "templateDeleteConfirmation",
                                              "templateDraftInventory",
                                              "templateOperation",
                                              "templates"};

// The keys a state must have. A new one has to be listed here and given its own check below, since
// this table proves only that the key is there.
constexpr std::string_view kRequiredKeys[] = {"epoch",
                                              "active",
                                              "canCapture",
                                              "canRetain",
                                              "canSummarize",
                                              "busy",
                                              "transcriptHasGap",
                                              "transcriptHasMore",
                                              "transcriptCanBack",
                                              "captureState",
                                              "captureUnavailableReason",
                                              "status",
                                              "elapsedSeconds",
                                              "partialText",
                                              "sources",
                                              "preferredSources",
                                              "preferredRetention",
                                              "lockedRetention",
                                              "retention",
                                              "summaryState",
                                              "transcript",
                                              "models",
                                              "selectedModelId",
                                              "assets",
                                              "playingAssetId",
                                              "recoveries",
                                              "candidate"};

// Checks one language slot. The key check comes first because the lines after it dereference what
// `member` returns.
void language(const json* value) {
  require(keys(*value, {"language", "version", "loading", "saving", "message"}));
  const json* chosen = member(*value, "language");
  require(nullOr(chosen, {"ja", "en", "multi"}));
  require(integer(member(*value, "version"), 0, kMaxSafeInteger).has_value());
  require(audioBool(member(*value, "loading")) && audioBool(member(*value, "saving")));
  require(audioText(member(*value, "message"), 500));
  // Saving implies loading and a chosen language. With "ja", saving true and loading false is
  // refused; loading true with a null language passes as long as saving is false.
  if (value->at("saving") == true) require(value->at("loading") == true && !chosen->is_null());
}

// Returns a reference into `state`, so nothing is copied. The key must already be known to exist.
// The size is tested before the rows are walked, and each row is proved an object so that callers
// can look up its members.
const json& objects(const json& state, std::string_view key, std::size_t maximum) {
  const json& rows = *member(state, key);
  require(rows.is_array() && rows.size() <= maximum);
  for (const json& row : rows) require(row.is_object());
  return rows;
}

// Empty strings pass for both members, and `expiresAt` is held only to the text rule, not read as
// a date.
void labelled(const json& row) {
  require(audioText(member(row, "label"), 200) && audioText(member(row, "expiresAt"), 100));
}

// Call it only after the rows have been checked, because `at` throws nlohmann's own exception when
// a row has no id. Values of different JSON types compare unequal, so a number never matches a
// string id.
bool hasRowWithID(const json& rows, const json& id) {
  return std::any_of(rows.begin(), rows.end(), [&](const json& row) { return row.at("id") == id; });
}

}  // namespace

void validateAudioPanelState(const json& state) {
  // Comes first because `at` further down throws nlohmann's own error, not a BridgeFailure, on
  // anything but an object.
  require(state.is_object());
  if (const json* value = member(state, "canResume")) require(audioBool(value));
  if (const json* value = member(state, "transcriptLoading")) require(audioBool(value));
  // For this slot and the load direction null is a legal value; for `canResume` and
  // `transcriptLoading` a present null is refused.
  if (const json* value = member(state, "transcriptLoadError"))
    require(value->is_null() || audioText(value, 2000));
  if (const json* value = member(state, "transcriptLoadDirection"))
    require(nullOr(value, {"NEXT", "PREVIOUS", "LATEST"}));

  if (const json* value = member(state, "microphoneInput")) require(audioMicrophoneInput(value));
  if (const json* value = member(state, "transcriptLanguage")) language(value);
  if (const json* value = member(state, "activeTranscriptLanguage")) language(value);
  if (const json* value = member(state, "retentionIncomplete")) require(audioBool(value));
  if (const json* value = member(state, "loadRetry"))
    require(nullOr(value, {"DETAILS", "SUMMARY"}));
  // These three take the whole state and look up their own slots. They run before the key scan, so
  // their failures are the ones reported when both would fail.
  validateTemplateEditingProjection(state);
  validateTranscriptAuthoringProjection(state);
  validateTranscriptPlaybackProjection(state);
  if (const json* value = member(state, "templates")) validateSummaryTemplates(*value);

  // The key set without the optional slots must be exactly the required
  // keys; counted in place, since a copy of a large state costs more than
  // all the other checks.
  std::size_t requiredPresent = 0;
  // An unknown key throws at once. Object keys are unique, so 27 hits among 27 required names
  // leave no room for a missing one, and optional keys do not add to the count.
  for (const auto& [key, value] : state.items()) {
    if (std::find(std::begin(kRequiredKeys), std::end(kRequiredKeys), key) !=
        std::end(kRequiredKeys))
      ++requiredPresent;
    else
      require(std::find(std::begin(kOptionalKeys), std::end(kOptionalKeys), key) !=
              std::end(kOptionalKeys));
  }
  // From here on each required key is known to exist, which the unguarded lookups below depend on.
  require(requiredPresent == std::size(kRequiredKeys));

  require(integer(member(state, "epoch"), 1, kMaxSafeInteger).has_value());
  for (std::string_view key : {"active", "canCapture", "canRetain", "canSummarize", "busy",
                               "transcriptHasGap", "transcriptHasMore", "transcriptCanBack"})
    require(audioBool(member(state, key)));
  require(oneOf(member(state, "captureState"),
                {"IDLE", "REQUESTING_PERMISSION", "STARTING", "RECORDING", "NETWORK_WAIT", "PAUSED",
                 "FINALIZING", "STOPPING", "COMPLETED", "ENDED", "ERROR"}));
  require(audioText(member(state, "captureUnavailableReason"), 2000));
  require(audioText(member(state, "status"), 2000));
  require(integer(member(state, "elapsedSeconds"), 0, kMaxSafeInteger).has_value());
  require(audioText(member(state, "partialText"), 100000));
  require(audioSources(member(state, "sources"), false));
  // `active` was proved a boolean above, so comparing with true loses no malformed value.
  const bool active = state.at("active") == true;
  // The flag asks for a nonempty list: an active panel needs at least one preferred source, an
  // inactive one may have none.
  require(audioSources(member(state, "preferredSources"), active));
  // An inactive panel must carry no preference at all. `lockedRetention` and `retention` are not
  // tied to `active` and may hold a value either way.
  if (!active)
    require(state.at("preferredSources").empty() && state.at("preferredRetention").is_null());
  for (std::string_view key : {"preferredRetention", "lockedRetention", "retention"})
    require(nullOr(member(state, key), {"DISCARD", "RETAIN"}));
  require(oneOf(member(state, "summaryState"), {"IDLE", "QUEUED", "RUNNING", "READY", "FAILED"}));

  // All four counts are checked before any row is looked at closely, so an oversized list is
  // refused without the cost of its row checks.
  const json& transcript = objects(state, "transcript", 5000);
  const json& models = objects(state, "models", 100);
  const json& assets = objects(state, "assets", 1000);
  const json& recoveries = objects(state, "recoveries", 100);
  for (const json& row : transcript) require(validAudioTranscriptRow(row));
  // Two models may share an id; nothing below needs them distinct.
  for (const json& model : models) {
    require(keys(model, {"id", "label", "available"}));
    require(audioModel(member(model, "id")) && audioText(member(model, "label"), 200) &&
            audioBool(member(model, "available")));
  }
  for (const json& asset : assets) {
    require(keys(asset, {"id", "label", "expiresAt", "canPlay"}));
    require(audioUUID(member(asset, "id")) && audioBool(member(asset, "canPlay")));
    labelled(asset);
  }
  // A set drops repeats, so two rows with one id leave one entry against two rows and the size
  // comparison fails.
  std::set<std::string> recoveryIDs;
  for (const json& recovery : recoveries) {
    require(keys(recovery, {"id", "label", "expiresAt", "pendingChunks"}));
    require(audioUUID(member(recovery, "id")));
    labelled(recovery);
    require(integer(member(recovery, "pendingChunks"), 1, kMaxSafeInteger).has_value());
    // The UUID check above has passed, so reading the id as a string cannot meet another type.
    recoveryIDs.insert(recovery.at("id").get<std::string>());
  }
  require(recoveryIDs.size() == recoveries.size());

  // An empty string means that no model is selected. Any other string must be the id of a listed
  // model, whether or not that model is marked available.
  const json& selectedModel = state.at("selectedModelId");
  require(selectedModel.is_string());
  if (!selectedModel.get_ref<const std::string&>().empty())
    require(hasRowWithID(models, selectedModel));
  // Here null, not an empty string, means that nothing is playing. An empty string would have to
  // match an asset id, and those are all UUIDs, so it is refused.
  const json& playing = state.at("playingAssetId");
  if (!playing.is_null()) require(playing.is_string() && hasRowWithID(assets, playing));

  // Null means no candidate. Empty text is legal, and `canApply` is not compared with any other
  // field.
  const json& candidate = state.at("candidate");
  if (!candidate.is_null()) {
    require(keys(candidate, {"id", "text", "canApply"}));
    require(audioUUID(member(candidate, "id")) && audioText(member(candidate, "text"), 1000000) &&
            audioBool(member(candidate, "canApply")));
  }
}

}  // namespace norvale
