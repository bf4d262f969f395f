/*
 * Turns the page's JSON answer into a typed state, or into nothing as soon as a check fails. The
 * key set is checked first, then each value's type and range, so a caller never sees a partly
 * filled result.
 */
#include "features/notes/editor/rules/SummaryInputState.h"

#include <nlohmann/json.hpp>
#include <string>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

std::optional<SummaryInputState::State> stateNamed(const std::string& name) {
  using State = SummaryInputState::State;
  if (name == "READY") return State::ready;
  if (name == "WAIT") return State::wait;
  if (name == "COMPOSING") return State::composing;
  if (name == "BLOCKED") return State::blocked;
  if (name == "STALE") return State::stale;
  return std::nullopt;
}

}  // namespace

std::optional<SummaryInputState> SummaryInputState::parse(const nlohmann::json& value) {
  // Must come first: the `at` calls below throw on a missing key.
  if (!keys(value, {"state", "local_revision", "revision", "order_version", "meaningful_text"}))
    return std::nullopt;
  const nlohmann::json& name = value.at("state");
  // `get_ref` throws on a value that is not a string.
  if (!name.is_string()) return std::nullopt;
  const std::optional<State> state = stateNamed(name.get_ref<const std::string&>());
  const std::optional<std::int64_t> local = integer(value.at("local_revision"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> revision = integer(value.at("revision"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> order = integer(value.at("order_version"), 0, kMaxSafeInteger);
  const nlohmann::json& meaningful = value.at("meaningful_text");
  // These test presence, not value, so a revision of 0 passes.
  if (!state || !local || !revision || !order || !meaningful.is_boolean()) return std::nullopt;
  // Positional: the order must match the member declarations, since swapped revisions would still
  // compile.
  return SummaryInputState{*state, *local, *revision, *order, meaningful.get<bool>()};
}

}  // namespace norvale
