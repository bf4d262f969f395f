#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

// One transcript result of a provider stream: the first alternative's text
// exactly as received, its span on the stream's own audio time line in
// milliseconds, the provider's finality and the first word's speaker number
// in decimal. A plain value.
struct DirectDeepgramResult {
  std::string text;
  std::int64_t startMS = 0;
  std::int64_t endMS = 0;
  bool isFinal = false;
  std::optional<std::string> speakerKey;

  bool operator==(const DirectDeepgramResult&) const = default;
};

}  // namespace norvale
