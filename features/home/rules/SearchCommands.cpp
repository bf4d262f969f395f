/*
 * Turns the JSON payloads of the search commands into typed values, or into nullopt when anything
 * about them is wrong. Each `read` checks the exact key set first, then the text, and then, where
 * the text names a choice, looks it up in that choice's own table. The values own copies of their
 * text, so they do not depend on the payload afterwards.
 */
#include "features/home/rules/SearchCommands.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/search/values/SearchDateFilter.h"

namespace norvale {

namespace {

// The one text member of a payload whose only key is `key`.
const std::string* only(const nlohmann::json& payload, std::string_view key) {
  // Null stands both for a wrong key set and for a member that is not text, so callers need one
  // test. The pointer leads into `payload` and must not outlive it.
  return keys(payload, {key}) ? stringAt(payload, key) : nullptr;
}

}  // namespace

std::optional<SearchQueryPayload> SearchQueryPayload::read(const nlohmann::json& payload) {
  // The text rule has to pass before `stringAt` is dereferenced below, since a query that is not
  // text would give no string.
  if (!keys(payload, {"query"}) || !BridgeValues::text(member(payload, "query"), 1000, false))
    return std::nullopt;
  return SearchQueryPayload{*stringAt(payload, "query")};
}

std::optional<SearchPagePayload> SearchPagePayload::read(const nlohmann::json& payload) {
  const std::string* direction = only(payload, "direction");
  if (direction == nullptr || (*direction != "NEXT" && *direction != "PREVIOUS"))
    return std::nullopt;
  return SearchPagePayload{*direction};
}

std::optional<SearchSourceKindPayload> SearchSourceKindPayload::read(
    const nlohmann::json& payload) {
  const std::string* raw = only(payload, "sourceKind");
  // A malformed payload and an unknown name both end as an empty `kind`, so the one test below
  // refuses both.
  const std::optional<SearchSourceKind> kind =
      raw != nullptr ? searchSourceKindFromRawValue(*raw) : std::nullopt;
  if (!kind) return std::nullopt;
  return SearchSourceKindPayload{*kind};
}

std::optional<SearchDatePresetPayload> SearchDatePresetPayload::read(
    const nlohmann::json& payload) {
  const std::string* raw = only(payload, "preset");
  const std::optional<SearchDatePreset> preset =
      raw != nullptr ? searchDatePresetFromRawValue(*raw) : std::nullopt;
  if (!preset) return std::nullopt;
  return SearchDatePresetPayload{*preset};
}

std::optional<SearchDatesPayload> SearchDatesPayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"fromDay", "toDay"})) return std::nullopt;
  const std::string* from = stringAt(payload, "fromDay");
  const std::string* to = stringAt(payload, "toDay");
  // The null tests come first, so `validDay` is reached only with two strings to read.
  if (from == nullptr || to == nullptr || !SearchDateFilter::validDay(*from) ||
      !SearchDateFilter::validDay(*to))
    return std::nullopt;
  return SearchDatesPayload{*from, *to};
}

std::optional<SearchFilterPayload> SearchFilterPayload::read(const nlohmann::json& payload) {
  const std::string* filter = only(payload, "filter");
  if (filter == nullptr) return std::nullopt;
  const std::optional<SearchFilter> value = searchFilterFromWire(*filter);
  if (!value) return std::nullopt;
  return SearchFilterPayload{*value};
}

std::optional<SearchScopeQueryPayload> SearchScopeQueryPayload::read(
    const nlohmann::json& payload) {
  if (!keys(payload, {"query"}) || !BridgeValues::text(member(payload, "query"), 200, true))
    return std::nullopt;
  return SearchScopeQueryPayload{*stringAt(payload, "query")};
}

}  // namespace norvale
