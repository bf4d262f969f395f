/*
 * Runs a departure as a chain of checks that continues inside the result pane's callback, and
 * separately works out which context epoch a confirmed departure may carry.
 */
#include "features/recipes/rules/RecipeDeparture.h"

#include <limits>
#include <memory>
#include <utility>

namespace norvale {

void RecipeDeparture::prepare(RecipeExitDestination destination, std::function<bool()> isCurrent,
                              const std::function<void(std::function<void(bool)>)>& closeResult,
                              std::function<bool()> confirmDiscard,
                              std::function<void(RecipeExitDestination)> commit) {
  if (!isCurrent()) return;
  // Shared because copies of a std::function copy its captures: every copy of the callback must
  // see the same flag. A first report of false sets it too, so a later true is ignored.
  auto reported = std::make_shared<bool>(false);
  closeResult([reported, destination, isCurrent = std::move(isCurrent),
               confirmDiscard = std::move(confirmDiscard),
               commit = std::move(commit)](bool closed) {
    if (*reported) return;
    *reported = true;
    if (!closed || !isCurrent()) return;
    if (!confirmDiscard()) return;
    // The confirmation may have run a modal alert: anything may have moved.
    if (!isCurrent()) return;
    commit(destination);
  });
}

std::optional<std::int64_t> RecipeDeparture::confirmedContext(std::int64_t before,
                                                              std::int64_t after,
                                                              bool showedDiscardAlert,
                                                              bool ownerCurrent) {
  if (!ownerCurrent) return std::nullopt;
  std::int64_t expected = before;
  // With `before` at 10 only an `after` of 12 passes. The guard avoids signed overflow: max - 2
  // still works and yields max, max - 1 is refused.
  if (showedDiscardAlert) {
    // The alert advances the epoch once as it opens and once as it closes.
    if (before > std::numeric_limits<std::int64_t>::max() - 2) return std::nullopt;
    expected = before + 2;
  }
  if (after != expected) return std::nullopt;
  return after;
}

}  // namespace norvale
