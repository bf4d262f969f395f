#pragma once

namespace norvale {

// The recording indicator's three stored switches: the indicator's own
// (RecordingPresentation), which the settings store keeps.
struct RecordingPreferences {
  bool indicator = true;
  bool reposition = false;
  bool pauseMedia = false;

  bool operator==(const RecordingPreferences&) const = default;
};

}  // namespace norvale
