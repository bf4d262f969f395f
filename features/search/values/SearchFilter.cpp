#include "features/search/values/SearchFilter.h"

namespace norvale {

std::string_view wireName(SearchFilter filter) {
  return filter == SearchFilter::mine ? "MINE" : "ALL";
}

std::optional<SearchFilter> searchFilterFromWire(std::string_view text) {
  if (text == "ALL") return SearchFilter::all;
  if (text == "MINE") return SearchFilter::mine;
  return std::nullopt;
}

}  // namespace norvale
