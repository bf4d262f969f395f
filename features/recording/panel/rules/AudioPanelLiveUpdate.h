#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>

namespace norvale {

// What a recording panel page already showing `shown` needs to show `next`,
// when the two differ only in their live parts: the running clock
// ("elapsedSeconds"), the partial line ("partialText") and the transcript
// window ("transcript"). While recording these change several times a second
// and everything else rarely; sending them alone spares encoding, carrying
// and decoding the whole state on every push.
//
// The transcript is sent as the window's rows from `drop` on, `keep` of them
// kept as they are, then `rows` appended: a final row arriving appends one
// row, the oldest leaving the window drops one, the live row becoming final
// replaces the last. Both states must have passed the state check already.
struct AudioPanelLiveUpdate {
  std::size_t drop = 0;
  std::size_t keep = 0;
  nlohmann::json rows = nlohmann::json::array();
  bool transcriptChanged = false;
  // Only the partial line or the clock moved.
  bool liveTextOnly() const { return !transcriptChanged; }

  // None when anything else differs, or either is not a state object.
  static std::optional<AudioPanelLiveUpdate> between(const nlohmann::json& shown,
                                                     const nlohmann::json& next);
};

}  // namespace norvale
