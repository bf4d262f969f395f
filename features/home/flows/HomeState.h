#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/bridge/SlotRevision.h"
#include "features/home/flows/SearchSession.h"
#include "features/home/rules/HomeCacheLifetime.h"
#include "features/home/rules/MeetingPages.h"
#include "features/search/values/SearchDateFilter.h"
#include "features/search/values/SearchFilter.h"
#include "features/search/values/SearchFolderScope.h"
#include "features/search/values/SearchSourceKind.h"

namespace norvale {

// The home list, the search inputs and the multi-note panels' tokens, with
// the starting values of a fresh process. Plain fields, but for the list's
// status line and flags the shell shows: those change only through their
// setters, which move `listRevision` when the value changes, so the shell
// rebuilds the list's group only then. Main thread.
struct HomeState {
  MeetingPages pages;
  std::optional<MeetingPages> retainedHomePages;
  HomeCacheLifetime homeLifetime;
  // When the last list read started and, again, when it succeeded (the
  // main loop's uptime clock); none before the first.
  std::optional<std::chrono::nanoseconds> lastListRefresh;
  std::optional<std::string> listReadToken;
  std::optional<std::string> noteFolderOpening;  // a note folder panel is being opened

  // The search coordinator and what it was made for ("" with none).
  std::unique_ptr<SearchSession> searchCoordinator;
  std::string searchBinding;
  std::string searchCommittedQuery;
  SearchFilter searchFilter = SearchFilter::all;
  SearchDateFilter searchDateFilter;
  SearchFolderScope searchScope = SearchFolderScope::workspace();
  SearchSourceKind searchSourceKind = SearchSourceKind::all;
  bool searchCanReturn = false;

  // `searchDateFilter` starts in the time zone current at construction.
  explicit HomeState(std::string timeZoneID)
      : searchDateFilter(SearchDateFilter::unbounded(std::move(timeZoneID))) {}

  const std::string& listStatus() const { return listStatus_; }
  void setListStatus(std::string text) { change(listStatus_, std::move(text)); }
  // A read of the list is under way and shown.
  bool listBusy() const { return listBusy_; }
  void setListBusy(bool busy) { change(listBusy_, busy); }
  bool listHasLoaded() const { return listHasLoaded_; }
  void setListHasLoaded(bool loaded) { change(listHasLoaded_, loaded); }
  bool listLoadFailed() const { return listLoadFailed_; }
  void setListLoadFailed(bool failed) { change(listLoadFailed_, failed); }
  bool listCanRetryLoad() const { return listCanRetryLoad_; }
  void setListCanRetryLoad(bool canRetry) { change(listCanRetryLoad_, canRetry); }
  // Moves with every change of the five list values above, and only then.
  std::uint64_t listRevision() const { return listRevision_.value(); }

 private:
  template <typename Value>
  void change(Value& field, Value value) {
    if (field == value) return;
    field = std::move(value);
    listRevision_.bump();
  }

  std::string listStatus_;
  bool listBusy_ = false;
  bool listHasLoaded_ = false;
  bool listLoadFailed_ = false;
  bool listCanRetryLoad_ = false;
  SlotRevision listRevision_;
};

}  // namespace norvale
