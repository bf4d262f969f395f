/*
 * Maps the opening modality to its raw text and back; the two functions must list the same pairs
 * for a value to survive the round trip.
 */
#include "features/shell/rules/SummaryMenuOpeningModality.h"

namespace norvale {

std::string_view rawValue(SummaryMenuOpeningModality modality) {
  switch (modality) {
    case SummaryMenuOpeningModality::pointer:
      return "POINTER";
    case SummaryMenuOpeningModality::keyboard:
      return "KEYBOARD";
  }
  // Reached only by a value that is neither enumerator.
  return {};
}

std::optional<SummaryMenuOpeningModality> summaryMenuOpeningModality(std::string_view raw) {
  if (raw == "POINTER") return SummaryMenuOpeningModality::pointer;
  if (raw == "KEYBOARD") return SummaryMenuOpeningModality::keyboard;
  return std::nullopt;
}

}  // namespace norvale
