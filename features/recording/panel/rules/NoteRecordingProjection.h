#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace norvale {

// What the open note's recording slot is computed from.
struct NoteRecordingInputs {
  // Eligibility: "NOTE" screen, a note open, shell operational, usable session.
  bool noteScreen = false;
  bool meetingOpen = false;
  bool shellOperational = false;
  bool sessionUsable = false;
  // The recording flow's recording snapshot; none without a flow.
  std::optional<nlohmann::json> flowSnapshot;
  // For the summary menu only: the flow's summary generation block.
  std::optional<nlohmann::json> summaryGeneration;
  // The recording panel is in its details mode, presented and not hidden.
  bool detailsPresented = false;
  bool settingsOpen = false;
  bool transcriptLanguageSaving = false;
  bool endSummaryOperation = false;
  bool startIntent = false;
  bool summaryVariantSwitch = false;
  bool metadataSheet = false;
  bool auxiliaryPanel = false;
  bool modalWindow = false;
  bool sheetOnMainWindow = false;
};

// The note's recording controls as the shell and the summary menu show them:
// "captureState", "busy", "status", "elapsedSeconds", "canStart",
// "canPause", "canResume", "canEnd", "detailsOpen" and, with a flow, "notes".
// Without a flow it is the idle object. Pure.
class NoteRecordingProjection {
 public:
  NoteRecordingProjection() = delete;

  static nlohmann::json make(const NoteRecordingInputs& inputs);
};

}  // namespace norvale
