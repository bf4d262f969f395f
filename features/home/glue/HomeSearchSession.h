#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "features/home/flows/SearchSession.h"

namespace norvale {

class Executor;
class SearchCoordinator;

// The home search as the application drives it: one SearchCoordinator over
// the service call and permission check it was made with. Main thread only;
// `onChange` runs from the coordinator's changes and may re-enter.
class HomeSearchSession final : public SearchSession {
 public:
  HomeSearchSession(Executor& executor, SearchSessionParameters parameters);
  ~HomeSearchSession() override;
  HomeSearchSession(const HomeSearchSession&) = delete;
  HomeSearchSession& operator=(const HomeSearchSession&) = delete;

  nlohmann::json snapshot() const override;
  std::optional<std::uint64_t> snapshotRevision() const override;
  void search(const std::string& query, SearchFilter filter, const SearchDateFilter& dateFilter,
              const SearchFolderScope& scope, SearchSourceKind sourceKind) override;
  void clear() override;
  void close() override;
  void page(std::string_view direction) override;
  void rejectDates() override;
  std::optional<SearchResult> result(std::string_view id) const override;
  SearchScopePicker* scopePicker() override;

 private:
  std::unique_ptr<SearchCoordinator> coordinator_;
};

}  // namespace norvale
