/*
 * Turns the JSON payload of a panel command into a typed value, or into nothing when a part of it
 * does not fit. Each read first puts the payload through one shared check of the key set and the
 * two counters, then tests its own third value, and only after both takes the counters and the
 * string out. No state is kept between reads, so they may run in any order.
 */
#include "features/folders/navigation/NoteFolderCommands.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderHTTP.h"

namespace norvale {

namespace {

struct NoteFolderCounters {
  std::int64_t epoch;
  std::int64_t revision;
};

// The panel's epoch and revision of a payload whose keys are exactly those
// two and `key`, with `key` a string.
std::optional<NoteFolderCounters> noteFolderCounters(const nlohmann::json& payload,
                                                     std::string_view key) {
  if (!keys(payload, {"epoch", "revision", key}) || stringAt(payload, key) == nullptr)
    return std::nullopt;
  const auto epoch = integer(member(payload, "epoch"), 1, kMaxSafeInteger);
  const auto revision = integer(member(payload, "revision"), 1, kMaxSafeInteger);
  if (!epoch || !revision) return std::nullopt;
  return NoteFolderCounters{*epoch, *revision};
}

}  // namespace

std::optional<NoteFolderModePayload> NoteFolderModePayload::read(const nlohmann::json& payload) {
  const std::optional<NoteFolderCounters> counters = noteFolderCounters(payload, "mode");
  // After this test the comparison below has just two outcomes, so a false `create` can only mean
  // "PICKER".
  if (!counters || !oneOf(member(payload, "mode"), {"PICKER", "CREATE"})) return std::nullopt;
  return NoteFolderModePayload{counters->epoch, counters->revision,
                               *stringAt(payload, "mode") == "CREATE"};
}

std::optional<NoteFolderPagePayload> NoteFolderPagePayload::read(const nlohmann::json& payload) {
  const std::optional<NoteFolderCounters> counters = noteFolderCounters(payload, "direction");
  if (!counters || !oneOf(member(payload, "direction"), {"NEXT", "PREVIOUS"})) return std::nullopt;
  return NoteFolderPagePayload{counters->epoch, counters->revision,
                               *stringAt(payload, "direction") == "NEXT"};
}

std::optional<NoteFolderChoicePayload> NoteFolderChoicePayload::read(
    const nlohmann::json& payload) {
  const std::optional<NoteFolderCounters> counters = noteFolderCounters(payload, "token");
  if (!counters || !BridgeValues::uuid(member(payload, "token"))) return std::nullopt;
  return NoteFolderChoicePayload{counters->epoch, counters->revision, *stringAt(payload, "token")};
}

std::optional<NoteFolderCreatePayload> NoteFolderCreatePayload::read(
    const nlohmann::json& payload) {
  const std::optional<NoteFolderCounters> counters = noteFolderCounters(payload, "name");
  if (!counters || !BridgeValues::text(member(payload, "name"), 100, true)) return std::nullopt;
  const std::string& name = *stringAt(payload, "name");
  // The result is used only to learn whether the folder rules accept the name. The name itself is
  // returned as typed, outer spaces included; the panel coordinator trims it when it acts on the
  // command.
  if (!FolderHTTP::saveDraft(name, "", "")) return std::nullopt;
  return NoteFolderCreatePayload{counters->epoch, counters->revision, name};
}

}  // namespace norvale
