/*
 * Checks how a status takes on and loses failure details. failedWith puts a status into an
 * ordinary applying state and then fails it, so each test sees what fail makes of a status already
 * in use. A table runs the kinds of exception through that path with the expected phase, code,
 * HTTP status and sentence, and two smaller tests cover clearing by set and the request id of a
 * refusal.
 */
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/notes/rewrite/NoteRewriteDomainFailure.h"
#include "features/notes/rewrite/coordinator/NoteRewriteStatus.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

const std::string kRequest = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80";
// The table's mark for a failure that carries no error code at all.
const std::string kNoCode = "-";

// Most rows expect another phase, stage or message than the applying state set here, so a field
// that fail forgot to write would show up.
NoteRewriteStatus failedWith(std::exception_ptr error, const char* stage, bool unknown) {
  NoteRewriteStatus status;
  status.set(NoteRewritePhase::applying, "書き換えを反映しています。", "APPLY");
  status.fail(std::move(error), stage, unknown);
  return status;
}

TEST(NoteRewriteStatus, SetClearsTheFailureDetails) {
  NoteRewriteStatus status = failedWith(
      std::make_exception_ptr(HTTPFailure(409, "VERSION_CONFLICT", kRequest)), "APPLY", false);
  // All three details must be present first; without this the final check would pass on a status
  // that never had them.
  ASSERT_TRUE(status.errorCode && status.httpStatus && status.requestID);
  status.set(NoteRewritePhase::preparing, "準備しています。", "TARGET");
  EXPECT_EQ(status.phase, NoteRewritePhase::preparing);
  EXPECT_EQ(status.stage, "TARGET");
  EXPECT_FALSE(status.errorCode || status.httpStatus || status.requestID);
}

