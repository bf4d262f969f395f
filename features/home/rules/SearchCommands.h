#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/search/values/SearchDatePreset.h"
#include "features/search/values/SearchFilter.h"
#include "features/search/values/SearchSourceKind.h"

namespace norvale {

// The payloads of the home search's shell commands, each read whole by its
// `read` (the rule the bridge admits it by). Plain values; any thread.

// {"query"}: a query to search for or to show the results of; not blank,
// at most 1000 scalars.
struct SearchQueryPayload {
  std::string query;

  static std::optional<SearchQueryPayload> read(const nlohmann::json& payload);
};

// {"direction"}: "NEXT" or "PREVIOUS", a page of results or of scope
// candidates.
struct SearchPagePayload {
  std::string direction;

  static std::optional<SearchPagePayload> read(const nlohmann::json& payload);
};

// {"sourceKind"}: the part of a note the search looks in.
struct SearchSourceKindPayload {
  SearchSourceKind kind;

  static std::optional<SearchSourceKindPayload> read(const nlohmann::json& payload);
};

// {"preset"}: a named span of days.
struct SearchDatePresetPayload {
  SearchDatePreset preset;

  static std::optional<SearchDatePresetPayload> read(const nlohmann::json& payload);
};

// {"fromDay", "toDay"}: two days of SearchDateFilter::validDay; their order
// and the time zone are the filter's to judge.
struct SearchDatesPayload {
  std::string fromDay;
  std::string toDay;

  static std::optional<SearchDatesPayload> read(const nlohmann::json& payload);
};

// {"filter"}: "ALL" or "MINE".
struct SearchFilterPayload {
  SearchFilter filter;

  static std::optional<SearchFilterPayload> read(const nlohmann::json& payload);
};

// {"query"}: the scope picker's narrowing text; may be empty, at most 200
// scalars.
struct SearchScopeQueryPayload {
  std::string query;

  static std::optional<SearchScopeQueryPayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
