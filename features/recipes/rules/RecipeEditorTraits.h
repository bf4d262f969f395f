#pragma once

#include <cstddef>
#include <string_view>

#include "base/log/LogDomain.h"
#include "features/drafts/rules/DraftMutationFailure.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeDraftFields.h"
#include "features/recipes/rules/RecipeDraftRecord.h"
#include "features/recipes/rules/RecipeDraftRequest.h"
#include "features/recipes/rules/RecipeEditingRequests.h"

namespace norvale {

class RecipeEditorCoordinator;

// What the recipe editor is to the sealed-draft editor and service cores.
struct RecipeEditorTraits {
  using Editor = RecipeEditorCoordinator;
  using Record = RecipeDraftRecord;
  using Fields = RecipeDraftFields;
  using Request = RecipeDraftRequest;
  using Failure = RecipeDraftFailure;
  using MutationFailure = DraftMutationFailure;
  static constexpr log::Domain logDomain = log::Domain::recipes;
  static constexpr const char* draftName = "recipe";
  // A quit asked twice while the page flushes waits on the one request.
  static constexpr bool repeatsCloseRequest = true;
  // The record itself says how far it is stored.
  static void markDurable(Record& record) { record.durableSeq = record.draftSeq; }
  // What the editing service sends and where.
  static constexpr std::size_t requestBodyLimit = kRecipeRequestBodyLimit;
  static constexpr std::string_view editingPath = kRecipeEditingPath;
  static bool deletes(const Request& request) { return request.method == "DELETE"; }
};

}  // namespace norvale
