/*
 * Admits command messages from the recording panel's page. `admit` applies the rate limit, parses
 * the text, reads the envelope against the nonce and the last sequence number, then checks size
 * and payload before it hands back an AudioCommand. Payload rules sit in one table keyed by action
 * name, and `audioPayloadAccepted` looks them up without needing a validator. The validator itself
 * carries the recent arrival times and the last accepted sequence number from one message to the
 * next.
 */
#include "features/recording/panel/rules/AudioPanelValidator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/BridgeEnvelope.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "features/recording/panel/rules/AudioPanelNeighbourRules.h"
#include "features/summaries/rules/AudioPanelFrameChecks.h"
#include "features/summaries/rules/AudioPanelReaders.h"
#include "features/summaries/rules/SummaryTemplateCatalogue.h"

namespace norvale {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using audiopanel::refuse;

// The upper bound is `kMaxSafeInteger`, so callers give only the lower one: 1 or 0, depending on
// the field.
bool atLeast(const json& payload, std::string_view key, std::int64_t minimum) {
  return integer(member(payload, key), minimum, kMaxSafeInteger).has_value();
}

// Shared by previewing and selecting a template. A version starts at 1, while a catalogue revision
// may be 0.
bool templateChoice(const json& payload) {
  return keys(payload, {"templateId", "templateVersion", "catalogRevision"}) &&
         audioUUID(member(payload, "templateId")) && atLeast(payload, "templateVersion", 1) &&
         atLeast(payload, "catalogRevision", 0);
}

// Null is not a language here, although the panel state may show null for one not yet chosen.
bool transcriptLanguage(const json& payload) {
  return keys(payload, {"language", "version", "presentationRevision"}) &&
         oneOf(member(payload, "language"), {"ja", "en", "multi"}) &&
         atLeast(payload, "version", 0) && atLeast(payload, "presentationRevision", 1);
}

// The type test is needed because `empty()` is also true for null and for [].
bool emptyPayload(const json& payload) {
  return payload.is_object() && payload.empty();
}

using Rule = std::function<bool(const std::string& action, const json& payload)>;

// The table is built on the first call and only read afterwards; initialising a function-local
// static is thread-safe. Each rule has to settle the exact key set before it dereferences a
// member.
const std::map<std::string, Rule, std::less<>>& rules() {
  static const std::map<std::string, Rule, std::less<>> table = [] {
    std::map<std::string, Rule, std::less<>> t;
    t["SET_PRESENTATION"] = [](const std::string&, const json& p) {
      return keys(p, {"mode", "presentationRevision"}) &&
             oneOf(member(p, "mode"), {"summary", "templates"}) &&
             atLeast(p, "presentationRevision", 1);
    };
    t["RECOVER_PENDING"] = [](const std::string&, const json& p) {
      return keys(p, {"sessionId"}) && audioUUID(member(p, "sessionId"));
    };
    t["START"] = [](const std::string&, const json& p) {
      return keys(p, {"sources", "policy"}) && audioSources(member(p, "sources"), true) &&
             oneOf(member(p, "policy"), {"DISCARD", "RETAIN"});
    };
    t["SELECT_MODEL"] = [](const std::string&, const json& p) {
      return keys(p, {"modelId"}) && audioModel(member(p, "modelId"));
    };
    t["GENERATE_SUMMARY"] = [](const std::string&, const json& p) {
      // Two shapes are legal, with and without `selectionRevision`. The key match is exact, so a
      // payload with the revision falls through to the second form, where the revision is checked
      // as well.
      if (keys(p, {"modelId"})) return audioModel(member(p, "modelId"));
      return keys(p, {"modelId", "selectionRevision"}) && audioModel(member(p, "modelId")) &&
             atLeast(p, "selectionRevision", 0);
    };
    t["LOAD_SUMMARY_TEMPLATES"] = [](const std::string&, const json& p) {
      // The tab may be left out, but when present it must be one of the two names. Once either key
      // set has matched, `category` is known to exist and can be dereferenced.
      bool withTab = keys(p, {"query", "category", "tab"});
      if (!withTab && !keys(p, {"query", "category"})) return false;
      if (withTab && !oneOf(member(p, "tab"), {"DISCOVER", "MINE"})) return false;
      const json* category = member(p, "category");
      // Null passes as no category. The string test must come before `get_ref`, which throws
      // nlohmann's own error on another type.
      if (!category->is_null()) {
        const auto& names = summaryTemplateCategories();
        if (!category->is_string() ||
            std::find(names.begin(), names.end(), category->get_ref<const std::string&>()) ==
                names.end())
          return false;
      }
      // An empty query is accepted.
      return audioText(member(p, "query"), 200);
    };
    t["SET_SUMMARY_TEMPLATE_SAVED"] = [](const std::string&, const json& p) {
      return keys(p, {"templateId", "saved", "catalogRevision"}) &&
             audioUUID(member(p, "templateId")) && audioBool(member(p, "saved")) &&
             atLeast(p, "catalogRevision", 0);
    };
    for (const char* name : {"MORE_SUMMARY_TEMPLATES", "PREVIOUS_SUMMARY_TEMPLATES"})
      t[name] = [](const std::string&, const json& p) {
        return keys(p, {"catalogRevision"}) && atLeast(p, "catalogRevision", 0);
      };
    for (const char* name : {"PREVIEW_SUMMARY_TEMPLATE", "SELECT_SUMMARY_TEMPLATE"})
      t[name] = [](const std::string&, const json& p) { return templateChoice(p); };
    t["APPLY_SUMMARY"] = [](const std::string&, const json& p) {
      return keys(p, {"candidateId"}) && audioUUID(member(p, "candidateId"));
    };
    t["PLAY_TRANSCRIPT"] = [](const std::string&, const json& p) {
      return validPlayTranscriptCommand(p);
    };
    t["PLAY"] = [](const std::string&, const json& p) {
      return keys(p, {"assetId"}) && audioUUID(member(p, "assetId"));
    };
    // The mode decides what the token must be: a UUID for DEVICE, null for DEFAULT and AUTO. So
    // AUTO with a null token passes, and DEFAULT with a UUID is refused.
    t["SET_MICROPHONE_SELECTION"] = [](const std::string&, const json& p) {
      if (!keys(p, {"mode", "token", "revision"}) || !atLeast(p, "revision", 0)) return false;
      const json* mode = member(p, "mode");
      const json* token = member(p, "token");
      if (oneOf(mode, {"DEVICE"})) return audioUUID(token);
      return oneOf(mode, {"DEFAULT", "AUTO"}) && token->is_null();
    };
    for (const char* name : {"SET_TRANSCRIPT_LANGUAGE", "SET_ACTIVE_TRANSCRIPT_LANGUAGE"})
      t[name] = [](const std::string&, const json& p) { return transcriptLanguage(p); };
    t["REFRESH_TRANSCRIPT_LANGUAGE"] = [](const std::string&, const json& p) {
      return keys(p, {"presentationRevision"}) && atLeast(p, "presentationRevision", 1);
    };
    // Five actions share one lambda, so the action name is passed on for the authoring rules to
    // tell them apart.
    for (const char* name :
         {"TRANSCRIPT_EDIT_BEGIN", "TRANSCRIPT_EDIT_SAVE", "TRANSCRIPT_EDIT_CANCEL",
          "TRANSCRIPT_EDIT_RECONCILE", "TRANSCRIPT_EDIT_REFRESH"})
      t[name] = [](const std::string& action, const json& p) {
        return validTranscriptAuthoringCommand(action, p);
      };
    // These actions take no arguments, and a payload with any key at all is refused.
    for (const char* name :
         {"REFRESH_MICROPHONE_DEVICES", "FINISH_AND_GENERATE", "OPEN_RECORDING_SETTINGS",
          "TRANSCRIPT_FIRST", "TRANSCRIPT_PREVIOUS", "TRANSCRIPT_NEXT", "TRANSCRIPT_LATEST",
          "PAUSE", "RESUME", "END", "REFRESH", "CLOSE", "STOP_PLAY"})
      t[name] = [](const std::string&, const json& p) { return emptyPayload(p); };
    return t;
  }();
  return table;
}

// Actions exempt from `messageLimit`. Their text still goes through the parser with `parseLimit`,
// and their payload through the same acceptance check as any other.
bool largeAction(std::string_view action) {
  return action == "COMMIT_TEMPLATE_DRAFT" || action == "RESOLVE_TEMPLATE_CONFLICT" ||
         action == "TRANSCRIPT_EDIT_SAVE";
}

}  // namespace

