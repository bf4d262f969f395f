#pragma once

#include <memory>
#include <string>

namespace norvale {

class SearchEntryEnvironment;

// Keeps the home search coordinator bound to the current session,
// workspace, list view, request generation and search route epoch, and
// enters the search results screen for a query.
//
// Main thread only; never throws. The coordinator's callbacks hold the
// environment and the client weakly.
class SearchEntry {
 public:
  explicit SearchEntry(std::unique_ptr<SearchEntryEnvironment> environment);
  ~SearchEntry();

  void prepare();
  void showResults(const std::string& query);
  // The search inputs back to their starting values (committed query,
  // filter, dates in the current zone, scope, source kind, return).
  void reset();
  // Closes the search coordinator and forgets its binding.
  void closeCoordinator();

 private:
  std::unique_ptr<SearchEntryEnvironment> environment_;
};

}  // namespace norvale
