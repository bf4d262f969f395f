/*
 * Builds the slot in layers: the flow's snapshot or an idle object first, then overrides in a
 * fixed order where the later one wins. The final layer only takes controls away, so nothing
 * before it can re-enable a control on a blocked screen.
 */
#include "features/recording/panel/rules/NoteRecordingProjection.h"

namespace norvale {

namespace {

using nlohmann::json;

json hiddenNotes() {
  return {{"phase", "HIDDEN"}, {"canGenerate", false}, {"action", "GENERATE"}};
}

// Touches only an existing notes object, so a slot without a flow does not gain one.
void denyGenerating(json& slot) {
  const auto notes = slot.find("notes");
  if (notes != slot.end() && notes->is_object()) (*notes)["canGenerate"] = false;
}

}  // namespace

json NoteRecordingProjection::make(const NoteRecordingInputs& in) {
  const bool eligible = in.noteScreen && in.meetingOpen && in.shellOperational && in.sessionUsable;
  json slot;
  if (in.flowSnapshot && in.flowSnapshot->is_object()) {
    slot = *in.flowSnapshot;
  } else {
    slot = {{"captureState", "IDLE"}, {"busy", false},        {"status", ""},
            {"elapsedSeconds", 0},    {"canStart", eligible}, {"canPause", false},
            {"canResume", false},     {"canEnd", false}};
  }
  // Runs before the pause check, so a paused recording hides the summary menu's block too.
  if (in.flowSnapshot && in.summaryGeneration) slot["notes"] = *in.summaryGeneration;
  slot["detailsOpen"] = in.detailsPresented && !in.settingsOpen;
  const auto state = slot.find("captureState");
  // The hidden block replaces the notes while paused, which needs a flow.
  if (in.flowSnapshot && state != slot.end() && state->is_string() &&
      state->get_ref<const std::string&>() == "PAUSED") {
    slot["notes"] = hiddenNotes();
  }
  if (in.transcriptLanguageSaving || in.endSummaryOperation) slot["canStart"] = false;
  if (in.startIntent) {
    slot["busy"] = true;
    slot["canStart"] = false;
    slot["status"] = "録音の開始を準備しています。";
  }
  if (in.summaryVariantSwitch) denyGenerating(slot);
  // Eligibility is tested again because a flow brings its own flags: canEnd true in the snapshot
  // still becomes false while a modal window is up.
  const bool controlsKept = eligible && !in.settingsOpen && !in.metadataSheet &&
                            !in.auxiliaryPanel && !in.modalWindow && !in.sheetOnMainWindow &&
                            !in.endSummaryOperation;
  if (!controlsKept) {
    for (const char* key : {"canStart", "canPause", "canResume", "canEnd"}) slot[key] = false;
    denyGenerating(slot);
  }
  return slot;
}

}  // namespace norvale
