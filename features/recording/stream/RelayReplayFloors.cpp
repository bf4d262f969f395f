/*
 * Keeps one replay floor per source, raised by `adopt` from the service's JSON and read back by
 * `floor`, which gives 0 for a source without one.
 */
#include "features/recording/stream/RelayReplayFloors.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/recording/stream/StreamDecimal.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

[[noreturn]] void invalidReceipt() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt);
}

}  // namespace

void RelayReplayFloors::adopt(const nlohmann::json& floors) {
  if (!floors.is_array()) invalidReceipt();
  // The shape of the whole list is checked before anything is stored, so a stray number at the end
  // leaves earlier floors untouched. A bad value found in the second pass does not undo them.
  for (const nlohmann::json& element : floors) {
    if (!element.is_object()) invalidReceipt();
  }
  for (const nlohmann::json& element : floors) {
    const nlohmann::json* skip = member(element, "relay_skip_before");
    if (!skip) continue;
    const nlohmann::json* sourceText = member(element, "source");
    const std::optional<AudioSource> source =
        sourceText && sourceText->is_string()
            ? audioSourceFromRawValue(sourceText->get_ref<const std::string&>())
            : std::nullopt;
    if (!source || !skip->is_string()) invalidReceipt();
    const std::optional<std::uint64_t> value =
        StreamDecimal::lenient(skip->get_ref<const std::string&>());
    if (!value) invalidReceipt();
    // A new source starts at 0 here, so even a "0" makes `has` true.
    std::uint64_t& current = floors_[*source];
    current = std::max(current, *value);
  }
}

std::uint64_t RelayReplayFloors::floor(AudioSource source) const {
  const auto found = floors_.find(source);
  return found == floors_.end() ? 0 : found->second;
}

}  // namespace norvale
