/*
 * Checks how the recording slot is layered and how the two settings blocks are filled. openNote()
 * gives inputs on which nothing is blocked and flow() a snapshot with live controls, so a case
 * changes one or two inputs and names just the keys it cares about. The settings test uses an
 * in-memory store and needs no recording flow.
 */
#include <gtest/gtest.h>

#include "features/recording/panel/rules/CapturePreferencesProjection.h"
#include "features/recording/panel/rules/NoteRecordingProjection.h"
#include "features/recording/panel/rules/RecordingSettingsProjection.h"
#include "features/settings/rules/LocalSettingsPreferences.h"
#include "platform/preferences/MemoryUserDefaults.h"

namespace norvale {
namespace {

using nlohmann::json;

// Sets the four eligibility flags and leaves every blocking flag at its false default; a test then
// spoils one condition at a time.
NoteRecordingInputs openNote() {
  NoteRecordingInputs inputs;
  inputs.noteScreen = true;
  inputs.meetingOpen = true;
  inputs.shellOperational = true;
  inputs.sessionUsable = true;
  return inputs;
}

// The flags do not follow the state: canPause and canEnd are true even for IDLE or PAUSED. A false
// value in the result therefore comes from a projection rule and not from this snapshot, except
// for canStart and canResume, which are false here already.
json flow(std::string state) {
  return {{"captureState", state},
          {"busy", false},
          {"status", ""},
          {"elapsedSeconds", 12},
          {"canStart", false},
          {"canPause", true},
          {"canResume", false},
          {"canEnd", true},
          {"notes", {{"phase", "READY"}, {"canGenerate", true}, {"action", "GENERATE"}}}};
}

// The whole object is compared, so an extra key such as notes would fail the first check.
TEST(NoteRecordingProjection, WithoutAFlowTheIdleObjectStartsOnlyOnAnEligibleNote) {
  json slot = NoteRecordingProjection::make(openNote());
  EXPECT_EQ(slot, (json{{"captureState", "IDLE"},
                        {"busy", false},
                        {"status", ""},
                        {"elapsedSeconds", 0},
                        {"canStart", true},
                        {"canPause", false},
                        {"canResume", false},
                        {"canEnd", false},
                        {"detailsOpen", false}}));
  // One missing condition is enough to lose eligibility, here the screen.
  NoteRecordingInputs list = openNote();
  list.noteScreen = false;
  EXPECT_EQ(NoteRecordingProjection::make(list)["canStart"], false);
}

// Each case pairs inputs with the part of the slot they should decide. A nested notes value is
// compared whole, so its phase and action are checked along with canGenerate.
TEST(NoteRecordingProjection, RulesOverTheFlowsSnapshot) {
  struct Case {
    const char* name;
    NoteRecordingInputs inputs;
    json expect;  // keys that must hold these values
  };
  // Starts from an eligible note with a flow, so what a case shows comes from its state and its
  // edit alone.
  const auto change = [](std::string state, auto edit) {
    NoteRecordingInputs inputs = openNote();
    inputs.flowSnapshot = flow(state);
    edit(inputs);
    return inputs;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"settings open",
            change("RECORDING",
                   [](auto& i) {
                     i.settingsOpen = true;
                     // Details are presented as well, to show that open settings win and
                     // detailsOpen stays false.
                     i.detailsPresented = true;
                   }),
            {{"canPause", false},
             {"canEnd", false},
             {"detailsOpen", false},
             {"notes", {{"phase", "READY"}, {"canGenerate", false}, {"action", "GENERATE"}}}}},
           {"details shown",
            change("RECORDING", [](auto& i) { i.detailsPresented = true; }),
            {{"detailsOpen", true}, {"canEnd", true}}},
           {"paused",
            change("PAUSED", [](auto&) {}),
            {{"notes", {{"phase", "HIDDEN"}, {"canGenerate", false}, {"action", "GENERATE"}}}}},
           {"start pending",
            change("IDLE", [](auto& i) { i.startIntent = true; }),
            {{"busy", true}, {"canStart", false}, {"status", "録音の開始を準備しています。"}}},
           {"summary being applied",
            change("RECORDING", [](auto& i) { i.endSummaryOperation = true; }),
            {{"canStart", false}, {"canPause", false}, {"canEnd", false}}},
           {"variant switch",
            change("RECORDING", [](auto& i) { i.summaryVariantSwitch = true; }),
            {{"canEnd", true},
             {"notes", {{"phase", "READY"}, {"canGenerate", false}, {"action", "GENERATE"}}}}},
           {"modal window",
            change("RECORDING", [](auto& i) { i.modalWindow = true; }),
            {{"canPause", false}}},
           {"summary menu",
            change("RECORDING",
                   [](auto& i) {
                     // The expected block has no action key, which shows that the flow's notes are
                     // replaced whole and not merged.
                     i.summaryGeneration = json{{"phase", "MENU"}, {"canGenerate", true}};
                   }),
            {{"notes", {{"phase", "MENU"}, {"canGenerate", true}}}}},
       }) {
    const json slot = NoteRecordingProjection::make(c.inputs);
    // The slot is const, and reading an absent key from a const json is undefined, so a case may
    // list only keys that the projection writes.
    for (const auto& [key, value] : c.expect.items()) {
      EXPECT_EQ(slot[key], value) << c.name << " " << key;
    }
  }
}

// The store starts empty, so the first block shows the flag defaults: indicator on, the other two
// off.
TEST(NoteRecordingProjection, SettingsBlocks) {
  MemoryUserDefaults store;
  LocalSettingsPreferences preferences(store);
  EXPECT_EQ(
      recordingSettingsProjection(preferences, "m"),
      (json{{"indicator", true}, {"reposition", false}, {"pauseMedia", false}, {"message", "m"}}));
  // Without preferences the block falls back to MIC and DISCARD, and the message is dropped
  // although the flag is true.
  EXPECT_EQ(capturePreferencesProjection(std::nullopt, true, "pending"),
            (json{{"sources", {"MIC"}}, {"policy", "DISCARD"}, {"message", ""}}));
  const CapturePreferences both = CapturePreferences::unconfigured().addingSources(
      {AudioSource::microphone, AudioSource::system});
  // The same preferences with the flag false give an empty message; with true, just below, they
  // give "pending".
  EXPECT_EQ(capturePreferencesProjection(both, false, "pending")["message"], "");
  EXPECT_EQ(capturePreferencesProjection(both, true, "pending"),
            (json{{"sources", {"MIC", "SYSTEM"}}, {"policy", "DISCARD"}, {"message", "pending"}}));
  // The stored retention shows, not a default.
  EXPECT_EQ(capturePreferencesProjection(both.settingRetentionPolicy("RETAIN"), true, "")["policy"],
            "RETAIN");
}

}  // namespace
}  // namespace norvale
