#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "features/home/rules/SearchResult.h"
#include "features/home/rules/SearchScopePicker.h"
#include "features/search/values/SearchDateFilter.h"
#include "features/search/values/SearchFilter.h"
#include "features/search/values/SearchFolderScope.h"
#include "features/search/values/SearchSourceKind.h"
#include "features/session/rules/NativeSessionClient.h"

namespace norvale {

// The home search coordinator as the application drives it: it sends the
// queries and pages the hits; its snapshot is the shell's "search" slot.
// Main thread only; `onChange` runs from the main loop.
class SearchSession {
 public:
  virtual ~SearchSession() = default;

  virtual nlohmann::json snapshot() const = 0;
  // Moves with every change of the snapshot; none: the snapshot is compared
  // itself.
  virtual std::optional<std::uint64_t> snapshotRevision() const { return std::nullopt; }
  virtual void search(const std::string& query, SearchFilter filter,
                      const SearchDateFilter& dateFilter, const SearchFolderScope& scope,
                      SearchSourceKind sourceKind) = 0;
  virtual void clear() = 0;
  virtual void close() = 0;
  // "NEXT" or "PREVIOUS" of the shown results.
  virtual void page(std::string_view) {}
  // The date conditions the user gave were refused: the state says so.
  virtual void rejectDates() {}
  // The hit of the shown page with this id.
  virtual std::optional<SearchResult> result(std::string_view) const { return std::nullopt; }
  // The folder scope picker the search owns, if it has one.
  virtual SearchScopePicker* scopePicker() { return nullptr; }

  std::function<void()> onChange;
};

// What a search coordinator is made with.
struct SearchSessionParameters {
  std::string workspace;
  // The application's permission check, captured when the coordinator is
  // made.
  std::function<bool()> canAct;
  // The service call through the session that was current then.
  std::function<Task<nlohmann::json>(
      std::string path, std::string method, std::optional<nlohmann::json> body,
      std::optional<std::string> key, NativeSessionClient::Query query)>
      call;
  // The zone of a meeting as the application knows it from the home list;
  // none for a meeting it has not listed.
  std::function<std::optional<std::string>(std::string_view meetingID)> meetingTimeZone;
};

}  // namespace norvale
