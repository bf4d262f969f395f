/*
 * Turns one posted text into a command or throws. The order is fixed: parse, count the arrival
 * against a rate window, check the envelope, check the payload against its action, then record the
 * sequence number. The helpers hold the payload rules and the sliding window, while admit owns the
 * state behind them: the last admitted number and two lists of arrival times. Since the number is
 * stored last, a message refused for its content takes a place in a window but leaves its sequence
 * number free to be used again.
 */
#include "features/chat/rules/ChatValidator.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/async/Clock.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "base/text/UnicodeText.h"
#include "features/chat/rules/ChatLayoutMetrics.h"
#include "features/chat/rules/ChatWireChecks.h"
#include "features/notes/rewrite/NoteRewriteWire.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::size_t kMessageLimit = 131072;

[[noreturn]] void refuseMessage() {
  throw BridgeFailure(BridgeFailure::Kind::badFrame);
}

bool emptyPayload(const json& payload) {
  return payload.empty();
}

// The epoch is the envelope's, already checked, and matters to the rewrite actions alone. An
// action that matches no branch falls through to false, so a new action is refused until it gets a
// rule here.
bool payloadAdmitted(const std::string& action, const json& payload, std::int64_t epoch) {
  if (NoteRewriteWire::isChatAction(action)) {
    // A missing or out-of-range contextEpoch reads as an empty optional, which equals no epoch. A
    // payload naming epoch 2 inside an envelope of epoch 3 is refused.
    return keys(payload, {"contextEpoch", "projectionRevision", "operationId"}) &&
           integer(member(payload, "contextEpoch"), 1, kMaxSafeInteger) == epoch &&
           integer(member(payload, "projectionRevision"), 1, kMaxSafeInteger) &&
           chatUUID(member(payload, "operationId"));
  }
  if (action == "NAVIGATION_BARRIER")
    return keys(payload, {"operation"}) && chatUUID(member(payload, "operation"));
  if (action == "LAYOUT_METRICS") return ChatLayoutMetrics::read(payload).has_value();
  if (action == "SEND") {
    const json* text = member(payload, "text");
    // The order matters: text is null when the key is absent, and get_ref throws the JSON
    // library's own error on a value that is not a string. chatText rules out both before the
    // blank check reads it.
    return keys(payload, {"text", "modelId"}) && chatText(text, 20000) &&
           hasNonBlankScalar(text->get_ref<const std::string&>()) &&
           validChatModelIdentifier(member(payload, "modelId"));
  }
  if (action == "DRAFT_CHANGED")
    return keys(payload, {"text"}) && chatText(member(payload, "text"), 20000);
  if (action == "SELECT_MODEL")
    return keys(payload, {"modelId"}) && validChatModelIdentifier(member(payload, "modelId"));
  if (action == "SELECT_THREAD")
    return keys(payload, {"threadId"}) && chatUUID(member(payload, "threadId"));
  if (action == "OPEN_CITATION")
    return keys(payload, {"citationId"}) && chatUUID(member(payload, "citationId"));
  if (action == "REMOVE_ATTACHMENT")
    return keys(payload, {"attachmentId"}) && chatUUID(member(payload, "attachmentId"));
  if (oneOf(action,
            {"RECONCILE_SEND", "GENERATE_RECORDING_NOTES", "TOGGLE_EXPANDED", "PICK_ATTACHMENTS",
             "STOP", "NEW_THREAD", "DELETE_THREAD", "MORE_HISTORY", "MORE_THREADS",
             "CLOSE_CITATION", "OPEN_CITED_DOCUMENT", "REFRESH", "FOCUS_COMPOSER", "HOME_SEARCH",
             "HOME_SIDEBAR", "OPEN_FOLDER_RECIPES", "CLOSE"}))
    return emptyPayload(payload);
  return false;
}

// Counts one arrival in `window` (readings within the last second), or
// refuses it when `bound` are there already.
void count(std::vector<double>& window, double now, std::size_t bound) {
  // Old readings go first, so the size compared below is that of the last second alone. At 101.0 a
  // reading of 100.0 is dropped and one of 100.5 stays.
  std::erase_if(window, [now](double reading) { return reading <= now - 1; });
  if (window.size() >= bound) throw BridgeFailure(BridgeFailure::Kind::rateLimit);
  // Reached only when there was room, so an arrival refused by the bound is not stored and does
  // not prolong the wait.
  window.push_back(now);
}

}  // namespace

ChatValidator::ChatValidator(std::string nonce, std::function<double()> clock)
    : nonce_(std::move(nonce)), clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [] {
      const auto now = SystemClock::shared().now(ClockKind::uptime);
      return std::chrono::duration<double>(now).count();
    };
  }
}

ChatCommand ChatValidator::admit(std::string_view text) {
  std::optional<json> value;
  try {
    value = StrictJSON::parse(text, kMessageLimit);
  } catch (const BridgeFailure&) {
    // Counted below like any other message, then refused.
  }
  const double now = clock_();
  // The window is chosen from the action alone, before the nonce or anything else is checked. Text
  // that did not parse, or is not an object, counts as an ordinary message.
  const bool layout =
      value && value->is_object() && oneOf(member(*value, "action"), {"LAYOUT_METRICS"});
  if (layout)
    count(layoutArrivals_, now, 10);
  else
    count(arrivals_, now, 40);
  if (!value) refuseMessage();
  const json& envelope = *value;
  if (!keys(envelope, {"protocol_version", "nonce", "seq", "context_epoch", "action", "payload"}))
    refuseMessage();
  // An absent or non-integer version gives an empty optional, which also differs from 1.
  if (integer(member(envelope, "protocol_version"), 0, kMaxSafeInteger) != 1) refuseMessage();
  const std::string* nonce = stringAt(envelope, "nonce");
  if (nonce == nullptr || *nonce != nonce_) refuseMessage();
  // Numbers must rise but may skip: after 2, a 5 is admitted, and then 3 is refused.
  const auto seq = integer(member(envelope, "seq"), 1, kMaxSafeInteger);
  if (!seq || *seq <= lastSequence_) refuseMessage();
  const auto epoch = integer(member(envelope, "context_epoch"), 1, kMaxSafeInteger);
  if (!epoch) refuseMessage();
  const std::string* action = stringAt(envelope, "action");
  const json* payload = member(envelope, "payload");
  if (action == nullptr || payload == nullptr || !payload->is_object()) refuseMessage();
  if (!payloadAdmitted(*action, *payload, *epoch)) refuseMessage();
  lastSequence_ = *seq;
  return ChatCommand{*epoch, *action, *payload};
}

}  // namespace norvale
