#pragma once

namespace norvale {

// The meeting-activity state the lifecycle reads. Plain fields; main
// thread.
struct ActivityState {
  // A meeting entry is advancing; screen changes do not withdraw an
  // accepted activity start meanwhile.
  bool meetingEntryAdvancing = false;
};

}  // namespace norvale
