#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/bridge/SlotRevision.h"
#include "features/home/rules/SearchResult.h"
#include "features/home/rules/SearchScopePicker.h"
#include "features/search/values/SearchDateFilter.h"
#include "features/search/values/SearchFilter.h"
#include "features/search/values/SearchFolderScope.h"
#include "features/search/values/SearchSourceKind.h"

namespace norvale {

class Executor;

// The home screen's full-text search over one workspace: holds the
// conditions (source kind, view filter, dates, folder scope), asks the
// service one page of 50 hits at a time, keeps the page's hits and the
// cursors to page back, and keeps the search slot's state. A busy reply is
// retried once after `busyDelay`. A reply is applied only while its ticket is
// current, the coordinator alive and `canAct` true. Owns the folder scope
// picker and carries its state. Main thread only; `onChange` may re-enter.
class SearchCoordinator {
 public:
  using Call = SearchScopePicker::Call;
  using BusyDelay = std::function<Task<void>()>;

  // `busyDelay` empty: a quarter of a second on the uptime clock.
  SearchCoordinator(Executor& executor, std::string workspace, std::function<bool()> canAct,
                    Call call, BusyDelay busyDelay = {});
  ~SearchCoordinator();
  SearchCoordinator(const SearchCoordinator&) = delete;
  SearchCoordinator& operator=(const SearchCoordinator&) = delete;

  // The search state before any search (a fresh object each time).
  static nlohmann::json empty();

  std::function<void()> onChange;
  // The time zone of a meeting as the application knows it from elsewhere
  // (the home list), for the hits' dates; none when it does not know it.
  std::function<std::optional<std::string>(std::string_view meetingID)> meetingTimeZone;

  // A new search from page 1; absent conditions keep the stored ones. A
  // view filter other than "ALL" or "MINE" stops it after storing the rest.
  void search(std::string_view query, std::optional<SearchFilter> filter = std::nullopt,
              std::optional<SearchDateFilter> dateFilter = std::nullopt,
              std::optional<SearchFolderScope> scope = std::nullopt,
              std::optional<SearchSourceKind> sourceKind = std::nullopt);
  // "NEXT" or "PREVIOUS" of the ready search.
  void page(std::string_view direction);
  // The hit of the ready page with this (device-made) id.
  std::optional<SearchResult> result(std::string_view id) const;
  void clear();
  void close();
  void rejectDates();

  const nlohmann::json& snapshot() const { return *snapshot_; }
  // Moves with every change of the snapshot.
  std::uint64_t revision() const { return revision_.value(); }
  SearchSourceKind sourceKind() const { return sourceKind_; }
  SearchFilter filter() const { return filter_; }
  const SearchDateFilter& dateFilter() const { return dateFilter_; }
  const SearchFolderScope& scope() const { return scope_; }
  SearchScopePicker& scopePicker() { return *scopePicker_; }

 private:
  bool acting() const;
  bool settled() const;
  void notify();
  void request(std::string query, std::size_t index, std::optional<std::string> cursor);
  Task<nlohmann::json> perform(nlohmann::json body, std::int64_t ticket);
  Task<void> run(nlohmann::json body, std::int64_t ticket, std::size_t index,
                 std::optional<std::string> cursor, std::string query);
  nlohmann::json settledState(const std::string& query) const;

  std::unique_ptr<nlohmann::json> snapshot_;
  SlotRevision revision_;
  std::string workspace_;
  std::function<bool()> canAct_;
  Call call_;
  BusyDelay busyDelay_;
  SearchSourceKind sourceKind_ = SearchSourceKind::all;
  SearchFilter filter_ = SearchFilter::all;
  SearchDateFilter dateFilter_;
  SearchFolderScope scope_ = SearchFolderScope::workspace();
  std::unique_ptr<SearchScopePicker> scopePicker_;
  std::int64_t generation_ = 0;
  bool alive_ = true;
  TaskHandle task_;
  std::vector<SearchResult> hits_;
  std::vector<std::optional<std::string>> cursors_{std::nullopt};
  std::size_t index_ = 0;
  std::optional<std::string> next_;
  TaskScope tasks_;
};

}  // namespace norvale
