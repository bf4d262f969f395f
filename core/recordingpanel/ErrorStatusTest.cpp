/*
 * Fixes the exact status line for each kind of failure: HTTP refusals with their suffix, and
 * everything else with one generic text. Full strings are compared, so a doubled suffix or changed
 * punctuation fails.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/http/HTTPFailure.h"
#include "core/recordingpanel/ErrorStatus.h"

namespace norvale {
namespace {

constexpr char kRequest[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(ErrorStatus, TextByRefusalWithTheSuffixOnce) {
  struct Case {
    HTTPFailure failure;
    std::string text;
  };
  const std::string generic = "操作を完了できませんでした。接続を確認してもう一度お試しください。";
  // The suffix holds whatever the failure carries: code and status, status alone, or status and
  // request id. Status 0 gets none. 401, 404 and 410 share the lead text of 403; 503 has its own
  // text, and another one with DATABASE_UNAVAILABLE, while 500 keeps the generic text but still
  // gains the suffix.
  const std::vector<Case> cases = {
      {HTTPFailure(403, "EDIT_FORBIDDEN"),
       "このノートにアクセスできません（確認コード: EDIT_FORBIDDEN / HTTP 403）"},
      {HTTPFailure(404), "このノートにアクセスできません（HTTP 404）"},
      {HTTPFailure(410, std::nullopt, kRequest),
       std::string("このノートにアクセスできません（HTTP 410 / request_id: ") + kRequest + "）"},
      {HTTPFailure(401), "このノートにアクセスできません（HTTP 401）"},
      {HTTPFailure(409, "EDIT_CONFLICT"),
       "変更が競合しました。最新の状態を確認してください（確認コード: EDIT_CONFLICT / HTTP 409）"},
      {HTTPFailure(503, "DATABASE_UNAVAILABLE"),
       "データベースが一時的に応答していません。接続を確認してもう一度お試しください。"
       "（確認コード: DATABASE_UNAVAILABLE / HTTP 503）"},
      {HTTPFailure(503),
       "サーバーが処理を完了できませんでした。接続を確認してもう一度お試しください。（HTTP 503）"},
      {HTTPFailure(500), generic + "（HTTP 500）"},
      {HTTPFailure(0), generic},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorStatusText(std::make_exception_ptr(c.failure)), c.text) << c.failure.status();
  }
}

TEST(ErrorStatus, OtherErrorsAndNothingGetTheGenericText) {
  const std::string generic = "操作を完了できませんでした。接続を確認してもう一度お試しください。";
  EXPECT_EQ(errorStatusText(std::make_exception_ptr(std::runtime_error("x"))), generic);
  // A thrown int does not derive from std::exception, so a handler for that base alone would miss
  // it.
  EXPECT_EQ(errorStatusText(std::make_exception_ptr(42)), generic);
  // A null pointer must be caught before any rethrow, which would be undefined.
  EXPECT_EQ(errorStatusText(nullptr), generic);
}

}  // namespace
}  // namespace norvale