// Code has three forms: a name must match exactly, kNoCode demands that no code is set, and an
// empty string accepts whichever code was chosen. The last suits rows where the sentence matters
// and the code comes from the connection layer.
TEST(NoteRewriteStatus, FailTable) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    const char* stage;
    bool unknown;
    NoteRewritePhase phase;
    std::string code;
    std::optional<std::int64_t> httpStatus;
    std::optional<std::string> message;  // none: only checked to be non-empty
  };
  // The rows follow the branches of fail. A domain failure gets the specific sentence for its code
  // and stage if there is one, else its own, as REWRITE_BUSY does. A 503 with unknown outcome
  // reads differently for INTENT and APPLY. The invalid reply, made with status 0, must show no
  // HTTP status at all. In the last row the editor's sentence wins although the outcome is
  // unknown.
  const std::vector<Case> cases = {
      {"own failure with a specific sentence",
       std::make_exception_ptr(NoteRewriteDomainFailure("REWRITE_TARGET_CHANGED", "元の文")),
       "TARGET", false, NoteRewritePhase::failed, "REWRITE_TARGET_CHANGED", std::nullopt,
       "書き換え対象を確認できませんでした。現在の本文を確認してから、もう一度書き換えを依頼してく"
       "ださい。"},
      {"own failure keeps its sentence",
       std::make_exception_ptr(NoteRewriteDomainFailure("REWRITE_BUSY", "混み合っています。")),
       "GENERATION", false, NoteRewritePhase::failed, "REWRITE_BUSY", std::nullopt,
       "混み合っています。"},
      {"own failure, outcome unknown",
       std::make_exception_ptr(NoteRewriteDomainFailure("REWRITE_OUTCOME_UNKNOWN", "不明です。")),
       "APPLY", true, NoteRewritePhase::unknown, "REWRITE_OUTCOME_UNKNOWN", std::nullopt,
       "不明です。"},
      {"refusal with a shown code and its specific sentence",
       std::make_exception_ptr(HTTPFailure(409, "VERSION_CONFLICT", kRequest)), "APPLY", false,
       NoteRewritePhase::failed, "VERSION_CONFLICT", 409,
       "書き換え対象の版が変わりました。候補を反映せず、現在の本文を確認してから新しく依頼してくだ"
       "さい。"},
      {"refusal with a safe code outside the shown set",
       std::make_exception_ptr(HTTPFailure(409, "MEETING_VERSION_CONFLICT")), "APPLY", false,
       NoteRewritePhase::failed, "CONNECTION_FAILED", 409, std::nullopt},
      {"invalid reply", std::make_exception_ptr(HTTPFailure(0)), "GENERATION", false,
       NoteRewritePhase::failed, "CONNECTION_RESPONSE_INVALID", std::nullopt, std::nullopt},
      {"unknown outcome of a stop", std::make_exception_ptr(HTTPFailure(503)), "INTENT", true,
       NoteRewritePhase::unknown, "", 503,
       "停止または候補の破棄の結果を確認できません。本文の書き換え結果を示すものではありません。"
       "元の停止依頼を保持しています。「結果を確認」で同じ依頼を確認してください。"},
      {"unknown outcome of an apply", std::make_exception_ptr(HTTPFailure(503)), "APPLY", true,
       NoteRewritePhase::unknown, "", 503,
       "書き換えの処理結果を確認できません。元の依頼を保持しています。「結果を確認」で同じ処理を確"
       "認してください。"},
      {"editor composing",
       std::make_exception_ptr(SummaryInputFailure(SummaryInputFailure::Kind::composing)), "TARGET",
       false, NoteRewritePhase::failed, kNoCode, std::nullopt,
       "文字の変換を確定してから、もう一度メモを整えてください。（EDITOR.COMPOSING）"},
      {"editor blocked by a save",
       std::make_exception_ptr(SummaryInputFailure(SummaryInputFailure::Kind::blocked)), "TARGET",
       false, NoteRewritePhase::failed, kNoCode, std::nullopt,
       "本文の保存を確認できません。原稿を保持しています。保存状態を確認してください。"
       "（EDITOR.SAVE_BLOCKED）"},
      {"editor timed out",
       std::make_exception_ptr(SummaryInputFailure(SummaryInputFailure::Kind::timedOut)), "APPLY",
       true, NoteRewritePhase::unknown, kNoCode, std::nullopt,
       "本文の保存確認が時間内に終わりませんでした。原稿を保持しています。保存後にもう一度選んでく"
       "ださい。（EDITOR.SAVE_TIMEOUT）"},
  };
  for (const Case& c : cases) {
    // The table is const, so failedWith gets a copy of the exception pointer; the exception itself
    // is shared.
    const NoteRewriteStatus status = failedWith(c.error, c.stage, c.unknown);
    EXPECT_EQ(status.phase, c.phase) << c.name;
    // Compares the text of the stage; an unset stage would count as different.
    EXPECT_EQ(status.stage, c.stage) << c.name;
    if (c.code == kNoCode) {
      EXPECT_EQ(status.errorCode, std::nullopt) << c.name;
    } else {
      // ASSERT rather than EXPECT, because the next check dereferences the code.
      ASSERT_TRUE(status.errorCode) << c.name;
      // A code the table leaves empty must merely be one the chat may show.
      if (!c.code.empty()) EXPECT_EQ(*status.errorCode, c.code) << c.name;
    }
    // Checked for each row, so a domain failure or editor refusal that picked up an HTTP status
    // would fail.
    EXPECT_EQ(status.httpStatus, c.httpStatus) << c.name;
    if (c.message)
      EXPECT_EQ(status.message, *c.message) << c.name;
    else
      EXPECT_FALSE(status.message.empty()) << c.name;
  }
}

// The code here belongs to the shown set, so it passes through unchanged instead of becoming
// CONNECTION_FAILED, and the id and status given to HTTPFailure must arrive with it.
TEST(NoteRewriteStatus, RefusalKeepsItsRequestID) {
  const NoteRewriteStatus status =
      failedWith(std::make_exception_ptr(HTTPFailure(503, "DATABASE_UNAVAILABLE", kRequest)),
                 "GENERATION", false);
  EXPECT_EQ(status.errorCode, "DATABASE_UNAVAILABLE");
  EXPECT_EQ(status.requestID, kRequest);
  EXPECT_EQ(status.httpStatus, 503);
}

}  // namespace
}  // namespace norvale
