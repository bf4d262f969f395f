/*
 * Reads JSON payloads into typed structs: the set of keys is checked first, then each value, and
 * any failure gives nullopt instead of a half-filled struct.
 */
#include "base/bridge/ShellPayload.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

std::optional<NoPayload> NoPayload::read(const nlohmann::json& payload) {
  // An empty array and null also count as empty(), so the object test is what refuses them.
  if (!payload.is_object() || !payload.empty()) return std::nullopt;
  return NoPayload{};
}

std::optional<IDPayload> IDPayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"id"}) || !BridgeValues::uuid(member(payload, "id"))) return std::nullopt;
  return IDPayload{*stringAt(payload, "id")};
}

std::optional<EpochPayload> EpochPayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"epoch"})) return std::nullopt;
  // Both ends are included: 1 and 9007199254740991 pass, 0 and 9007199254740992 do not.
  const std::optional<std::int64_t> epoch = integer(member(payload, "epoch"), 1, kMaxSafeInteger);
  if (!epoch) return std::nullopt;
  return EpochPayload{*epoch};
}

std::optional<EpochRevisionPayload> EpochRevisionPayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"epoch", "revision"})) return std::nullopt;
  const std::optional<std::int64_t> epoch = integer(member(payload, "epoch"), 1, kMaxSafeInteger);
  const std::optional<std::int64_t> revision =
      integer(member(payload, "revision"), 1, kMaxSafeInteger);
  // One bad counter refuses the whole payload: epoch 3 with revision 0 gives nothing.
  if (!epoch || !revision) return std::nullopt;
  return EpochRevisionPayload{*epoch, *revision};
}

std::optional<EnabledPayload> EnabledPayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"enabled"}) || !BridgeValues::boolean(member(payload, "enabled")))
    return std::nullopt;
  // get<bool>() throws on any other type, so the boolean check has to come first.
  return EnabledPayload{member(payload, "enabled")->get<bool>()};
}

}  // namespace norvale
