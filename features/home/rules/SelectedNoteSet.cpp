/*
 * Turns a list of note ids into one canonical value, so that two selections of the same notes
 * compare equal whatever the order or letter case they arrived in.
 */
#include "features/home/rules/SelectedNoteSet.h"

#include <algorithm>

#include "base/crypto/UUID.h"
#include "base/text/ASCII.h"

namespace norvale {

std::optional<SelectedNoteSet> SelectedNoteSet::make(const std::vector<std::string>& ids) {
  if (ids.empty() || ids.size() > maximum) return std::nullopt;
  std::vector<std::string> lowered;
  lowered.reserve(ids.size());
  for (const std::string& id : ids) {
    std::string lower = id;
    for (char& c : lower) c = ascii::lower(c);
    if (!crypto::UUID::isCanonical(lower)) return std::nullopt;
    lowered.push_back(std::move(lower));
  }
  // Sorting puts equal ids side by side, which adjacent_find needs to catch every duplicate.
  std::sort(lowered.begin(), lowered.end());
  if (std::adjacent_find(lowered.begin(), lowered.end()) != lowered.end()) return std::nullopt;
  return SelectedNoteSet(std::move(lowered));
}

}  // namespace norvale
