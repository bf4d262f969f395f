/*
 * Both directions scan one table, so a view and its wire name stay in step; a new view needs a row
 * and a larger array size.
 */
#include "base/bridge/HomeListView.h"

#include <array>
#include <utility>

namespace norvale {

namespace {

constexpr std::array<std::pair<HomeListView, std::string_view>, 4> kViews = {{
    {HomeListView::all, "ALL"},
    {HomeListView::mine, "MINE"},
    {HomeListView::shared, "SHARED"},
    {HomeListView::trash, "TRASH"},
}};

}  // namespace

std::string_view wireName(HomeListView view) {
  for (const auto& [value, wire] : kViews) {
    if (value == view) return wire;
  }
  // Reached only by a value without a row.
  return "ALL";
}

std::optional<HomeListView> homeListViewFromWire(std::string_view wire) {
  for (const auto& [value, name] : kViews) {
    if (name == wire) return value;
  }
  return std::nullopt;
}

}  // namespace norvale
