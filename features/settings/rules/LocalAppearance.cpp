/*
 * Converts the appearance choice to its fixed text and back; both lists must agree for a choice to
 * survive the round trip.
 */
#include "features/settings/rules/LocalAppearance.h"

namespace norvale {

std::string_view rawValue(LocalAppearance appearance) {
  switch (appearance) {
    case LocalAppearance::system:
      return "SYSTEM";
    case LocalAppearance::light:
      return "LIGHT";
    case LocalAppearance::dark:
      return "DARK";
  }
  // Reached only by a value outside the enum, which then counts as SYSTEM.
  return "SYSTEM";
}

std::optional<LocalAppearance> localAppearance(std::string_view raw) {
  if (raw == "SYSTEM") return LocalAppearance::system;
  if (raw == "LIGHT") return LocalAppearance::light;
  if (raw == "DARK") return LocalAppearance::dark;
  return std::nullopt;
}

}  // namespace norvale
