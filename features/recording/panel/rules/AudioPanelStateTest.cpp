/*
 * Exercises `validateAudioPanelState` from small valid states, mostly changing one thing at a
 * time. `minimalState` and `activeState` are the starting points, further helpers build
 * well-formed parts, and `passes` turns the validator's throw into a bool. Because each start is
 * valid, a refusal can be traced to the change made in that case. A table covers keys and values,
 * and a separate test covers the row limits on both sides.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/json/BridgeFailure.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/summaries/templates-editor/OfflineTemplateEditorHostForTesting.h"
#include "features/summaries/templates-editor/TemplateEditorCoordinator.h"

namespace norvale {
namespace {

using nlohmann::json;

// Lower-case UUIDs. Cases that need two distinct ids use both; cases about repeats use the first
// one twice.
const char kID1[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char kID2[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The 27 required keys of an inactive panel.
json minimalState() {
  // A list of string-led pairs becomes a JSON object. Empty lists are spelled `json::array()`
  // because an empty pair of braces would give null, which the array checks refuse.
  return json{{"epoch", 1},
              {"active", false},
              {"canCapture", false},
              {"canRetain", false},
              {"canSummarize", false},
              {"busy", false},
              {"transcriptHasGap", false},
              {"transcriptHasMore", false},
              {"transcriptCanBack", false},
              {"captureState", "IDLE"},
              {"captureUnavailableReason", ""},
              {"status", ""},
              {"elapsedSeconds", 0},
              {"partialText", ""},
              {"sources", json::array()},
              {"preferredSources", json::array()},
              {"preferredRetention", nullptr},
              {"lockedRetention", nullptr},
              {"retention", nullptr},
              {"summaryState", "IDLE"},
              {"transcript", json::array()},
              {"models", json::array()},
              {"selectedModelId", ""},
              {"assets", json::array()},
              {"playingAssetId", nullptr},
              {"recoveries", json::array()},
              {"candidate", nullptr}};
}

// Turning `active` on also calls for a preferred source, so setting that flag alone would give a
// refused state. The retention is set as well, though null would pass.
json activeState() {
  json state = minimalState();
  state["active"] = true;
  state["preferredSources"] = {"MIC"};
  state["preferredRetention"] = "DISCARD";
  return state;
}

// Builds a slot with all five keys. `chosen` is a json so that a case can pass nullptr for no
// language; the flag combinations are left to the caller, valid or not.
json language(json chosen, bool loading, bool saving) {
  return json{{"language", std::move(chosen)},
              {"version", 0},
              {"loading", loading},
              {"saving", saving},
              {"message", ""}};
}

// A row the validator accepts as it stands, so a case can spoil one field and know that field
// caused the refusal.
json row(const std::string& id) {
  return json{{"id", id}, {"source", "MIC"}, {"text", "こんにちは"}, {"startMs", 0}, {"endMs", 5}};
}

// One pending chunk is the lowest count the validator accepts.
json recovery(const std::string& id) {
  return json{{"id", id}, {"label", "前回の録音"}, {"expiresAt", ""}, {"pendingChunks", 1}};
}

json microphone() {
  return json{{"loaded", true},         {"loading", false},         {"revision", 0},
              {"selection", "DEFAULT"}, {"selectedToken", nullptr}, {"devices", json::array()},
              {"message", ""}};
}

// Only BridgeFailure is caught, and its kind must be badFrame: a refusal of another kind fails the
// test even where refusal was expected. Any other exception escapes and fails the test too.
bool passes(const json& state) {
  try {
    validateAudioPanelState(state);
    return true;
  } catch (const BridgeFailure& failure) {
    EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame);
    return false;
  }
}

// The state is a function, so each case builds its own and no change leaks into the next.
struct Case {
  const char* name;
  std::function<json()> state;
  bool accepted;
};

TEST(AudioPanelState, AcceptsAndRefusesStatesByTheirKeysAndValues) {
  std::vector<Case> cases = {
      {"only the required keys", [] { return minimalState(); }, true},
      {"an active recording", [] { return activeState(); }, true},
      {"an unknown key",
       [] {
         json s = minimalState();
         // The rest of the state is valid, so only the scan for unknown keys can refuse this.
         s["draftRevision"] = 1;
         return s;
       },
       false},
      {"a required key missing",
       [] {
         json s = minimalState();
         // All remaining keys are known, so the scan finds nothing wrong; the count of 26 against
         // 27 refuses it.
         s.erase("candidate");
         return s;
       },
       false},
      {"not an object", [] { return json::array(); }, false},
      {"epoch 0",
       [] {
         json s = minimalState();
         s["epoch"] = 0;
         return s;
       },
       false},
      {"epoch above 2^53-1",
       [] {
         json s = minimalState();
         // This is 2^53, one above the largest accepted value.
         s["epoch"] = 9007199254740992LL;
         return s;
       },
       false},
      {"a number for a boolean",
       [] {
         json s = minimalState();
         // JSON 0 is a number and is not converted to false.
         s["busy"] = 0;
         return s;
       },
       false},
      {"canResume 1",
       [] {
         json s = minimalState();
         s["canResume"] = 1;
         return s;
       },
       false},
      {"canResume true",
       [] {
         json s = minimalState();
         s["canResume"] = true;
         return s;
       },
       true},
      {"unknown captureState",
       [] {
         json s = minimalState();
         // One letter short of a legal state, which shows that names must match in full.
         s["captureState"] = "COMPLETE";
         return s;
       },
       false},
      {"captureState COMPLETED",
       [] {
         json s = minimalState();
         s["captureState"] = "COMPLETED";
         return s;
       },
       true},
      {"templates null",
       [] {
         json s = minimalState();
         // A present null is not the same as an absent slot: the catalogue check still runs on it
         // and refuses it.
         s["templates"] = nullptr;
         return s;
       },
       false},
      {"microphoneInput null",
       [] {
         json s = minimalState();
         s["microphoneInput"] = nullptr;
         return s;
       },
       false},
      {"microphoneInput well formed",
       [] {
         json s = minimalState();
         s["microphoneInput"] = microphone();
         return s;
       },
       true},
      {"transcriptLanguage null",
       [] {
         json s = minimalState();
         s["transcriptLanguage"] = nullptr;
         return s;
       },
       false},
      {"activeTranscriptLanguage null",
       [] {
         json s = minimalState();
         s["activeTranscriptLanguage"] = nullptr;
         return s;
       },
       false},
      {"transcriptLoadError null",
       [] {
         json s = minimalState();
         // Unlike the templates slot, this one takes null as a value of its own.
         s["transcriptLoadError"] = nullptr;
         return s;
       },
       true},
      {"transcriptLoadDirection null",
       [] {
         json s = minimalState();
         s["transcriptLoadDirection"] = nullptr;
         return s;
       },
       true},
      {"transcriptLoadDirection LATEST",
       [] {
         json s = minimalState();
         s["transcriptLoadDirection"] = "LATEST";
         return s;
       },
       true},
      {"loadRetry null",
       [] {
         json s = minimalState();
         s["loadRetry"] = nullptr;
         return s;
       },
       true},
      {"loadRetry other",
       [] {
         json s = minimalState();
         s["loadRetry"] = "OTHER";
         return s;
       },
       false},
      {"preferredSources with inactive",
       [] {
         json s = minimalState();
         // The retention stays null, so the filled source list alone breaks the rule for inactive
         // panels.
         s["preferredSources"] = {"MIC"};
         return s;
       },
       false},
      {"empty preferredSources while active",
       [] {
         json s = activeState();
         // The same empty list is required while inactive, so the verdict depends on `active`.
         s["preferredSources"] = json::array();
         return s;
       },
       false},
      {"repeated preferred source",
       [] {
         json s = activeState();
         // Two plain strings in braces make an array, not a key and value pair, so this is a list
         // that names MIC twice.
         s["preferredSources"] = {"MIC", "MIC"};
         return s;
       },
       false},
      {"both preferred sources",
       [] {
         json s = activeState();
         // The order of the sources does not matter.
         s["preferredSources"] = {"SYSTEM", "MIC"};
         return s;
       },
       true},
      {"preferredRetention while inactive",
       [] {
         json s = minimalState();
         // The value is legal in itself and is refused only because the panel is inactive.
         s["preferredRetention"] = "RETAIN";
         return s;
       },
       false},
      {"unknown retention",
       [] {
         json s = minimalState();
         s["retention"] = "KEEP";
         return s;
       },
       false},
      {"retention given up on this device",
       [] {
         json s = minimalState();
         // The panel is inactive here, yet `retention` may be set; only the preferred one must be
         // null.
         s["retention"] = "RETAIN";
         s["retentionIncomplete"] = true;
         return s;
       },
       true},
      {"retention given up that is no truth value",
       [] {
         json s = minimalState();
         s["retentionIncomplete"] = "yes";
         return s;
       },
       false},
      {"language saving without loading",
       [] {
         json s = minimalState();
         // Refused because saving is true while loading is not.
         s["transcriptLanguage"] = language("ja", false, true);
         return s;
       },
       false},
      {"language saving without a language",
       [] {
         json s = minimalState();
         // Loading is true this time, so the null language is what fails.
         s["transcriptLanguage"] = language(nullptr, true, true);
         return s;
       },
       false},
      {"language loading without a language",
       [] {
         json s = minimalState();
         // The same null language passes once saving is false.
         s["transcriptLanguage"] = language(nullptr, true, false);
         return s;
       },
       true},
      {"language with an extra key",
       [] {
         json s = minimalState();
         json l = language("en", false, false);
         // The five expected keys are all there, so this shows that the slot's key set is exact.
         l["x"] = 1;
         s["activeTranscriptLanguage"] = l;
         return s;
       },
       false},
      {"selected model without models",
       [] {
         json s = minimalState();
         s["selectedModelId"] = "gpt:4";
         return s;
       },
       false},
      {"selected model among the models",
       [] {
         json s = minimalState();
         // Both models carry the selected id, so repeated model ids are accepted, and so is a
         // selection that matches an unavailable one.
         s["models"] = {{{"id", "gpt:4"}, {"label", "標準"}, {"available", true}},
                        {{"id", "gpt:4"}, {"label", "同じ"}, {"available", false}}};
         s["selectedModelId"] = "gpt:4";
         return s;
       },
       true},
      {"model id with a space",
       [] {
         json s = minimalState();
         // The outer braces make an array of one object; with one pair fewer, the three pairs
         // would themselves become an object.
         s["models"] = {{{"id", "a b"}, {"label", ""}, {"available", true}}};
         return s;
       },
       false},
      {"playing asset as a number",
       [] {
         json s = minimalState();
         s["assets"] = {{{"id", kID1}, {"label", ""}, {"expiresAt", ""}, {"canPlay", true}}};
         // An asset is listed, so the wrong type is the only thing to refuse.
         s["playingAssetId"] = 1;
         return s;
       },
       false},
      {"playing asset among the assets",
       [] {
         json s = minimalState();
         s["assets"] = {{{"id", kID1}, {"label", ""}, {"expiresAt", ""}, {"canPlay", true}}};
         s["playingAssetId"] = kID1;
         return s;
       },
       true},
      {"playing asset not among the assets",
       [] {
         json s = minimalState();
         // A well-formed id, refused because the asset list is empty.
         s["playingAssetId"] = kID1;
         return s;
       },
       false},
      {"two recoveries with one id",
       [] {
         json s = minimalState();
         // Each row is valid alone; only the comparison of the id set with the row count catches
         // the repeat.
         s["recoveries"] = {recovery(kID1), recovery(kID1)};
         return s;
       },
       false},
      {"two recoveries",
       [] {
         json s = minimalState();
         s["recoveries"] = {recovery(kID1), recovery(kID2)};
         return s;
       },
       true},
      {"recovery without pending chunks",
       [] {
         json s = minimalState();
         json r = recovery(kID1);
         r["pendingChunks"] = 0;
         s["recoveries"] = {r};
         return s;
       },
       false},
      {"candidate with empty text",
       [] {
         json s = minimalState();
         s["candidate"] = {{"id", kID1}, {"text", ""}, {"canApply", false}};
         return s;
       },
       true},
      {"candidate with an upper-case id",
       [] {
         json s = minimalState();
         // The same digits as `kID1` in upper case. Accepting both spellings would let one id pass
         // as two in the recoveries' distinctness check.
         s["candidate"] = {
             {"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"text", ""}, {"canApply", false}};
         return s;
       },
       false},
      {"partialText of 100000 scalars",
       [] {
         json s = minimalState();
         // Together with the next case this pins the limit: 100000 passes and one more fails.
         s["partialText"] = std::string(100000, 'a');
         return s;
       },
       true},
      {"partialText of 100001 scalars",
       [] {
         json s = minimalState();
         s["partialText"] = std::string(100001, 'a');
         return s;
       },
       false},
      {"status with U+0000",
       [] {
         json s = minimalState();
         // The length is given because a string built from the literal alone would stop at the
         // zero and hold just "a".
         s["status"] = std::string("a\0b", 3);
         return s;
       },
       false},
      {"a malformed transcript row",
       [] {
         json s = minimalState();
         json r = row(kID1);
         // The row is otherwise valid, so the negative end time is what fails.
         r["endMs"] = -1;
         s["transcript"] = {r};
         return s;
       },
       false},
      {"a transcript row that is not an object",
       [] {
         json s = minimalState();
         s["transcript"] = {1};
         return s;
       },
       false},
      {"slots of features not built",
       [] {
         json s = minimalState();
         // The key is on the optional list, so the refusal comes from the transcript playback
         // rules and not from the key scan.
         s["transcriptPlayback"] = json::object();
         return s;
       },
       false},
  };
  // The case name is printed on a mismatch, since the line number is the same for every case.
  for (const Case& c : cases) EXPECT_EQ(passes(c.state()), c.accepted) << c.name;
}

// Fills each list to its limit and expects acceptance, then adds one valid row and expects
// refusal, so the two verdicts differ by the count alone.
TEST(AudioPanelState, BoundsRowCounts) {
  struct Count {
    const char* key;
    std::size_t limit;
    std::function<json(std::size_t)> element;
  };
  // Gives a distinct id for each index by writing it as 12 lower-case hex digits: 255 ends in
  // 0000000000ff. The buffer holds 36 characters and the terminating zero.
  auto uuid = [](std::size_t i) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", i);
    return std::string(text);
  };
  std::vector<Count> counts = {
      {"transcript", 5000, [&](std::size_t i) { return row(uuid(i)); }},
      {"recoveries", 100, [&](std::size_t i) { return recovery(uuid(i)); }},
      {"models", 100,
       [](std::size_t) {
         // Model ids may repeat, so one fixed row serves for all 100.
         return json{{"id", "m"}, {"label", ""}, {"available", true}};
       }},
      {"assets", 1000,
       [&](std::size_t i) {
         return json{{"id", uuid(i)}, {"label", ""}, {"expiresAt", ""}, {"canPlay", false}};
       }},
  };
  for (const Count& count : counts) {
    json state = minimalState();
    json rows = json::array();
    for (std::size_t i = 0; i < count.limit; ++i) rows.push_back(count.element(i));
    state[count.key] = rows;
    EXPECT_TRUE(passes(state)) << count.key;
    // The indexes so far ran from 0 to limit - 1, so passing the limit itself yields an unused id.
    state[count.key].push_back(count.element(count.limit));
    EXPECT_FALSE(passes(state)) << count.key;
  }
}

TEST(AudioPanelState, CarriesTheTemplateEditorsSlotsAsItsEngineBuildsThem) {
  ManualExecutor executor;
  TemplateDraftFields fields = TemplateDraftFields::blank(*crypto::UUID::parse(kID2));
  fields.name = "週次定例";
  const TemplateDraftRecord record(TemplateDraftScope("http://127.0.0.1:4317", kID1, kID2),
                                   *crypto::UUID::parse(kID1), fields);
  for (bool disclosed : {false, true}) {
    SCOPED_TRACE(disclosed);
    TemplateEditorCoordinator editor(executor, record, disclosed,
                                     std::make_unique<OfflineTemplateEditorHostForTesting>());
    json state = minimalState();
    state["templateEditor"] = editor.snapshot();
    state["templateOperation"] = nullptr;
    state["templateDraftInventory"] = json::array({{{"clientDraftId", kID1}, {"state", "LOCAL"}}});
    EXPECT_TRUE(passes(state));
    // Hidden fields need a reason the page can show.
    state["templateEditor"]["saveState"] = "UNKNOWN";
    state["templateEditor"]["fields"] = nullptr;
    state["templateEditor"]["fieldErrors"] = json::array();
    state["templateEditor"]["canSelect"] = state["templateEditor"]["canDelete"] = false;
    EXPECT_FALSE(passes(state));
  }
}

}  // namespace
}  // namespace norvale
