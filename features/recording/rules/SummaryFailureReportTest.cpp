/*
 * Checks the decision for failed summary work and the exact Japanese texts that go with it. One
 * table runs through the decision with a named row for each case, above all where two rules could
 * apply and their order settles the result. The second test covers which service codes may appear
 * in a message and what stands in for the others. Texts are written out in full instead of being
 * built by the code under test, apart from one comparison at the end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/recording/rules/SummaryFailureReport.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using nlohmann::json;
using Action = SummaryFailureReport::Action;

const char kRequest[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Without a code or request id the failure carries only its status, which leads to the texts
// chosen by status alone.
std::exception_ptr http(std::int64_t status, std::optional<std::string> code = std::nullopt,
                        std::optional<std::string> request = std::nullopt) {
  return std::make_exception_ptr(HTTPFailure(status, std::move(code), std::move(request)));
}

std::exception_ptr capture(AudioCaptureFailure::Kind kind) {
  return std::make_exception_ptr(AudioCaptureFailure(kind));
}

TEST(SummaryFailureReport, DecidesWhatThePanelShows) {
  // The two flags default to the usual situation, no apply pending and a coordinator that may act,
  // so that only the rows about them need to set them.
  struct Case {
    const char* name;
    std::exception_ptr error;
    Action action;
    std::string status;
    bool applyPending = false;
    bool canAct = true;
  };
  // Rows that differ in one point show the order of the rules: TEMPLATE_UNAVAILABLE is shown with
  // 404 but sunk with 401, and SUMMARY_INPUT_EMPTY is shown with 422 but sunk with 404.
  // SOURCE_INVALIDATED has its own sentence with 409, yet is passed over while an apply is
  // pending.
  const std::vector<Case> cases = {
      {"input empty with a request id", http(422, "SUMMARY_INPUT_EMPTY", kRequest), Action::show,
       std::string("要約に使える内容がありません。保存済みのメモや文字起こしを確認してください。"
                   "（確認コード: SUMMARY_INPUT_EMPTY）（HTTP 422、問い合わせID: ") +
           kRequest + "）"},
      {"input empty without a request id", http(422, "SUMMARY_INPUT_EMPTY"), Action::show,
       "要約に使える内容がありません。保存済みのメモや文字起こしを確認してください。"
       "（確認コード: SUMMARY_INPUT_EMPTY）（HTTP 422）"},
      {"404 with a template code", http(404, "TEMPLATE_UNAVAILABLE"), Action::show,
       "選択したテンプレートを利用できません。一覧を更新して選び直し、明示的に要約を生成してくださ"
       "い。"
       "（確認コード: TEMPLATE_UNAVAILABLE）（HTTP 404）"},
      {"404 NOT_FOUND", http(404, "NOT_FOUND"), Action::sink, ""},
      {"404 with a summary code that is not a template code", http(404, "SUMMARY_INPUT_EMPTY"),
       Action::sink, ""},
      {"401 with a template code", http(401, "TEMPLATE_UNAVAILABLE"), Action::sink, ""},
      {"403", http(403), Action::sink, ""},
      {"409 SOURCE_INVALIDATED", http(409, "SOURCE_INVALIDATED"), Action::show,
       "要約に使う元データを利用できません。最新のノートと文字起こしを確認して、明示的に要約を生成"
       "してく"
       "ださい。（確認コード: SOURCE_INVALIDATED）（HTTP 409）"},
      {"409 without a code", http(409), Action::show,
       "要約候補の元データが変更されました。最新の内容を確認してください。"
       "（確認コード: summary.HTTP409）（HTTP 409）"},
      {"410 without a code", http(410), Action::show,
       "要約候補の有効期限が切れました。必要に応じて生成し直してください。"
       "（確認コード: summary.HTTP410）（HTTP 410）"},
      {"409 with a safe code that has no message", http(409, "NOT_FOUND"), Action::show,
       "要約候補の元データが変更されました。最新の内容を確認してください。"
       "（確認コード: summary.HTTP409.NOT_FOUND）（HTTP 409）"},
      {"invalid state", capture(AudioCaptureFailure::Kind::invalidState), Action::show,
       "要約を表示・生成できませんでした。モデル設定と入力を確認してください。"
       "（確認コード: summary.invalidState）"},
      {"stale while the coordinator may act", capture(AudioCaptureFailure::Kind::staleEpoch),
       Action::ignore, ""},
      {"stale once it may no longer act", capture(AudioCaptureFailure::Kind::staleEpoch),
       Action::invalidate, "", false, false},
      {"any failure while an apply is pending", http(409, "SOURCE_INVALIDATED"),
       Action::unconfirmed, "反映結果はまだ確認できません。同じ候補の結果確認を続けてください。",
       true},
      {"something unexpected", std::make_exception_ptr(std::runtime_error("x")), Action::show,
       "要約を表示・生成できませんでした。モデル設定と入力を確認してください。"
       "（確認コード: summary.unexpected）"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to any failure below, since all rows share the same two checks.
    SCOPED_TRACE(c.name);
    auto report = SummaryFailureReport::decide(c.error, c.applyPending, c.canAct);
    EXPECT_EQ(report.action, c.action);
    EXPECT_EQ(report.status, c.status);
  }
}

TEST(SummaryFailureReport, ShowsOnlyCodesThatPassTheCheck) {
  EXPECT_EQ(SummaryFailureReport::causeMessage("SUMMARY_INPUT_TOO_LARGE"),
            "要約の入力が上限を超えています。保存済みの内容を確認して入力を調整してください。"
            "（確認コード: SUMMARY_INPUT_TOO_LARGE）");
  // NOT_FOUND may be shown, as the resource message further down proves, but has no sentence. The
  // lower-case spelling of a listed code finds none either.
  EXPECT_FALSE(SummaryFailureReport::causeMessage("NOT_FOUND"));
  EXPECT_FALSE(SummaryFailureReport::causeMessage("summary_input_empty"));

  const std::string fallback =
      "要約の結果を確認できません。保存済みの内容を確認してください。（確認コード: "
      "SUMMARY_JOB_FAILED）";
  // Values that must not reach the text: wrong case, a space, a leading digit or underscore, 97
  // characters, and JSON that is not a string. Each gives the same message as an absent value.
  const std::vector<json> hidden = {"lower_case",         "WITH SPACE", "1ABC",  "_ABC",
                                    std::string(97, 'A'), 42,           nullptr, ""};
  for (const auto& value : hidden) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(SummaryFailureReport::resourceMessage(&value, "SUMMARY_JOB_FAILED"), fallback);
  }
  // A null pointer stands for a missing field, unlike the JSON null in the list above; both end at
  // the fallback.
  EXPECT_EQ(SummaryFailureReport::resourceMessage(nullptr, "SUMMARY_JOB_FAILED"), fallback);
  // 96 characters is the longest code shown; the list above has the same letter 97 times and is
  // refused.
  const json longest = std::string(96, 'A');
  EXPECT_EQ(SummaryFailureReport::resourceMessage(&longest, "SUMMARY_JOB_FAILED"),
            "要約の結果を確認できません。保存済みの内容を確認してください。（確認コード: " +
                std::string(96, 'A') + "）");
  // The code itself is shown and the fallback "X" is not, although NOT_FOUND has no sentence.
  const json known = "NOT_FOUND";
  EXPECT_EQ(
      SummaryFailureReport::resourceMessage(&known, "X"),
      "要約の結果を確認できません。保存済みの内容を確認してください。（確認コード: NOT_FOUND）");
  // A code with a sentence gives the same text by both ways. causeMessage returns an optional, so
  // an empty result would fail the comparison too.
  const json tooLarge = "SUMMARY_INPUT_TOO_LARGE";
  EXPECT_EQ(SummaryFailureReport::resourceMessage(&tooLarge, "X"),
            SummaryFailureReport::causeMessage("SUMMARY_INPUT_TOO_LARGE"));
}

}  // namespace
}  // namespace norvale
