#pragma once

#include <string>

namespace norvale {

class AppDelegate;

// Keeps the home search coordinator bound to the current session,
// workspace, list view, request generation and search route epoch, and
// enters the search results screen for a query.
//
// Main thread only; never throws. The coordinator's callbacks hold the
// delegate and the client weakly.
class SearchEntry {
 public:
  explicit SearchEntry(AppDelegate& delegate) : delegate_(delegate) {}

  void prepare();
  void showResults(const std::string& query);
  // The search inputs back to their starting values (committed query,
  // filter, dates in the current zone, scope, source kind, return).
  void reset();
  // Closes the search coordinator and forgets its binding.
  void closeCoordinator();

 private:
  AppDelegate& delegate_;
};

}  // namespace norvale
