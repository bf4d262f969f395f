/*
 * Refuses a pair of states that differ outside the live parts, then describes the new transcript
 * window as a run of the old rows plus the rows to append.
 */
#include "features/recording/panel/rules/AudioPanelLiveUpdate.h"

#include <algorithm>
#include <string_view>

namespace norvale {

namespace {

using json = nlohmann::json;

bool isLive(std::string_view key) {
  return key == "elapsedSeconds" || key == "partialText" || key == "transcript";
}

// Every key but the live ones is present in both with the same value.
bool sameApartFromLiveParts(const json& shown, const json& next) {
  // Equal sizes, with each shown key found in the next state, mean that neither side has an extra
  // key.
  if (shown.size() != next.size()) return false;
  for (auto entry = shown.begin(); entry != shown.end(); ++entry) {
    auto other = next.find(entry.key());
    if (other == next.end()) return false;
    if (isLive(entry.key())) continue;
    if (*other != entry.value()) return false;
  }
  return true;
}

}  // namespace

std::optional<AudioPanelLiveUpdate> AudioPanelLiveUpdate::between(const json& shown,
                                                                  const json& next) {
  if (!shown.is_object() || !next.is_object() || !sameApartFromLiveParts(shown, next))
    return std::nullopt;
  // at() throws when the key is absent from both, so callers must pass checked states.
  const json& before = shown.at("transcript");
  const json& after = next.at("transcript");
  if (!before.is_array() || !after.is_array()) return std::nullopt;
  AudioPanelLiveUpdate update;
  update.transcriptChanged = before != after;
  // The rows still shown start where the new window's first row was.
  std::size_t drop = before.size();
  // From rows 1, 2, 3 to 2, 3, 4 this gives drop 1, keep 2 and row 4 to append. If the new first
  // row is not found, drop stays the old size and the whole window is sent.
  if (!after.empty()) {
    auto first = std::find(before.begin(), before.end(), after.front());
    drop = static_cast<std::size_t>(first - before.begin());
  }
  std::size_t keep = 0;
  // Stops at the first difference, so a changed last row is sent anew: 1, 2 to 1, 2' keeps one
  // row.
  while (drop + keep < before.size() && keep < after.size() && before[drop + keep] == after[keep])
    ++keep;
  update.drop = drop;
  update.keep = keep;
  for (std::size_t index = keep; index < after.size(); ++index) update.rows.push_back(after[index]);
  return update;
}

}  // namespace norvale
