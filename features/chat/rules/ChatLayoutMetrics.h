#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace norvale {

// One size report of the chat page: the state revision it had drawn, its own
// measurement counter, the measured width and the extra and least heights
// it needs, in points. A plain value.
struct ChatLayoutMetrics {
  std::int64_t stateRevision = 0;
  std::int64_t measurementSeq = 0;
  std::int64_t width = 0;
  std::int64_t extraHeight = 0;
  std::int64_t minimumHeight = 0;
  bool operator==(const ChatLayoutMetrics&) const = default;

  // From a LAYOUT_METRICS payload with exactly these five keys in range;
  // none otherwise.
  static std::optional<ChatLayoutMetrics> read(const nlohmann::json& payload);
};

}  // namespace norvale
