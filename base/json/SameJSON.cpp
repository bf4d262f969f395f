/*
 * Compares two JSON values recursively: types first, then containers element by element, doubles
 * by their bits and the rest with nlohmann's own operator. Because the types already match, the
 * typed reads are valid on both sides.
 */
#include "base/json/SameJSON.h"

#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace norvale {

bool sameJSON(const nlohmann::json& a, const nlohmann::json& b) {
  using value_t = nlohmann::json::value_t;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case value_t::object: {
      const auto& left = a.get_ref<const nlohmann::json::object_t&>();
      const auto& right = b.get_ref<const nlohmann::json::object_t&>();
      // The loop below tests only the left end, so unequal sizes must be ruled out first.
      if (left.size() != right.size()) return false;
      // Both maps are sorted by key, so equal objects line up pair by pair.
      for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r)
        if (l->first != r->first || !sameJSON(l->second, r->second)) return false;
      return true;
    }
    case value_t::array: {
      const auto& left = a.get_ref<const nlohmann::json::array_t&>();
      const auto& right = b.get_ref<const nlohmann::json::array_t&>();
      if (left.size() != right.size()) return false;
      for (std::size_t index = 0; index < left.size(); ++index)
        if (!sameJSON(left[index], right[index])) return false;
      return true;
    }
    case value_t::number_float:
      // Comparing bits also makes a NaN the same as an identical NaN, which == would deny.
      return std::bit_cast<std::uint64_t>(a.get<double>()) ==
             std::bit_cast<std::uint64_t>(b.get<double>());
    default:
      return a == b;
  }
}

}  // namespace norvale
