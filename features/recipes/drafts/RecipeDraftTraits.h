#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "features/recipes/drafts/SealedDraftFailure.h"
#include "features/recipes/rules/RecipeDraftRecord.h"

namespace norvale {

// What a recipe draft is to the sealed store: the record, its scope, its
// stored JSON and associated data, and RecipeDraftFailure for refusals.
struct RecipeDraftTraits {
  using Record = RecipeDraftRecord;
  using Scope = RecipeDraftScope;

  // The secret store's service of the per-account draft keys.
  static constexpr const char* keychainService = "jp.quorel.recipe-drafts";

  static void validate(const Record& record) { record.validate(); }
  static std::string encode(const Record& record);
  static Record decode(std::span<const std::uint8_t> plaintext);
  static const Scope& scopeOf(const Record& record) { return record.scope; }
  static const crypto::UUID& idOf(const Record& record) { return record.id; }
  static bool sameScope(const Scope& a, const Scope& b) { return a == b; }
  // {"actor":…,"origin":…}, compact with sorted keys.
  static std::string accountText(const Scope& scope);
  static std::string workspaceOf(const Scope& scope) { return scope.workspace(); }
  static std::string associatedData(const Scope& scope, const crypto::UUID& id);
  [[noreturn]] static void fail(const SealedDraftFailure& failure);
};

}  // namespace norvale
