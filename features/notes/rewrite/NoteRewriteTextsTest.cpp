/*
 * Checks the failure sentences against two tables of inputs and full expected texts. The expected
 * sentences are written out here instead of being taken from the code under test, so a changed
 * character on either side fails a row. The refusal table also runs through HTTPFailure's own
 * suffix, which makes it sensitive to that class's format too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/notes/rewrite/NoteRewriteTexts.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

// These literals are split at other places than in the implementation. Adjacent literals join into
// one string, so only the joined text matters.
const std::string kTargetApply =
    "書き換え候補を現在の本文に反映できませんでした。現在の本文を確認してから、もう一度書き換えを依"
    "頼してください。";
const std::string kTargetHistory =
    "現在の本文を確認できなかったため、元に戻す・やり直す操作を反映できませんでした。";
// Expected at two stages, PUBLISH and TARGET, to show that stages without their own sentence share
// this one.
const std::string kTargetOther =
    "書き換え対象を確認できませんでした。現在の本文を確認してから、もう一度書き換えを依頼してくださ"
    "い。";
const std::string kOutputGeneration =
    "変更箇所を特定できませんでした。変更したい箇所を選択して、もう一度依頼してください。";
const std::string kVersionIntent =
    "停止を確認する前に依頼の状態が変わりました。本文と元の依頼を保持しています。現在の依頼の状態を"
    "確認してください。";
const std::string kVersionOther =
    "書き換え対象の版が変わりました。候補を反映せず、現在の本文を確認してから新しく依頼してください"
    "。";
const std::string kModelIntent =
    "指定したAIモデルと応答のモデル情報が一致しませんでした。元の依頼を保持しています。停止の状態を"
    "確認してください。";
const std::string kModelOther =
    "指定したAIモデルと応答のモデル情報が一致しませんでした。候補は反映せず、現在のノートで新しく依"
    "頼してください。";

TEST(NoteRewriteTexts, SpecificMessageTable) {
  struct Case {
    const char* code;
    const char* stage;
    // None means that no sentence replaces the failure's own message.
    std::optional<std::string> sentence;
  };
  // Each listed code is tried at a stage with its own sentence and at one without. The lower-case
  // row keeps the comparison exact, and REWRITE_BUSY shows that an unlisted code gives none.
  const std::vector<Case> cases = {
      {"REWRITE_TARGET_CHANGED", "APPLY", kTargetApply},
      {"REWRITE_TARGET_CHANGED", "HISTORY", kTargetHistory},
      {"REWRITE_TARGET_CHANGED", "PUBLISH", kTargetOther},
      {"REWRITE_TARGET_CHANGED", "TARGET", kTargetOther},
      {"REWRITE_OUTPUT_INVALID", "GENERATION", kOutputGeneration},
      {"REWRITE_OUTPUT_INVALID", "APPLY", std::nullopt},
      {"VERSION_CONFLICT", "INTENT", kVersionIntent},
      {"VERSION_CONFLICT", "HISTORY", kVersionOther},
      {"CHAT_MODEL_MISMATCH", "INTENT", kModelIntent},
      {"CHAT_MODEL_MISMATCH", "GENERATION", kModelOther},
      {"rewrite_target_changed", "APPLY", std::nullopt},
      {"REWRITE_BUSY", "INTENT", std::nullopt},
      {"", "", std::nullopt},
  };
  // EXPECT_EQ lets the loop go on after a failure, so the code and stage are printed to tell the
  // rows apart.
  for (const Case& c : cases)
    EXPECT_EQ(NoteRewriteTexts::specificMessage(c.code, c.stage), c.sentence)
        << c.code << " at " << c.stage;
}

TEST(NoteRewriteTexts, CancelRejectionCauseTable) {
  // Passed in the version conflict row alone; the other rows prove that the request_id part is
  // left out when there is none.
  const std::string request = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80";
  struct Case {
    const char* name;
    HTTPFailure refusal;
    std::string sentence;
  };
  // The code alone picks the cause, and the status shows only in the suffix: SESSION_REVOKED with
  // 500 still gives the login sentence. Statuses 0 and 600 are outside the shown range, so with no
  // code either the brackets vanish altogether.
  const std::vector<Case> cases = {
      {"nothing to show", HTTPFailure(0), "停止の依頼はサーバーに拒否されました。停止の応答。"},
      {"status outside 100...599 and no code", HTTPFailure(600),
       "停止の依頼はサーバーに拒否されました。停止の応答。"},
      {"version conflict", HTTPFailure(409, "VERSION_CONFLICT", request),
       "停止する依頼の状態が変わったため、停止を受け付けられませんでした。停止の応答（確認コード: "
       "VERSION_CONFLICT / HTTP 409 / request_id: " +
           request + "）。"},
      {"intent expired", HTTPFailure(410, "REWRITE_INTENT_EXPIRED"),
       "依頼の有効時間が過ぎたため、停止を受け付けられませんでした。停止の応答（確認コード: "
       "REWRITE_INTENT_EXPIRED / HTTP 410）。"},
      {"edit forbidden", HTTPFailure(403, "EDIT_FORBIDDEN"),
       "編集権限を確認できず、停止を受け付けられませんでした。停止の応答（確認コード: "
       "EDIT_FORBIDDEN / HTTP 403）。"},
      {"unauthenticated", HTTPFailure(401, "UNAUTHENTICATED"),
       "ログイン状態を確認できず、停止を受け付けられませんでした。停止の応答（確認コード: "
       "UNAUTHENTICATED / HTTP 401）。"},
      {"session revoked whatever the status", HTTPFailure(500, "SESSION_REVOKED"),
       "ログイン状態を確認できず、停止を受け付けられませんでした。停止の応答（確認コード: "
       "SESSION_REVOKED / HTTP 500）。"},
      {"another code", HTTPFailure(503, "DATABASE_UNAVAILABLE"),
       "停止の依頼はサーバーに拒否されました。停止の応答（確認コード: DATABASE_UNAVAILABLE / HTTP "
       "503）。"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NoteRewriteTexts::cancelRejectionCause(c.refusal), c.sentence) << c.name;
}

}  // namespace
}  // namespace norvale
