#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/recording/panel/rules/AudioPanelLiveUpdate.h"

namespace norvale {
namespace audiopanelliveupdatetest {

using nlohmann::json;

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

struct Case {
  const char* name;
  std::function<void(json&)> change;
  // Whether the change can go as a live update, and then what it carries.
  bool live;
  bool transcriptChanged = false;
  std::size_t drop = 0;
  std::size_t keep = 0;
  json appended = json::array();
};

TEST(AudioPanelLiveUpdateTest, SendsOnlyTheLivePartsAndTheRowsThatChanged) {
  const std::vector<Case> cases = {
      {"nothing", [](json&) {}, true, false, 0, 3},
      {"the clock", [](json& s) { s["elapsedSeconds"] = 62; }, true, false, 0, 3},
      {"the partial line", [](json& s) { s["partialText"] = "話して"; }, true, false, 0, 3},
      {"a row arrives", [](json& s) { s["transcript"].push_back(row(4)); }, true, true, 0, 3,
       rows({4})},
      {"the oldest row leaves as one arrives",
       [](json& s) {
         s["transcript"].erase(s["transcript"].begin());
         s["transcript"].push_back(row(4));
       },
       true, true, 1, 2, rows({4})},
      {"the last row is corrected", [](json& s) { s["transcript"][2] = row(3, "直した発言"); },
       true, true, 0, 2, json::array({row(3, "直した発言")})},
      {"a middle row is corrected", [](json& s) { s["transcript"][1] = row(2, "直した"); }, true,
       true, 0, 1, json::array({row(2, "直した"), row(3)})},
      {"a new window shares no row",
       [](json& s) {
         s["transcript"] = rows({7, 8});
       },
       true, true, 3, 0, rows({7, 8})},
      {"the window empties", [](json& s) { s["transcript"] = json::array(); }, true, true, 3, 0},
      {"the capture state", [](json& s) { s["captureState"] = "PAUSED"; }, false},
      {"the status with the clock",
       [](json& s) {
         s["status"] = "再接続しています";
         s["elapsedSeconds"] = 62;
       },
       false},
      {"a key goes", [](json& s) { s.erase("models"); }, false},
      {"a key comes", [](json& s) { s["candidate"] = nullptr; }, false},
      {"a key is swapped for another",
       [](json& s) {
         s.erase("models");
         s["assets"] = json::array();
       },
       false},
      {"the transcript is not a list", [](json& s) { s["transcript"] = "rows"; }, false},
  };
  const json shown = recording(rows({1, 2, 3}));
  for (const Case& c : cases) {
    json next = shown;
    c.change(next);
    auto update = AudioPanelLiveUpdate::between(shown, next);
    ASSERT_EQ(update.has_value(), c.live) << c.name;
    if (!update) continue;
    EXPECT_EQ(update->transcriptChanged, c.transcriptChanged) << c.name;
    EXPECT_EQ(update->liveTextOnly(), !c.transcriptChanged) << c.name;
    EXPECT_EQ(update->drop, c.drop) << c.name;
    EXPECT_EQ(update->keep, c.keep) << c.name;
    EXPECT_EQ(update->rows, c.appended) << c.name;
    EXPECT_EQ(rebuilt(shown, *update), next["transcript"]) << c.name;
  }
}

TEST(AudioPanelLiveUpdateTest, RepeatedRowsAreKeptInTheirOrder) {
  // Rows alike (the same words said twice) are matched by position, not
  // merged.
  const json shown = recording(json::array({row(1), row(1), row(2)}));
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
  EXPECT_FALSE(AudioPanelLiveUpdate::between(json::array(), recording(json::array())));
  EXPECT_FALSE(AudioPanelLiveUpdate::between(recording(json::array()), json(nullptr)));
}

}  // namespace audiopanelliveupdatetest
}  // namespace norvale