// An action missing from the table goes to the template editor's rule, which accepts nothing, so
// an unknown name is refused. Testing for an object here lets each rule take that for granted.
bool audioPayloadAccepted(const std::string& action, const json& payload) {
  if (!payload.is_object()) return false;
  const auto& table = rules();
  auto rule = table.find(action);
  if (rule == table.end()) return validTemplateEditorCommand(action, payload);
  return rule->second(action, payload);
}

AudioPanelValidator::AudioPanelValidator(std::string nonce)
    : AudioPanelValidator(std::move(nonce), SystemClock::shared()) {}

AudioPanelValidator::AudioPanelValidator(std::string nonce, const Clock& clock)
    : nonce_(std::move(nonce)), clock_(clock) {}

// Changes `arrivals_` and `lastSequence_` without a lock, so calls on one validator must not
// overlap. A refusal is thrown, and no command is returned.
AudioCommand AudioPanelValidator::admit(std::string_view text) {
  // The rate limit comes first so that a flood costs no parsing.
  const Nanoseconds now = clock_.now(ClockKind::uptime);
  // Forgets arrivals a full second old or older: at 5.0 s, one from 4.0 s goes and one from 4.001
  // s stays. Messages refused by the limit are not recorded, so they do not lengthen the wait.
  std::erase_if(arrivals_, [&](Nanoseconds arrival) { return arrival <= now - 1s; });
  if (arrivals_.size() >= messagesPerSecond) refuse(BridgeFailure::Kind::rateLimit);
  // From here on the message counts whatever its outcome, so a page that
  // keeps posting bad messages still runs into the limit.
  arrivals_.push_back(now);

  BridgeEnvelope envelope =
      BridgeEnvelope::read(StrictJSON::parse(text, parseLimit), nonce_, lastSequence_);
  // The size is judged after parsing because the action, which decides whether the limit applies,
  // is known only then.
  if (text.size() > messageLimit && !largeAction(envelope.action)) refuse();
  if (!audioPayloadAccepted(envelope.action, envelope.payload)) refuse();

  // Set only after all checks, so a message refused for its size or payload does not use up its
  // sequence number.
  lastSequence_ = envelope.seq;
  return AudioCommand{envelope.contextEpoch, std::move(envelope.action),
                      std::move(envelope.payload)};
}

}  // namespace norvale
