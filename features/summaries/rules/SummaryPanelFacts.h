#pragma once

#include <functional>
#include <optional>
#include <string>

namespace norvale {

// What the recording coordinator knows of its summary side at one moment, as
// the summary slots and tests read it. The three predicates are asked only
// when a rule needs them, in the rules' order. A plain value; main thread.
struct SummaryPanelFacts {
  bool valid = true;
  std::function<bool()> canAct;
  std::function<bool()> canGenerate;
  std::function<bool()> canApply;
  std::function<bool()> canPrepareEnhance;

  // The recording state ("IDLE", "RECORDING", ...) and the observed job's.
  std::string state = "IDLE";
  std::string summaryState = "IDLE";

  bool busy = false;
  bool hasSessionInfo = false;
  bool recordingStarted = false;  // this panel recorded
  bool accessRaw = false;
  bool accessTranscript = false;
  // Absent without a readiness; otherwise its recording reason.
  std::optional<std::string> recordingReason;

  bool rawMeaningful = false;
  bool summaryTranscriptAvailable = false;
  std::optional<bool> savedSummaryAvailable;
  bool recordingNotesFailed = false;
  bool recordingNotesFinished = false;

  bool hasCandidate = false;
  bool generationActivity = false;
  bool recordingGeneration = false;
  bool enhancePreparing = false;
  bool endApplyActive = false;
  bool endApplyIntent = false;
  bool endCandidate = false;
  bool endEligibleJob = false;
  bool pendingCaptureControl = false;
};

}  // namespace norvale
