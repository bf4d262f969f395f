/*
 * Checks a parsed envelope field by field and moves its contents into a BridgeEnvelope; the first
 * broken rule ends the read with badFrame.
 */
#include "base/json/BridgeEnvelope.h"

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"

namespace norvale {

BridgeEnvelope BridgeEnvelope::read(nlohmann::json envelope, std::string_view nonce,
                                    std::int64_t lastSequence) {
  const auto refuse = [] { throw BridgeFailure(BridgeFailure::Kind::badFrame); };
  // This must come first: it proves that the value is an object with all six keys, which the at()
  // calls below rely on.
  if (!keys(envelope, {"protocol_version", "nonce", "seq", "context_epoch", "action", "payload"}))
    refuse();
  if (integer(member(envelope, "protocol_version"), 0, kMaxSafeInteger) != 1) refuse();
  const nlohmann::json& sender = envelope.at("nonce");
  if (!sender.is_string() || sender.get_ref<const std::string&>() != nonce) refuse();
  const std::optional<std::int64_t> seq = integer(member(envelope, "seq"), 1, kMaxSafeInteger);
  // Gaps are allowed: after 4, both 5 and 9 pass, while 4 and 3 do not.
  if (!seq || *seq <= lastSequence) refuse();
  const std::optional<std::int64_t> contextEpoch =
      integer(member(envelope, "context_epoch"), 1, kMaxSafeInteger);
  if (!contextEpoch) refuse();
  nlohmann::json& action = envelope.at("action");
  nlohmann::json& payload = envelope.at("payload");
  if (!action.is_string() || !payload.is_object()) refuse();
  return BridgeEnvelope{*seq, *contextEpoch, std::move(action.get_ref<std::string&>()),
                        std::move(payload)};
}

}  // namespace norvale
