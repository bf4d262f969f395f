/*
 * Adapts the search session interface to one owned SearchCoordinator, which does the searching and
 * holds the results. Calls go straight down to it, while its service requests and change notices
 * come back up through the two lambdas set in the constructor.
 */
#include "features/home/glue/HomeSearchSession.h"

#include <nlohmann/json.hpp>

#include "features/home/rules/SearchCoordinator.h"

namespace norvale {

HomeSearchSession::HomeSearchSession(Executor& executor, SearchSessionParameters parameters) {
  coordinator_ = std::make_unique<SearchCoordinator>(
      executor, parameters.workspace, parameters.canAct,
      [send = parameters.call](std::string path, std::string method,
                               std::optional<nlohmann::json> body, std::optional<std::string> key,
                               SearchScopePicker::QueryItems items) {
        // The coordinator's query items and the session client's query are separate types, so each
        // pair is rebuilt in the same order; the items came by value, so their strings can be
        // moved out.
        NativeSessionClient::Query query;
        for (auto& [name, value] : items) query.push_back({std::move(name), std::move(value)});
        return send(std::move(path), std::move(method), std::move(body), std::move(key),
                    std::move(query));
      });
  coordinator_->meetingTimeZone = std::move(parameters.meetingTimeZone);
  // Looks up the session's own handler at each change, so it may be set or replaced after
  // construction; while it is empty, changes are dropped.
  coordinator_->onChange = [this] {
    if (onChange) onChange();
  };
}

// Defined here because destroying the unique_ptr needs the complete SearchCoordinator, which the
// header only forward-declares.
HomeSearchSession::~HomeSearchSession() = default;

nlohmann::json HomeSearchSession::snapshot() const {
  return coordinator_->snapshot();
}

std::optional<std::uint64_t> HomeSearchSession::snapshotRevision() const {
  return coordinator_->revision();
}

void HomeSearchSession::search(const std::string& query, SearchFilter filter,
                               const SearchDateFilter& dateFilter, const SearchFolderScope& scope,
                               SearchSourceKind sourceKind) {
  coordinator_->search(query, filter, dateFilter, scope, sourceKind);
}

void HomeSearchSession::clear() {
  coordinator_->clear();
}

void HomeSearchSession::close() {
  coordinator_->close();
}

void HomeSearchSession::page(std::string_view direction) {
  coordinator_->page(direction);
}

void HomeSearchSession::rejectDates() {
  coordinator_->rejectDates();
}

std::optional<SearchResult> HomeSearchSession::result(std::string_view id) const {
  return coordinator_->result(id);
}

SearchScopePicker* HomeSearchSession::scopePicker() {
  return &coordinator_->scopePicker();
}

}  // namespace norvale
