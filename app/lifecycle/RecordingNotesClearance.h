#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

struct RecordingNotesClearanceInputs {
  bool onNote = false;  // the shell shows "NOTE"
  bool settingsOpen = false;
  bool startupReady = false;  // fixture mode, or start-up in its ready phase
  bool sessionUsable = false;
  // The shell host's answer whether the note's recording projection carries
  // a recording notes footer; only consulted while the note is active.
  bool footerInProjection = false;
  const nlohmann::json* recovery = nullptr;    // the note recovery projection
  const nlohmann::json* connection = nullptr;  // the connection state
  const nlohmann::json* controller = nullptr;  // the local backend projection; null: none
};

// The room the notice cards take: above the note (0, 96 or 160 points, the
// editor's top constraint 148 above that) and in the global card beside
// the side panes, whether the connection line shows, and whether the
// recording notes footer shows. Pure.
struct RecordingNotesClearance {
  bool footer = false;
  double noteCard = 0;
  double editorTop = 148;
  bool connectionVisible = false;
  double globalCardHeight = 0;
};

RecordingNotesClearance recordingNotesClearance(const RecordingNotesClearanceInputs& inputs);

}  // namespace norvale
