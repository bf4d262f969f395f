/*
 * Converts login item states to fixed texts and back through one shared table, so a new pair added
 * there serves both directions.
 */
#include "features/settings/rules/LoginItemState.h"

#include <utility>

namespace norvale {

namespace {

constexpr std::pair<LoginItemState, std::string_view> kTexts[] = {
    {LoginItemState::notRegistered, "NOT_REGISTERED"},
    {LoginItemState::enabled, "ENABLED"},
    {LoginItemState::requiresApproval, "REQUIRES_APPROVAL"},
    {LoginItemState::notFound, "NOT_FOUND"},
    {LoginItemState::unavailable, "UNAVAILABLE"},
};

}  // namespace

std::string_view loginItemStateText(LoginItemState state) {
  for (const auto& [value, text] : kTexts)
    if (value == state) return text;
  // Reached by a value outside the table, such as one made by a cast.
  return "UNAVAILABLE";
}

// The match is exact: "enabled" gives none, not the unavailable state.
std::optional<LoginItemState> loginItemStateFromText(std::string_view text) {
  for (const auto& [value, name] : kTexts)
    if (name == text) return value;
  return std::nullopt;
}

}  // namespace norvale
