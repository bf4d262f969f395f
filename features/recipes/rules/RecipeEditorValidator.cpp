/*
 * Admits page messages one at a time: rate limit, strict parse, envelope checks, then the rules
 * for the action and its payload. Arrival times and the last accepted number persist between calls
 * and are changed without a lock, so calls on one validator must not overlap.
 */
#include "features/recipes/rules/RecipeEditorValidator.h"

#include <chrono>

#include "base/async/Clock.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "features/recipes/rules/RecipeEditorCommandRules.h"

namespace norvale {

namespace {

using json = nlohmann::json;

[[noreturn]] void refuseEditorMessage() {
  throw BridgeFailure(BridgeFailure::Kind::badFrame);
}

}  // namespace

RecipeEditorValidator::RecipeEditorValidator(std::string nonce, std::function<double()> clock)
    : nonce_(std::move(nonce)), clock_(std::move(clock)) {
  // An empty clock is replaced by system uptime in seconds, the unit the one-second window below
  // expects.
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration<double>(SystemClock::shared().now(ClockKind::uptime)).count();
    };
  }
}

RecipeEditorCommand RecipeEditorValidator::admit(std::string_view message) {
  const double now = clock_();
  // Sliding window: at 11.0 an arrival from 10.0 is dropped, while one from 10.1 still counts.
  std::erase_if(arrivals_, [now](double arrival) { return arrival <= now - 1.0; });
  if (arrivals_.size() >= ratePerSecond) throw BridgeFailure(BridgeFailure::Kind::rateLimit);
  // Recorded before parsing, so malformed messages use up the allowance too; those refused for
  // rate do not.
  arrivals_.push_back(now);

  const json envelope = StrictJSON::parse(message, messageLimit);
  if (!envelope.is_object() ||
      !keys(envelope, {"protocol_version", "nonce", "seq", "context_epoch", "action", "payload"}))
    refuseEditorMessage();
  if (integer(member(envelope, "protocol_version"), 0, kMaxSafeInteger) != 1) refuseEditorMessage();
  const std::string* nonce = stringAt(envelope, "nonce");
  if (nonce == nullptr || *nonce != nonce_) refuseEditorMessage();
  const std::optional<std::int64_t> seq = integer(member(envelope, "seq"), 1, kMaxSafeInteger);
  // Numbers must rise but may skip: after 5, 9 is accepted, and then 9 or 7 is refused.
  if (!seq || *seq <= last_) refuseEditorMessage();
  const std::optional<std::int64_t> epoch =
      integer(member(envelope, "context_epoch"), 1, kMaxSafeInteger);
  if (!epoch) refuseEditorMessage();
  const std::string* action = stringAt(envelope, "action");
  const json* payload = member(envelope, "payload");
  if (action == nullptr || payload == nullptr || !payload->is_object()) refuseEditorMessage();
  if (!validRecipeEditorCommand(*action, *payload)) refuseEditorMessage();
  // Moves only once everything has passed, so a refused message does not use up its number.
  last_ = *seq;
  return RecipeEditorCommand{*action, *payload, *epoch};
}

}  // namespace norvale
