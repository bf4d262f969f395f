/*
 * Runs the request check over a table of payloads, each starting from an accepted one and changed
 * in at most one member. The builder makes the payload for the case's action, the case alters it
 * in place, and the answer is compared with the expected one. A refused case therefore stands for
 * the single rule it breaks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/session/images/NativeNoteImageWire.h"

namespace norvale {
namespace {

using nlohmann::json;

// Exactly 64 lower-case digits, so it passes token(); the table's 'C' and 63-digit variants each
// miss one of the two conditions.
const std::string kToken(64, 'c');

// The token follows the action, so the unaltered result is accepted for all four actions. The
// std::string wrapper makes == compare characters and not pointers.
json request(const char* action) {
  return {{"action", action},
          {"block_id", "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80"},
          {"note_revision", 3},
          {"local_revision", 0},
          {"expected_preview_token",
           std::string(action) == "RELEASE_PREVIEW" ? json(kToken) : json(nullptr)}};
}

TEST(NativeNoteImageWire, RequestTable) {
  struct Case {
    const char* name;
    const char* action;
    std::function<void(json&)> apply;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"preview", "PREVIEW", [](json&) {}, true},
      {"copy", "COPY", [](json&) {}, true},
      {"download", "DOWNLOAD", [](json&) {}, true},
      {"release preview", "RELEASE_PREVIEW", [](json&) {}, true},
      {"upper-case block id (any case is a UUID here)", "COPY",
       [](json& p) { p["block_id"] = "0B5C2F1E-9D3A-4C8B-A1E2-3F4D5C6B7A80"; }, true},
      {"preview with a token", "PREVIEW", [](json& p) { p["expected_preview_token"] = kToken; },
       false},
      {"release without a token", "RELEASE_PREVIEW",
       [](json& p) { p["expected_preview_token"] = nullptr; }, false},
      {"release with an upper-case token", "RELEASE_PREVIEW",
       [](json& p) { p["expected_preview_token"] = std::string(64, 'C'); }, false},
      {"release with a short token", "RELEASE_PREVIEW",
       [](json& p) { p["expected_preview_token"] = std::string(63, 'c'); }, false},
      {"token key missing", "PREVIEW", [](json& p) { p.erase("expected_preview_token"); }, false},
      {"extra key", "PREVIEW", [](json& p) { p["extra"] = 1; }, false},
      {"unknown action", "PREVIEW", [](json& p) { p["action"] = "DELETE"; }, false},
      {"action not a string", "PREVIEW", [](json& p) { p["action"] = 1; }, false},
      {"block id not a UUID", "PREVIEW", [](json& p) { p["block_id"] = "block"; }, false},
      {"negative revision", "PREVIEW", [](json& p) { p["note_revision"] = -1; }, false},
      {"boolean local revision", "PREVIEW", [](json& p) { p["local_revision"] = false; }, false},
      {"fractional revision", "PREVIEW", [](json& p) { p["note_revision"] = 1.5; }, false},
  };
  // The payload is built anew in each round, so one case's change cannot reach the next.
  for (const Case& c : cases) {
    json payload = request(c.action);
    c.apply(payload);
    EXPECT_EQ(NativeNoteImageWire::request(payload), c.accepted) << c.name;
  }
  // The builder yields only objects, so the non-object payload is tried apart; it must give false
  // and not throw.
  EXPECT_FALSE(NativeNoteImageWire::request(json::array()));
}

}  // namespace
}  // namespace norvale
