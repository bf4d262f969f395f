#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Which content of a recipe draft in conflict the editor shows ("display"):
// the local edit, the version it was based on, or the service's.
enum class RecipeDraftView { local, base, server };

// "LOCAL", "BASE", "SERVER".
std::string_view wireText(RecipeDraftView view);
// The view a page names; none for any other text.
std::optional<RecipeDraftView> recipeDraftView(std::string_view text);

}  // namespace norvale
