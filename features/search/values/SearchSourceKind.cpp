#include "features/search/values/SearchSourceKind.h"

#include <array>
#include <utility>

namespace norvale {

namespace {

constexpr std::array<std::pair<SearchSourceKind, std::string_view>, 5> kKinds = {{
    {SearchSourceKind::all, "ALL"},
    {SearchSourceKind::title, "TITLE"},
    {SearchSourceKind::raw, "RAW"},
    {SearchSourceKind::enhanced, "ENHANCED"},
    {SearchSourceKind::transcript, "TRANSCRIPT"},
}};

}  // namespace

std::string_view rawValue(SearchSourceKind kind) {
  for (const auto& [value, raw] : kKinds) {
    if (value == kind) return raw;
  }
  return "ALL";
}

std::optional<SearchSourceKind> searchSourceKindFromRawValue(std::string_view raw) {
  for (const auto& [value, name] : kKinds) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

}  // namespace norvale
