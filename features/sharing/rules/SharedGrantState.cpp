/*
 * Maps grant states to the service's words and back, matching case exactly.
 */
#include "features/sharing/rules/SharedGrantState.h"

namespace norvale {

std::string_view rawValue(SharedGrantState state) noexcept {
  switch (state) {
    case SharedGrantState::active:
      return "ACTIVE";
    case SharedGrantState::revoked:
      return "REVOKED";
  }
  // Reached only by a value outside the enum, which then reads as revoked.
  return "REVOKED";
}

std::optional<SharedGrantState> sharedGrantStateFromRawValue(std::string_view raw) noexcept {
  if (raw == "ACTIVE") return SharedGrantState::active;
  if (raw == "REVOKED") return SharedGrantState::revoked;
  return std::nullopt;
}

}  // namespace norvale
