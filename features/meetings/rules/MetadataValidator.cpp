/*
 * Admits the page's messages one at a time, from the cheapest check to the most detailed: arrival
 * rate, parsing under the size limit, envelope, then the payload of the named action. Two pieces
 * of state link the calls. The arrival time is recorded before parsing, so refused messages fill
 * the window too, while the sequence number moves only once everything has passed.
 */
#include "features/meetings/rules/MetadataValidator.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/async/Clock.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "features/meetings/rules/MetadataWireChecks.h"

namespace norvale {

namespace {

using json = nlohmann::json;

[[noreturn]] void refuseMessage() {
  throw BridgeFailure(BridgeFailure::Kind::badFrame);
}

// Relies on admit() having checked that the payload is an object: empty() is also true for a JSON
// null. The field readers are called for their exceptions alone, and their results are dropped.
void checkPayload(const std::string& action, const json& payload) {
  if (action == "SAVE_ATTENDEES") {
    metadataAttendeeFields(payload);
  } else if (action == "SAVE") {
    metadataFields(payload);
  } else if (action == "OPEN_DETAILS") {
    if (!keys(payload, {"target"}) ||
        !oneOf(member(payload, "target"), {"TITLE", "DATE", "ATTENDEE"}))
      refuseMessage();
  } else if (oneOf(action, {"READY", "CANCEL", "REQUEST_RELOAD"})) {
    if (!payload.empty()) refuseMessage();
  } else {
    refuseMessage();
  }
}

}  // namespace

MetadataValidator::MetadataValidator(std::string nonce, std::string panelInstance,
                                     std::function<double()> clock)
    : nonce_(std::move(nonce)), panelInstance_(std::move(panelInstance)), clock_(std::move(clock)) {
  // Calling an empty std::function throws, so a missing clock is replaced here, once, and admit()
  // can call it without a test.
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration<double>(SystemClock::shared().now(ClockKind::uptime)).count();
    };
  }
}

MetadataCommand MetadataValidator::admit(std::string_view text) {
  const double now = clock_();
  // An arrival exactly one second old is dropped: one at 100.0 no longer counts at 101.0.
  std::erase_if(arrivals_, [now](double arrival) { return arrival <= now - 1.0; });
  // Throwing before push_back keeps rate-limited messages out of the window, so arrivals_ holds at
  // most 20 entries and a flood does not prolong its own refusal.
  if (arrivals_.size() >= 20) throw BridgeFailure(BridgeFailure::Kind::rateLimit);
  arrivals_.push_back(now);

  const json envelope = StrictJSON::parse(text, messageLimit);
  if (!envelope.is_object() ||
      !keys(envelope, {"protocol_version", "nonce", "seq", "panel_instance", "state_revision",
                       "fields_revision", "action", "payload"}))
    refuseMessage();
  // integer() gives an optional, and an empty one is unequal to 1, so a missing or mistyped
  // version is refused by the same comparison.
  if (integer(member(envelope, "protocol_version"), 0, kMaxSafeInteger) != 1) refuseMessage();
  const std::string* nonce = stringAt(envelope, "nonce");
  if (nonce == nullptr || *nonce != nonce_) refuseMessage();
  const std::string* panel = stringAt(envelope, "panel_instance");
  if (panel == nullptr || *panel != panelInstance_) refuseMessage();
  const std::optional<std::int64_t> seq = integer(member(envelope, "seq"), 1, kMaxSafeInteger);
  if (!seq || *seq <= lastSequence_) refuseMessage();
  const auto stateRevision = integer(member(envelope, "state_revision"), 1, kMaxSafeInteger);
  const auto fieldsRevision = integer(member(envelope, "fields_revision"), 1, kMaxSafeInteger);
  if (!stateRevision || !fieldsRevision) refuseMessage();
  const std::string* action = stringAt(envelope, "action");
  const json* payload = member(envelope, "payload");
  if (action == nullptr || payload == nullptr || !payload->is_object()) refuseMessage();
  checkPayload(*action, *payload);
  // Set last, so a message refused above leaves its number free for a later one.
  lastSequence_ = *seq;
  return MetadataCommand{*stateRevision, *fieldsRevision, *action, *payload};
}

}  // namespace norvale
