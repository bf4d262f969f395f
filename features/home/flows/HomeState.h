#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "features/home/flows/SearchSession.h"
#include "features/home/rules/HomeCacheLifetime.h"
#include "features/home/rules/MeetingPages.h"
#include "features/search/values/SearchDateFilter.h"
#include "features/search/values/SearchFolderScope.h"
#include "features/search/values/SearchSourceKind.h"

namespace norvale {

// The home list, the search inputs and the multi-note panels' tokens, with
// the starting values of a fresh process. Plain fields; main thread.
struct HomeState {
  MeetingPages pages;
  std::optional<MeetingPages> retainedHomePages;
  HomeCacheLifetime homeLifetime;
  std::string listStatus;
  bool listBusy = false;
  bool listHasLoaded = false;
  bool listLoadFailed = false;
  bool listCanRetryLoad = false;
  // When the last list read started and, again, when it succeeded (the
  // main loop's uptime clock); none before the first.
  std::optional<std::chrono::nanoseconds> lastListRefresh;
  std::optional<std::string> listReadToken;
  std::optional<std::string> noteFolderOpening;  // a note folder panel is being opened

  // The search coordinator and what it was made for ("" with none).
  std::unique_ptr<SearchSession> searchCoordinator;
  std::string searchBinding;
  std::string searchCommittedQuery;
  std::string searchFilter = "ALL";
  SearchDateFilter searchDateFilter;
  SearchFolderScope searchScope = SearchFolderScope::workspace();
  SearchSourceKind searchSourceKind = SearchSourceKind::all;
  bool searchCanReturn = false;

  // `searchDateFilter` starts in the time zone current at construction.
  explicit HomeState(std::string timeZoneID)
      : searchDateFilter(SearchDateFilter::unbounded(std::move(timeZoneID))) {}
};

}  // namespace norvale
