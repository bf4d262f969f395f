/*
 * Checks the computed update in two ways: against the numbers written in a shared case file, and
 * by rebuilding the window from the old rows and the update. The rebuilt window must equal the
 * next transcript, so a wrong drop or keep shows even where no expected numbers are given, as in
 * the test of repeated rows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "features/recording/panel/rules/AudioPanelLiveUpdate.h"

namespace norvale {
namespace audiopanelliveupdatetest {

using nlohmann::json;

// Built from the number alone unless a text is given, so two calls with the same number compare
// equal. Row 1 runs from 1000 to 1900 ms.
json row(int n, std::string text = "") {
  return json{{"id", "row-" + std::to_string(n)},
              {"source", "MIC"},
              {"text", text.empty() ? "発言 " + std::to_string(n) : text},
              {"startMs", n * 1000},
              {"endMs", n * 1000 + 900}};
}

json rows(std::vector<int> numbers) {
  json list = json::array();
  for (int n : numbers) list.push_back(row(n));
  return list;
}

// The other fields are constant, so two of these states differ in their transcript alone.
json recording(json transcript) {
  return json{{"epoch", 3},
              {"captureState", "RECORDING"},
              {"status", ""},
              {"elapsedSeconds", 61},
              {"partialText", ""},
              {"transcript", std::move(transcript)},
              {"models", json::array()}};
}

// The window a page rebuilds from `update` on top of `shown`.
json rebuilt(const json& shown, const AudioPanelLiveUpdate& update) {
  json window = json::array();
  for (std::size_t i = update.drop; i < update.drop + update.keep; ++i)
    window.push_back(shown["transcript"][i]);
  for (const json& added : update.rows) window.push_back(added);
  return window;
}

// The recording panel page's test (pages/audio/test) sends the updates of
// these cases to the page and checks that it shows each next state: one
// file, so that the page is tested with what the host sends.
json sharedCases() {
  // The macro must be a string literal, since it is joined to the file name at compile time. A
  // file that cannot be opened leaves the text empty, and parse() then throws and fails the test.
  std::ifstream file(NORVALE_AUDIO_PAGE_TESTS "/live-update-cases.json");
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

TEST(AudioPanelLiveUpdateTest, SendsOnlyTheLivePartsAndTheRowsThatChanged) {
  const json cases = sharedCases();
  const json& shown = cases.at("shown");
  // Without a lower bound, an empty list of changes would pass with nothing checked.
  ASSERT_GE(cases.at("changes").size(), 10u) << NORVALE_AUDIO_PAGE_TESTS;
  for (const json& c : cases.at("changes")) {
    const std::string name = c.at("name");
    const json& next = c.at("next");
    auto update = AudioPanelLiveUpdate::between(shown, next);
    ASSERT_EQ(update.has_value(), c.at("live").get<bool>()) << name;
    // A case that is not live ends here: the refusal was its whole expectation, and there is no
    // update to read.
    if (!update) continue;
    const bool transcriptChanged = c.at("transcriptChanged");
    EXPECT_EQ(update->transcriptChanged, transcriptChanged) << name;
    EXPECT_EQ(update->liveTextOnly(), !transcriptChanged) << name;
    EXPECT_EQ(update->drop, c.at("drop").get<std::size_t>()) << name;
    EXPECT_EQ(update->keep, c.at("keep").get<std::size_t>()) << name;
    EXPECT_EQ(update->rows, c.at("rows")) << name;
    EXPECT_EQ(rebuilt(shown, *update), next["transcript"]) << name;
  }
}

TEST(AudioPanelLiveUpdateTest, RepeatedRowsAreKeptInTheirOrder) {
  // Rows alike (the same words said twice) are matched by position, not
  // merged.
  const json shown = recording(json::array({row(1), row(1), row(2)}));
  // Against rows 1, 1, 2 the first window gives drop 0, keep 1 and appends 2, 5. The second gives
  // drop 0, keep 2 and appends 1. The third starts at the old last row: drop 2, keep 1, then 1, 1
  // appended.
  for (const json& window :
       {json::array({row(1), row(2), row(5)}), json::array({row(1), row(1), row(1)}),
        json::array({row(2), row(1), row(1)})}) {
    json next = shown;
    next["transcript"] = window;
    auto update = AudioPanelLiveUpdate::between(shown, next);
    ASSERT_TRUE(update) << window.dump();
    EXPECT_EQ(rebuilt(shown, *update), window) << window.dump();
  }
}

TEST(AudioPanelLiveUpdateTest, NeedsTwoStateObjects) {
  // One wrong side is enough: here the shown state is an array, below the next one is null.
  EXPECT_FALSE(AudioPanelLiveUpdate::between(json::array(), recording(json::array())));
  EXPECT_FALSE(AudioPanelLiveUpdate::between(recording(json::array()), json(nullptr)));
}

}  // namespace audiopanelliveupdatetest
}  // namespace norvale
