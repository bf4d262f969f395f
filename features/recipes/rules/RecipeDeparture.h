#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "features/recipes/rules/RecipeExitDestination.h"

namespace norvale {

// The order of checks every departure from the recipes screen goes
// through before it navigates. No state of its own; main thread.
class RecipeDeparture {
 public:
  RecipeDeparture() = delete;

  // Checks `isCurrent`, then has `closeResult` close an open result pane;
  // its first report only counts, and only a report of true goes on: then
  // `isCurrent`, `confirmDiscard` (which may run a modal alert), `isCurrent`
  // again, and `commit(destination)`. The report may come after this
  // returns.
  static void prepare(RecipeExitDestination destination, std::function<bool()> isCurrent,
                      const std::function<void(std::function<void(bool)>)>& closeResult,
                      std::function<bool()> confirmDiscard,
                      std::function<void(RecipeExitDestination)> commit);

  // The shell context epoch confirmed after the discard confirmation: the
  // epoch before, advanced by exactly the two steps of a discard alert when
  // one was shown, and only while the departure's owner is current.
  static std::optional<std::int64_t> confirmedContext(std::int64_t before, std::int64_t after,
                                                      bool showedDiscardAlert, bool ownerCurrent);
};

}  // namespace norvale
