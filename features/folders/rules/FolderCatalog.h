#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/folders/rules/FolderPaneRequest.h"

namespace norvale {

class FolderCatalogHost;

// The folder list as the navigation returns to it, in two steps: a page is
// read without touching the pane, then installed at once, so the switch
// that commits it never waits on the service. Neither step runs while the
// pane may not be left or its caller stopped being current, and a page is
// installed only while no other read of the pane began since it was read.
// The receipt between the steps is {"epoch", "ticket", "rows",
// "projected", "cursor", "next"}.
//
// Failures are FolderConfirmationFailure: the context changed before or
// while reading, or the reply (or a caller gone meanwhile) made it
// invalid.
//
// Main thread only. Its reads run in the pane's task scope, so they end
// with the pane.
class FolderCatalog {
 public:
  using json = nlohmann::json;

  struct Environment {
    std::string workspace;
    // Container reads.
    FolderPaneServiceCall managedCall;
  };

  FolderCatalog(Environment environment, FolderCatalogHost& host, TaskScope& scope);
  FolderCatalog(const FolderCatalog&) = delete;
  FolderCatalog& operator=(const FolderCatalog&) = delete;

  // Reads the page at `cursor` (the first without one).
  Task<json> prepare(std::optional<std::string> cursor, std::function<bool()> isCurrent);
  // Installs the page of `receipt`.
  void commit(const json& receipt, const std::function<bool()>& isCurrent);

 private:
  Task<json> read(std::optional<std::string> cursor, std::function<bool()> isCurrent);

  const Environment environment_;
  FolderCatalogHost& host_;
  TaskScope& scope_;
};

}  // namespace norvale
