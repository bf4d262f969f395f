#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// How the user opened the summary menu.
enum class SummaryMenuOpeningModality { pointer, keyboard };

// "POINTER", "KEYBOARD".
std::string_view rawValue(SummaryMenuOpeningModality modality);
// Exactly one of the two raw values, case-sensitive; otherwise nothing.
std::optional<SummaryMenuOpeningModality> summaryMenuOpeningModality(std::string_view raw);

}  // namespace norvale
