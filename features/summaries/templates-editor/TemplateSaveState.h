#pragma once

#include <string_view>

namespace norvale {

// Where an open template editor's draft stands against the service, as its
// page shows it ("saveState"): kept only here, being sent, saved, sent with
// no answer known, in conflict, refused for its contents, with access not
// confirmed, or not storable here (or deleted, with only the local clean-up
// left).
enum class TemplateSaveState {
  localSaved,
  saving,
  saved,
  unknown,
  conflict,
  invalid,
  accessUnverified,
  error,
};

// "LOCAL_SAVED", "SAVING", "SAVED", "UNKNOWN", "CONFLICT", "INVALID",
// "ACCESS_UNVERIFIED", "ERROR".
std::string_view wireText(TemplateSaveState state);

}  // namespace norvale
