/*
 * Builds the search state from before any search: the whole workspace, no date bounds, no items,
 * idle. The folder picker and the date filter supply their own nested objects.
 */
#include "core/home/SearchCoordinator.h"

#include <nlohmann/json.hpp>

#include "core/home/CurrentTimeZone.h"
#include "core/home/SearchDateFilter.h"

namespace norvale {

namespace {

// The folder scope picker's closed state.
nlohmann::json emptyScopePicker() {
  // The library reads a braced list of key and value pairs as an object, so the empty list has to
  // be made with json::array(); bare braces would give null.
  return {{"open", false},    {"query", ""},          {"loading", false},
          {"status", "IDLE"}, {"message", ""},        {"items", nlohmann::json::array()},
          {"hasNext", false}, {"hasPrevious", false}, {"page", 1}};
}

}  // namespace

nlohmann::json SearchCoordinator::empty() {
  // The page number is 1 even while there are no items.
  return {{"sourceKind", "ALL"},
          {"scope", {{"kind", "WORKSPACE"}, {"label", ""}}},
          {"scopePicker", emptyScopePicker()},
          {"dateFilter", SearchDateFilter::unbounded(currentTimeZoneID()).projection()},
          {"filter", "ALL"},
          {"committedQuery", ""},
          {"canReturn", false},
          {"query", ""},
          {"loading", false},
          {"status", "IDLE"},
          {"message", "検索する言葉を入力してください。"},
          {"items", nlohmann::json::array()},
          {"hasNext", false},
          {"hasPrevious", false},
          {"page", 1}};
}

}  // namespace norvale
