/*
 * Covers two rule sets of the panel: which rights AudioPanelAccess reads from a note's JSON and
 * which losses matter, and which text errorStatusText gives for an error. The tests use plain
 * values and tables of cases, with no network or page.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/recording/panel/rules/AudioPanelAccess.h"
#include "features/recording/panel/rules/ErrorStatus.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using nlohmann::json;

// A right counts only as a JSON true; 1, the string "true" and null all leave it off.
TEST(AudioPanelAccess, RightsAreGenuineTrueOnly) {
  EXPECT_EQ(AudioPanelAccess(json::object()), AudioPanelAccess());
  // can_manage sits at the top level, beside effective_access and not inside it.
  AudioPanelAccess manageOnly(json{{"can_manage", true}});
  EXPECT_TRUE(manageOnly.manage);
  EXPECT_FALSE(manageOnly.edit);
  const AudioPanelAccess mixed(json{{"effective_access",
                                     {{"transcript_read", 1},
                                      {"audio_play", true},
                                      {"raw_read", "true"},
                                      {"edit_note", true},
                                      {"edit_transcript", nullptr},
                                      {"can_manage", true}}}});
  EXPECT_FALSE(mixed.transcript);
  EXPECT_TRUE(mixed.playback);
  EXPECT_FALSE(mixed.raw);
  EXPECT_TRUE(mixed.edit);
  EXPECT_FALSE(mixed.editTranscript);
  // The can_manage inside effective_access is ignored, so manage stays false although it is true
  // there.
  EXPECT_FALSE(mixed.manage);
  // An effective_access of the wrong type gives no rights and does not throw.
  EXPECT_EQ(AudioPanelAccess(json{{"effective_access", json::array()}}), AudioPanelAccess());
}

// The receiver is the new access and the argument the old one; swapping them turns a loss into a
// gain.
TEST(AudioPanelAccess, LossRules) {
  AudioPanelAccess all;
  all.transcript = all.playback = all.raw = all.edit = all.editTranscript = all.manage = true;
  struct Case {
    // A pointer to member lets one loop clear a different right for each case.
    bool AudioPanelAccess::*right;
    bool removesGrant;
    bool losesRecording;
  };
  // Losing transcript or playback ends recording rights without removing a grant, and losing
  // editTranscript does neither.
  const Case cases[] = {
      {&AudioPanelAccess::transcript, false, true},
      {&AudioPanelAccess::playback, false, true},
      {&AudioPanelAccess::raw, true, true},
      {&AudioPanelAccess::edit, true, true},
      {&AudioPanelAccess::editTranscript, false, false},
      {&AudioPanelAccess::manage, true, true},
  };
  for (const Case& c : cases) {
    AudioPanelAccess fewer = all;
    fewer.*c.right = false;
    EXPECT_EQ(fewer.removesCaptureOrDocumentGrant(all), c.removesGrant);
    EXPECT_EQ(fewer.losesRecordingRights(all), c.losesRecording);
    // Gaining rights never counts.
    EXPECT_FALSE(all.removesCaptureOrDocumentGrant(fewer));
    EXPECT_FALSE(all.losesRecordingRights(fewer));
  }
}

// The suffix grows with what the failure carries: status alone, then code, then request id. Status
// 0 and errors that are not an HTTPFailure, null included, get the generic sentence with no
// suffix.
TEST(ErrorStatus, TextsCarryTheSuffixOnce) {
  const std::string request = "00000000-0000-4000-8000-000000000042";
  struct Case {
    std::exception_ptr error;
    std::string text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(HTTPFailure(404, "NOT_FOUND", request)),
       "このノートにアクセスできません（確認コード: NOT_FOUND / HTTP 404 / request_id: " + request +
           "）"},
      {std::make_exception_ptr(HTTPFailure(410)), "このノートにアクセスできません（HTTP 410）"},
      {std::make_exception_ptr(HTTPFailure(409, "EDIT_CONFLICT")),
       "変更が競合しました。最新の状態を確認してください（確認コード: EDIT_CONFLICT / HTTP 409）"},
      {std::make_exception_ptr(HTTPFailure(503, "DATABASE_UNAVAILABLE")),
       "データベースが一時的に応答していません。接続を確認してもう一度お試しください。（確認コード"
       ": DATABASE_UNAVAILABLE / HTTP 503）"},
      {std::make_exception_ptr(HTTPFailure(503)),
       "サーバーが処理を完了できませんでした。接続を確認してもう一度お試しください。（HTTP 503）"},
      {std::make_exception_ptr(HTTPFailure(0)),
       "操作を完了できませんでした。接続を確認してもう一度お試しください。"},
      {std::make_exception_ptr(std::runtime_error("x")),
       "操作を完了できませんでした。接続を確認してもう一度お試しください。"},
      {nullptr, "操作を完了できませんでした。接続を確認してもう一度お試しください。"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorStatusText(c.error), c.text);
}

}  // namespace
}  // namespace norvale
