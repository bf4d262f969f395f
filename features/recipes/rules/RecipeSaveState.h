#pragma once

#include <string_view>

namespace norvale {

// Where an open recipe editor's draft stands against the service, as its
// page shows it ("saveState"): kept only here, being sent, saved, sent
// with no answer known, in conflict, refused for its contents, with access
// not confirmed, deleted, not storable here, or the editor gone.
enum class RecipeSaveState {
  localSaved,
  saving,
  saved,
  unknown,
  conflict,
  invalid,
  accessUnverified,
  deleted,
  error,
  revoked,
};

// "LOCAL_SAVED", "SAVING", "SAVED", "UNKNOWN", "CONFLICT", "INVALID",
// "ACCESS_UNVERIFIED", "DELETED", "ERROR", "REVOKED".
std::string_view wireText(RecipeSaveState state);

}  // namespace norvale
