/*
 * Decides when search may run and what it may start with. The key ties a coordinator to its
 * context, the two predicates gate the coordinator and the query, and the reset supplies blank
 * inputs.
 */
#include "app/lifecycle/SearchEntryRules.h"

#include "base/crypto/UUID.h"
#include "base/text/UnicodeText.h"

namespace norvale {

std::string searchBindingKey(std::uint64_t client, const std::string& workspace, HomeListView view,
                             std::int64_t requestGeneration, std::int64_t searchRouteEpoch) {
  return std::to_string(client) + ":" + workspace + ":" + std::string(wireName(view)) + ":" +
         std::to_string(requestGeneration) + ":" + std::to_string(searchRouteEpoch);
}

bool searchEligible(bool shellOperational, ShellScreen screen, HomeListView view,
                    bool sessionUsable, const std::string& workspace) {
  return shellOperational && (screen == ShellScreen::list || screen == ShellScreen::search) &&
         view != HomeListView::trash && sessionUsable && crypto::UUID::parse(workspace).has_value();
}

bool acceptableSearchQuery(std::string_view query) {
  const std::optional<std::u32string> scalars = unicodeScalars(query);
  // Scalars are counted before trimming, so surrounding spaces use up the limit; 1000 three-byte
  // characters still pass.
  if (!scalars || scalars->size() > 1000) return false;
  if (scalars->find(U'\0') != std::u32string::npos) return false;
  return !trimWhiteSpaceAndNewlines(*scalars).empty();
}

SearchInputsReset searchResetValues(std::string currentTimeZoneID) {
  SearchInputsReset reset;
  // Replaces the struct's default zone; the other fields keep their initialisers.
  reset.dateFilter = SearchDateFilter::unbounded(std::move(currentTimeZoneID));
  return reset;
}

}  // namespace norvale
