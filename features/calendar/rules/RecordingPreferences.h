#pragma once

namespace norvale {

// The three stored choices around a recording's start.
struct RecordingPreferences {
  // Show the menu-bar recording indicator.
  bool indicator = true;
  // Move the main window aside when a recording starts.
  bool reposition = false;
  // Pause playing music players when a recording starts.
  bool pauseMedia = false;

  bool operator==(const RecordingPreferences&) const = default;
};

}  // namespace norvale
