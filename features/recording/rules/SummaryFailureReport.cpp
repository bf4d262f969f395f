/*
 * Decides how the recording panel reacts to a failure of summary work and builds the Japanese text
 * it shows. The decision goes through a fixed order of cases, from an apply with an unknown
 * outcome down to a general sentence, and the first match wins. Service codes select a sentence
 * from a table and are repeated as a check code; the HTTP status and request id come last. Nothing
 * is stored between calls.
 */
#include "features/recording/rules/SummaryFailureReport.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/check/ExceptionAs.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/session/http/HTTPFailure.h"
#include "features/summaries/rules/CaptureSummaryDispatch.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

constexpr std::string_view kCheckOpener = "（確認コード: ";
constexpr std::string_view kCloser = "）";
constexpr std::string_view kUnconfirmed =
    "反映結果はまだ確認できません。同じ候補の結果確認を続けてください。";
constexpr std::string_view kExpired =
    "要約候補の有効期限が切れました。必要に応じて生成し直してください。";
constexpr std::string_view kSourceChanged =
    "要約候補の元データが変更されました。最新の内容を確認してください。";
constexpr std::string_view kOther =
    "要約を表示・生成できませんでした。モデル設定と入力を確認してください。";
constexpr std::string_view kWithoutSummary =
    "要約の結果を確認できません。保存済みの内容を確認してください。";

constexpr std::string_view kTemplateMessage =
    "選択したテンプレートを利用できません。一覧を更新して選び直し、明示的に要約を生成してください"
    "。";
constexpr std::string_view kSourceMessage =
    "要約に使う元データを利用できません。最新のノートと文字起こしを確認して、明示的に要約を生成して"
    "く"
    "ださい。";

// Tested in this order; a code not listed has no message.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kCauses = {{
    {"TEMPLATE_UNAVAILABLE", kTemplateMessage},
    {"TEMPLATE_INVALID", kTemplateMessage},
    {"TEMPLATE_REVISION_CONFLICT",
     "選択したテンプレートが変更されました。最新版を確認して選び直し、明示的に要約を生成してくださ"
     "い。"},
    {"MODEL_UNAVAILABLE",
     "選択した要約モデルを利用できません。モデルを選び直して、明示的に要約を生成してください。"},
    {"SUMMARY_NOT_CONFIGURED",
     "要約サービスの設定を確認できません。接続設定を確認してから、明示的に要約を生成してください"
     "。"},
    {"SUMMARY_INPUT_EMPTY",
     "要約に使える内容がありません。保存済みのメモや文字起こしを確認してください。"},
    {"SUMMARY_INPUT_TOO_LARGE",
     "要約の入力が上限を超えています。保存済みの内容を確認して入力を調整してください。"},
    {"NOTE_REVISION_CONFLICT",
     "要約に使うノートの版が変わりました。最新のノートを確認して、明示的に要約を生成してください"
     "。"},
    {"TRANSCRIPT_REVISION_CONFLICT",
     "要約に使う文字起こしの版が変わりました。最新の文字起こしを確認して、明示的に要約を生成してく"
     "ださ"
     "い。"},
    {"PROFILE_REVISION_CONFLICT",
     "要約に使うプロフィールの版が変わりました。最新の設定を確認して、明示的に要約を生成してくださ"
     "い。"},
    {"SUMMARY_SOURCE_INVALID", kSourceMessage},
    {"SOURCE_INVALIDATED", kSourceMessage},
    {"SUMMARY_FORMAT_INVALID",
     "要約の形式設定を確認できません。テンプレートを確認して選び直し、明示的に要約を生成してくださ"
     "い。"},
}};

// The codes whose message is shown even on a 404, where other codes go to the sink.
bool templateCode(std::string_view code) {
  return code == "TEMPLATE_UNAVAILABLE" || code == "TEMPLATE_REVISION_CONFLICT" ||
         code == "TEMPLATE_INVALID";
}

// Appends the code as it is given. Callers test codes taken from the service first; a fallback or
// a diagnostic code is passed straight in.
std::string checkCode(std::string_view code) {
  std::string text(kCheckOpener);
  text += code;
  text += kCloser;
  return text;
}

}  // namespace

std::optional<std::string> SummaryFailureReport::causeMessage(std::string_view code) {
  if (!CaptureSummaryDispatch::safeCode(code)) return std::nullopt;
  for (const auto& [name, message] : kCauses)
    if (name == code) return std::string(message) + checkCode(code);
  // The code passed the check but has no sentence, as with NOT_FOUND. The caller then chooses a
  // more general text.
  return std::nullopt;
}

std::string SummaryFailureReport::httpMetadata(const HTTPFailure& failure) {
  std::string text = "（HTTP " + std::to_string(failure.status());
  if (failure.requestID()) text += "、問い合わせID: " + *failure.requestID();
  text += kCloser;
  return text;
}

std::string SummaryFailureReport::resourceMessage(const nlohmann::json* value,
                                                  std::string_view fallback) {
  // The type test has to come first: get_ref throws for a JSON value that is not a string. A null
  // pointer, a JSON null and a number all end at the fallback.
  if (value && value->is_string()) {
    const auto& code = value->get_ref<const std::string&>();
    if (CaptureSummaryDispatch::safeCode(code)) {
      if (auto message = causeMessage(code)) return *message;
      // A code that may be shown but has no sentence still appears as the check code, in
      // preference to the fallback.
      return std::string(kWithoutSummary) + checkCode(code);
    }
  }
  return std::string(kWithoutSummary) + checkCode(fallback);
}

SummaryFailureReport SummaryFailureReport::decide(const std::exception_ptr& error,
                                                  bool applyPending, bool canAct) {
  // Comes before any look at the error, so even a 401 or a stale epoch leaves the panel waiting
  // for the outcome of the apply.
  if (applyPending) return {Action::unconfirmed, std::string(kUnconfirmed)};
  if (AudioCaptureFailure::kindOf(error) == AudioCaptureFailure::Kind::staleEpoch)
    return {canAct ? Action::ignore : Action::invalidate, {}};
  const HTTPFailure* http = exceptionAs<HTTPFailure>(error);
  if (http) {
    const auto status = http->status();
    // Precedes the code lookup: a 401 with TEMPLATE_UNAVAILABLE is a loss of access, not a
    // template problem.
    if (status == 401 || status == 403) return {Action::sink, {}};
    const auto& code = http->safeCode();
    std::optional<std::string> message = code ? causeMessage(*code) : std::nullopt;
    // Has to stand before the 404 test. A 404 with TEMPLATE_UNAVAILABLE shows the template
    // sentence, while a 404 with SUMMARY_INPUT_EMPTY falls through to the sink although it has a
    // sentence too.
    if (message && templateCode(*code)) return {Action::show, *message + httpMetadata(*http)};
    if (status == 404) return {Action::sink, {}};
    if (message) return {Action::show, *message + httpMetadata(*http)};
  }
  // Reached by failures without a sentence of their own. A 409 with NOT_FOUND gives the
  // source-changed text, then the check code summary.HTTP409.NOT_FOUND, then （HTTP 409）. A failure
  // that is not HTTP gets the general text and no HTTP part.
  std::string status(http && http->status() == 410   ? kExpired
                     : http && http->status() == 409 ? kSourceChanged
                                                     : kOther);
  status += checkCode(RecordingDiagnostics::diagnostic(error, FailureStage::summary));
  if (http) status += httpMetadata(*http);
  return {Action::show, std::move(status)};
}

}  // namespace norvale
