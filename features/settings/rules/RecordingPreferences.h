#pragma once

namespace norvale {

// The recording indicator's three stored switches.
struct RecordingPreferences {
  bool indicator = true;
  bool reposition = false;
  bool pauseMedia = false;
};

}  // namespace norvale
