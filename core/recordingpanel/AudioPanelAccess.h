#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

// The recording rights of a meeting record.
struct AudioPanelAccess {
  explicit AudioPanelAccess(const nlohmann::json& meeting);

  bool transcript = false;
  bool playback = false;
  bool raw = false;
  bool edit = false;
  bool editTranscript = false;
  bool manage = false;

  bool operator==(const AudioPanelAccess&) const = default;
  // Any of the five rights the recording panel depends on was lost.
  bool lostAnyOf5(const AudioPanelAccess& previous) const;
};

}  // namespace norvale
