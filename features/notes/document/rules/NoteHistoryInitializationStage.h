#pragma once

#include <string_view>

namespace norvale {

// How far the editor got in initialising a replaced document. Values; any
// thread.
enum class NoteHistoryInitializationStage {
  starting,
  navigationFinished,
  ready,
  applied,
  unconfirmed
};

// "STARTING", "NAVIGATION_FINISHED", "READY", "APPLIED" or "UNCONFIRMED", as
// the editor and the notice spell it.
std::string_view wireName(NoteHistoryInitializationStage stage);
// The editor's stage text: any text but the four stages it reaches is
// unconfirmed.
NoteHistoryInitializationStage initializationStageFromWire(std::string_view text);

}  // namespace norvale
