#pragma once

namespace norvale {

class AudioPanelFlow;

// The native stop controls (the menu item, the fallback button after a
// shell failure): ends the recording of `flow` without a summary, only
// while it records, waits for the network or is paused and its controls
// allow ending. True when the end was handed to the coordinator. Main
// thread.
bool stopRecordingFromNativeUI(AudioPanelFlow* flow);

}  // namespace norvale
