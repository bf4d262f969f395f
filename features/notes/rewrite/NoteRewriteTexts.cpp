/*
 * Turns failure codes into the Japanese text the user reads. One function picks by code and then
 * by step, and gives none where the failure's own message should stand; the other always builds a
 * complete text from a cause and the suffix the refusal formats. Neither keeps any state.
 */
#include "features/notes/rewrite/NoteRewriteTexts.h"

#include "features/session/http/HTTPFailure.h"

namespace norvale {

std::optional<std::string> NoteRewriteTexts::specificMessage(std::string_view code,
                                                             std::string_view stage) {
  // Stages with their own sentence return first and the last return takes the rest, so PUBLISH and
  // TARGET share the general one.
  if (code == "REWRITE_TARGET_CHANGED") {
    if (stage == "APPLY")
      return "書き換え候補を現在の本文に反映できませんでした。現在の本文を確認してから、もう一度書"
             "き"
             "換えを依頼してください。";
    if (stage == "HISTORY")
      return "現在の本文を確認できなかったため、元に戻す・やり直す操作を反映できませんでした。";
    return "書き換え対象を確認できませんでした。現在の本文を確認してから、もう一度書き換えを依頼し"
           "て"
           "ください。";
  }
  if (code == "REWRITE_OUTPUT_INVALID") {
    if (stage == "GENERATION")
      return "変更箇所を特定できませんでした。変更したい箇所を選択して、もう一度依頼してください。";
    // This code has no general sentence: at APPLY, for example, the answer is none.
    return std::nullopt;
  }
  if (code == "VERSION_CONFLICT") {
    if (stage == "INTENT")
      return "停止を確認する前に依頼の状態が変わりました。本文と元の依頼を保持しています。現在の依"
             "頼"
             "の状態を確認してください。";
    return "書き換え対象の版が変わりました。候補を反映せず、現在の本文を確認してから新しく依頼して"
           "く"
           "ださい。";
  }
  if (code == "CHAT_MODEL_MISMATCH") {
    if (stage == "INTENT")
      return "指定したAIモデルと応答のモデル情報が一致しませんでした。元の依頼を保持しています。停"
             "止"
             "の状態を確認してください。";
    return "指定したAIモデルと応答のモデル情報が一致しませんでした。候補は反映せず、現在のノートで"
           "新"
           "しく依頼してください。";
  }
  return std::nullopt;
}

std::string NoteRewriteTexts::cancelRejectionCause(const HTTPFailure& refusal) {
  std::string cause = "停止の依頼はサーバーに拒否されました。";
  // Without a code, or with one not listed, the general cause set above stays.
  if (const std::optional<std::string>& code = refusal.safeCode()) {
    if (*code == "VERSION_CONFLICT")
      cause = "停止する依頼の状態が変わったため、停止を受け付けられませんでした。";
    else if (*code == "REWRITE_INTENT_EXPIRED")
      cause = "依頼の有効時間が過ぎたため、停止を受け付けられませんでした。";
    else if (*code == "EDIT_FORBIDDEN")
      cause = "編集権限を確認できず、停止を受け付けられませんでした。";
    else if (*code == "UNAUTHENTICATED" || *code == "SESSION_REVOKED")
      cause = "ログイン状態を確認できず、停止を受け付けられませんでした。";
  }
  // The suffix can be empty, as for status 0 without a code; the text then ends in "停止の応答。".
  return cause + "停止の応答" + refusal.safePresentationSuffix() + "。";
}

}  // namespace norvale
