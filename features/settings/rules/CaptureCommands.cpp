#include "features/settings/rules/CaptureCommands.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

bool retentionPolicy(const nlohmann::json* value) {
  return oneOf(value, {"DISCARD", "RETAIN"});
}

}  // namespace

std::optional<CaptureRetentionPolicyPayload> CaptureRetentionPolicyPayload::read(
    const nlohmann::json& payload) {
  if (!keys(payload, {"policy"}) || !retentionPolicy(member(payload, "policy")))
    return std::nullopt;
  return CaptureRetentionPolicyPayload{*stringAt(payload, "policy")};
}

}  // namespace norvale
