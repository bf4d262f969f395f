#pragma once

#include <optional>
#include <string>

#include "features/sharing/rules/SharedGrant.h"

namespace norvale {

// One row of the sharing panel's list: a user and their direct grant on the
// note, if any (active or revoked).
struct SharedPerson {
  std::string id;     // UUID text
  std::string label;  // display name, 1 to 200 scalars
  std::optional<SharedGrant> grant;
};

}  // namespace norvale
