#include "features/search/values/SearchDatePreset.h"

#include <array>
#include <utility>

namespace norvale {

namespace {

constexpr std::array<std::pair<SearchDatePreset, std::string_view>, 4> kPresets = {{
    {SearchDatePreset::today, "TODAY"},
    {SearchDatePreset::last7Days, "LAST_7_DAYS"},
    {SearchDatePreset::last30Days, "LAST_30_DAYS"},
    {SearchDatePreset::thisMonth, "THIS_MONTH"},
}};

}  // namespace

std::string_view rawValue(SearchDatePreset preset) {
  for (const auto& [value, raw] : kPresets) {
    if (value == preset) return raw;
  }
  return "TODAY";
}

std::optional<SearchDatePreset> searchDatePresetFromRawValue(std::string_view raw) {
  for (const auto& [value, name] : kPresets) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

}  // namespace norvale
