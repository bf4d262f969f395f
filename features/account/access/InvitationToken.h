#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "features/account/access/ProductionAPI.h"

namespace norvale {

// The invitation token in a link ("<link origin>/invite#token=<token>") or
// a bare code: exactly 43 characters of A–Z, a–z, 0–9, "_" and "-". Pure.
struct InvitationToken {
  static std::optional<std::string> parse(std::string_view input, std::string_view origin,
                                          const ProductionAPI& api);
  static bool valid(std::string_view token);
};

}  // namespace norvale
