/*
 * Reads a size report by checking its key set, then each number's range, and gives none if one
 * check fails.
 */
#include "features/chat/rules/ChatLayoutMetrics.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

std::optional<ChatLayoutMetrics> ChatLayoutMetrics::read(const nlohmann::json& payload) {
  if (!keys(payload, {"stateRevision", "measurementSeq", "width", "extraHeight", "minimumHeight"}))
    return std::nullopt;
  // Both counters start at 1, so 0 is refused. Only extraHeight may be 0; a width of 16385 makes
  // the whole report none.
  const auto revision = integer(member(payload, "stateRevision"), 1, kMaxSafeInteger);
  const auto seq = integer(member(payload, "measurementSeq"), 1, kMaxSafeInteger);
  const auto width = integer(member(payload, "width"), 1, 16384);
  const auto extra = integer(member(payload, "extraHeight"), 0, 8192);
  const auto minimum = integer(member(payload, "minimumHeight"), 1, 8192);
  if (!revision || !seq || !width || !extra || !minimum) return std::nullopt;
  return ChatLayoutMetrics{*revision, *seq, *width, *extra, *minimum};
}

}  // namespace norvale
