/*
 * Turns the JSON payloads of the selection commands into typed values, or into nothing when a
 * payload departs from its form. The three reads share one helper for the exact key set and the
 * two counters, then check their own members and copy them out. Failure is an empty optional, with
 * no hint of which rule was broken.
 */
#include "features/home/rules/NoteSelectionCommands.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

struct SelectionCounters {
  std::int64_t epoch;
  std::int64_t revision;
};

// The epoch and revision of a payload whose keys are exactly those two and
// `others`.
std::optional<SelectionCounters> selectionCounters(const nlohmann::json& payload,
                                                   std::initializer_list<std::string_view> others) {
  // The names are joined first so that one comparison covers the whole key set: a toggle payload
  // that also carries "anchorToken" has five keys against four names and is refused.
  std::vector<std::string_view> names = {"epoch", "revision"};
  names.insert(names.end(), others.begin(), others.end());
  if (!keys(payload, std::span<const std::string_view>(names))) return std::nullopt;
  const auto epoch = integer(member(payload, "epoch"), 1, kMaxSafeInteger);
  const auto revision = integer(member(payload, "revision"), 1, kMaxSafeInteger);
  if (!epoch || !revision) return std::nullopt;
  return SelectionCounters{*epoch, *revision};
}

}  // namespace

std::optional<NoteSelectionTogglePayload> NoteSelectionTogglePayload::read(
    const nlohmann::json& payload) {
  const std::optional<SelectionCounters> at = selectionCounters(payload, {"token", "selected"});
  // `at` is tested first, since it vouches for the keys. The UUID check also establishes that the
  // token is a string, which the dereference of stringAt below relies on.
  if (!at || !BridgeValues::uuid(member(payload, "token")) ||
      !BridgeValues::boolean(member(payload, "selected")))
    return std::nullopt;
  return NoteSelectionTogglePayload{at->epoch, at->revision, *stringAt(payload, "token"),
                                    member(payload, "selected")->get<bool>()};
}

std::optional<NoteSelectionRangePayload> NoteSelectionRangePayload::read(
    const nlohmann::json& payload) {
  const std::optional<SelectionCounters> at = selectionCounters(payload, {"anchorToken", "token"});
  // Both ends may be the same token; nothing here compares them or knows their order in the list.
  if (!at || !BridgeValues::uuid(member(payload, "anchorToken")) ||
      !BridgeValues::uuid(member(payload, "token")))
    return std::nullopt;
  return NoteSelectionRangePayload{at->epoch, at->revision, *stringAt(payload, "anchorToken"),
                                   *stringAt(payload, "token")};
}

std::optional<NoteSelectionVisiblePayload> NoteSelectionVisiblePayload::read(
    const nlohmann::json& payload) {
  const std::optional<SelectionCounters> at = selectionCounters(payload, {"selected"});
  if (!at || !BridgeValues::boolean(member(payload, "selected"))) return std::nullopt;
  return NoteSelectionVisiblePayload{at->epoch, at->revision,
                                     member(payload, "selected")->get<bool>()};
}

}  // namespace norvale
