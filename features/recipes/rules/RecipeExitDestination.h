#pragma once

#include <optional>
#include <string_view>

#include "base/bridge/HomeListView.h"
#include "base/bridge/ShellScreen.h"

namespace norvale {

// Where leaving the recipes screen leads: a view of the home note list, or
// back to where the screen was entered from (a note, or the list view
// recorded at entry). Plain value.
class RecipeExitDestination {
 public:
  static RecipeExitDestination list(HomeListView view) { return RecipeExitDestination(view); }
  static RecipeExitDestination entry() { return RecipeExitDestination(std::nullopt); }

  // The destination of a view the sidebar names: only on the recipes screen
  // and only one of the four list views; never the entry.
  static std::optional<RecipeExitDestination> sidebar(ShellScreen screen, std::string_view view);

  bool isEntry() const { return !view_.has_value(); }
  // The list view; none for the entry.
  std::optional<HomeListView> view() const { return view_; }

  friend bool operator==(const RecipeExitDestination&, const RecipeExitDestination&) = default;

 private:
  explicit RecipeExitDestination(std::optional<HomeListView> view) : view_(view) {}

  std::optional<HomeListView> view_;
};

}  // namespace norvale
