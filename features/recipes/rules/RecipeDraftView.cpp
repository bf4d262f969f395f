/*
 * Maps conflict views to their wire texts and back, with wireText as the one table for both
 * directions.
 */
#include "features/recipes/rules/RecipeDraftView.h"

namespace norvale {

std::string_view wireText(RecipeDraftView view) {
  switch (view) {
    case RecipeDraftView::local:
      return "LOCAL";
    case RecipeDraftView::base:
      return "BASE";
    case RecipeDraftView::server:
      return "SERVER";
  }
  // Reached only by a value outside the enumerators; it reads as the local view.
  return "LOCAL";
}

std::optional<RecipeDraftView> recipeDraftView(std::string_view text) {
  // A new enumerator must be added to this list too, or its text is refused.
  for (RecipeDraftView view :
       {RecipeDraftView::local, RecipeDraftView::base, RecipeDraftView::server}) {
    if (wireText(view) == text) return view;
  }
  return std::nullopt;
}

}  // namespace norvale
