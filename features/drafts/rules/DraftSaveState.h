#pragma once

#include <string_view>

namespace norvale {

// Where an open draft editor's draft (a recipe's or a summary template's)
// stands against the service, as its page shows it ("saveState"): kept only
// here, being sent, saved, sent with no answer known, in conflict, refused
// for its contents, with access not confirmed, deleted, not storable here,
// or the editor gone. The template editor never shows `deleted` or
// `revoked`: a deleted template leaves only its local clean-up (`error`).
enum class DraftSaveState {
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
std::string_view wireText(DraftSaveState state);

}  // namespace norvale
