/*
 * Keeps the phase, message, stage and failure details of a rewrite consistent as it moves on or
 * fails. set replaces the whole status and drops old details. fail sorts the exception: a domain
 * failure brings its own code and sentence, and anything else is described as a connection failure
 * first and then given the most fitting sentence. On each path it rewrites the code, HTTP status,
 * request id and message, so nothing of an earlier failure survives.
 */
#include "features/notes/rewrite/coordinator/NoteRewriteStatus.h"

#include "base/check/ExceptionAs.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/notes/rewrite/NoteRewriteDomainFailure.h"
#include "features/notes/rewrite/NoteRewriteTexts.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

// INTENT, APPLY, PUBLISH and RELEASE all share the last label.
std::string_view operationLabel(std::string_view stage) {
  if (stage == "TARGET") return "書き換え対象の保存確認";
  if (stage == "GENERATION") return "書き換え候補の生成";
  return "書き換えの反映";
}

// Gives none for an exception of another type, which tells fail to go on to its general sentences.
std::optional<std::string> editorRefusal(const std::exception_ptr& error) {
  const SummaryInputFailure* failure = exceptionAs<SummaryInputFailure>(error);
  if (failure == nullptr) return std::nullopt;
  switch (failure->kind()) {
    case SummaryInputFailure::Kind::composing:
      return "文字の変換を確定してから、もう一度メモを整えてください。（EDITOR.COMPOSING）";
    case SummaryInputFailure::Kind::blocked:
      return "本文の保存を確認できません。原稿を保持しています。保存状態を確認してください。"
             "（EDITOR.SAVE_BLOCKED）";
    case SummaryInputFailure::Kind::changed:
      return "入力内容が変わったため、生成を止めました。最新のメモでもう一度選んでください。"
             "（EDITOR.INPUT_CHANGED）";
    case SummaryInputFailure::Kind::timedOut:
      return "本文の保存確認が時間内に終わりませんでした。原稿を保持しています。保存後にもう一度"
             "選んでください。（EDITOR.SAVE_TIMEOUT）";
  }
  return std::nullopt;
}

}  // namespace

void NoteRewriteStatus::set(NoteRewritePhase newPhase, std::string newMessage,
                            std::optional<std::string> newStage) {
  phase = newPhase;
  message = std::move(newMessage);
  stage = std::move(newStage);
  errorCode.reset();
  httpStatus.reset();
  requestID.reset();
}

void NoteRewriteStatus::fail(std::exception_ptr error, std::string_view failedStage, bool unknown) {
  stage = std::string(failedStage);
  phase = unknown ? NoteRewritePhase::unknown : NoteRewritePhase::failed;
  // Comes before the unknown sentences, so a domain failure keeps its own wording even when the
  // outcome is unknown.
  if (const NoteRewriteDomainFailure* domain = exceptionAs<NoteRewriteDomainFailure>(error)) {
    errorCode = domain->code();
    httpStatus.reset();
    requestID.reset();
    message =
        NoteRewriteTexts::specificMessage(domain->code(), failedStage).value_or(domain->message());
    return;
  }
  const ConnectionFailure described = ConnectionFailure::describe(
      error, operationLabel(failedStage), ConnectionFailure::IncludeHTTPMetadataInMessage::no);
  std::string code = described.code;
  // The service's own code takes precedence over the one describe derived. For a 409 with
  // MEETING_VERSION_CONFLICT that code is outside the shown set, so CONNECTION_FAILED is shown
  // while the status 409 is kept.
  if (const HTTPFailure* refusal = exceptionAs<HTTPFailure>(error); refusal && refusal->safeCode())
    code = *refusal->safeCode();
  errorCode = NoteRewriteWire::isPresentationErrorCode(code) ? code : "CONNECTION_FAILED";
  httpStatus = described.httpStatus;
  requestID = described.requestID;
  // The order of these branches matters: an unconfirmed stop comes first because its sentence must
  // not suggest anything about the note's text, and an editor refusal comes before the general
  // sentences even when the outcome is unknown.
  if (unknown && failedStage == "INTENT") {
    message =
        "停止または候補の破棄の結果を確認できません。本文の書き換え結果を示すものではありません。"
        "元の停止依頼を保持しています。「結果を確認」で同じ依頼を確認してください。";
  } else if (std::optional<std::string> refused = editorRefusal(error)) {
    // The editor, not a connection, refused: its own code ends the
    // sentence, and no connection code may stand beside it.
    message = std::move(*refused);
    errorCode.reset();
  } else if (!unknown) {
    // errorCode was filled above and is reset only in the branch before, so it holds a value here.
    message =
        NoteRewriteTexts::specificMessage(*errorCode, failedStage).value_or(described.message);
  } else {
    message =
        "書き換えの処理結果を確認できません。元の依頼を保持しています。「結果を確認」で同じ処理を"
        "確認してください。";
  }
}

}  // namespace norvale
