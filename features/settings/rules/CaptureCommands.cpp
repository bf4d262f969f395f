/*
 * Turns the JSON payloads of the capture commands into typed values, or into nothing when any part
 * is unacceptable. Each `read` checks the key set first, then each value's type or allowed text,
 * and builds the struct only after all checks pass, so callers get no half-filled payload.
 */
#include "features/settings/rules/CaptureCommands.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

bool captureSource(const nlohmann::json* value) {
  return oneOf(value, {"MIC", "SYSTEM"});
}

bool retentionPolicy(const nlohmann::json* value) {
  return oneOf(value, {"DISCARD", "RETAIN"});
}

}  // namespace

std::optional<CaptureSourcePayload> CaptureSourcePayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"source", "enabled"}) || !captureSource(member(payload, "source")) ||
      !BridgeValues::boolean(member(payload, "enabled")))
    return std::nullopt;
  return CaptureSourcePayload{*stringAt(payload, "source"),
                              member(payload, "enabled")->get<bool>()};
}

std::optional<CapturePreferencesPayload> CapturePreferencesPayload::read(
    const nlohmann::json& payload) {
  // Goes first because `policy` is dereferenced below without a pointer test.
  if (!keys(payload, {"sources", "policy"})) return std::nullopt;
  // One or two entries: ["MIC", "SYSTEM"] passes, while [] and ["MIC", "MIC"] are refused.
  std::optional<std::vector<std::string>> sources =
      distinctTexts(member(payload, "sources"), 1, 2, &captureSource);
  const nlohmann::json* policy = member(payload, "policy");
  // A null policy is accepted and becomes nullopt; a non-null value must still be one of the two
  // texts.
  if (!sources || (!policy->is_null() && !retentionPolicy(policy))) return std::nullopt;
  return CapturePreferencesPayload{
      std::move(*sources),
      policy->is_null() ? std::nullopt : std::optional<std::string>(policy->get<std::string>())};
}

std::optional<CaptureRetentionPolicyPayload> CaptureRetentionPolicyPayload::read(
    const nlohmann::json& payload) {
  if (!keys(payload, {"policy"}) || !retentionPolicy(member(payload, "policy")))
    return std::nullopt;
  return CaptureRetentionPolicyPayload{*stringAt(payload, "policy")};
}

}  // namespace norvale
