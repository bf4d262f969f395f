#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bridge/HomeListView.h"
#include "base/bridge/ShellScreen.h"
#include "features/search/values/SearchDateFilter.h"
#include "features/search/values/SearchFilter.h"
#include "features/search/values/SearchFolderScope.h"
#include "features/search/values/SearchSourceKind.h"

namespace norvale {

// The context a search coordinator was made for: client serial, workspace,
// list view, request generation and search route epoch joined with ":".
std::string searchBindingKey(std::uint64_t client, const std::string& workspace, HomeListView view,
                             std::int64_t requestGeneration, std::int64_t searchRouteEpoch);

// A search coordinator may exist: the shell is operational, the screen is
// "LIST" or "SEARCH", the view is not "TRASH", the session is usable and the
// workspace is a UUID text.
bool searchEligible(bool shellOperational, ShellScreen screen, HomeListView view,
                    bool sessionUsable, const std::string& workspace);

// A query the search results screen may be entered with: not blank after
// trimming white space and line breaks, at most 1000 Unicode scalars, no
// NUL; invalid UTF-8 is refused.
bool acceptableSearchQuery(std::string_view query);

// The search inputs while the session is unusable.
struct SearchInputsReset {
  std::string committedQuery;
  SearchFilter filter = SearchFilter::all;
  SearchDateFilter dateFilter = SearchDateFilter::unbounded("Asia/Tokyo");
  SearchFolderScope scope = SearchFolderScope::workspace();
  SearchSourceKind sourceKind = SearchSourceKind::all;
  bool canReturn = false;
};

// `currentTimeZoneID` is the process's time zone read at the reset
// (core/home/CurrentTimeZone.h).
SearchInputsReset searchResetValues(std::string currentTimeZoneID);

}  // namespace norvale
