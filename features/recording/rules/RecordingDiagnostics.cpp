/*
 * Gives the coordinator one place to turn errors into check codes and retry decisions, and to read
 * reply fields strictly. Error functions look for known exception types and fall back to a general
 * answer; the validating reply functions throw AudioCaptureFailure instead.
 * validateFinalizationMetadata accepts or rejects a record, while finalizationMessage does not
 * validate and has a text for whatever it is given.
 */
#include "features/recording/rules/RecordingDiagnostics.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/recording/rules/OperationFailure.h"
#include "features/recording/stream/AudioStreamFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

// Statuses that appear by number in a check code; others share one label, so 418 reads HTTP_OTHER.
constexpr std::array<std::int64_t, 14> namedStatuses{400, 401, 403, 404, 408, 409, 410,
                                                     413, 422, 429, 500, 502, 503, 504};

// A code added here also needs its own text in finalizationMessage, or it gets the general one.
constexpr std::array<std::string_view, 3> finalizationCodes{
    "ASR_FINALIZATION_FAILED", "ASR_FINALIZATION_OUTCOME_UNKNOWN", "CAPTURE_DRAIN_FAILED"};

}  // namespace

std::string RecordingDiagnostics::diagnostic(const std::exception_ptr& error, FailureStage stage) {
  // A 409 with the safe code CAPTURE_EXPIRED at the heartbeat stage gives
  // "heartbeat.HTTP409.CAPTURE_EXPIRED".
  std::string code(rawValue(stage));
  code += ".";
  if (const auto* failure = exceptionAs<AudioCaptureFailure>(error)) {
    code += failure->code();
  } else if (const auto* failure = exceptionAs<AudioStreamFailure>(error)) {
    code += "stream_";
    code += failure->code();
  } else if (const auto* failure = exceptionAs<HTTPFailure>(error)) {
    const bool named = std::find(namedStatuses.begin(), namedStatuses.end(), failure->status()) !=
                       namedStatuses.end();
    code += named ? "HTTP" + std::to_string(failure->status()) : std::string("HTTP_OTHER");
    if (failure->safeCode()) code += "." + *failure->safeCode();
  } else if (exceptionIs<TransportError>(error)) {
    code += "network";
  } else {
    code += "unexpected";
  }
  return code;
}

// Unknown errors count as retryable, so a new failure type that must not be retried needs its own
// test here. Among HTTP refusals, 503 is retried and 409 is not.
bool RecordingDiagnostics::retryableLoadFailure(const std::exception_ptr& error) {
  const std::exception_ptr cause = OperationFailure::unwrap(error);
  if (const auto* failure = exceptionAs<AudioCaptureFailure>(cause))
    return failure->kind() != Kind::staleEpoch;
  if (const std::optional<std::int64_t> refusal = HTTPFailure::statusOf(cause)) {
    const std::int64_t status = *refusal;
    return status == 0 || status == 408 || status == 429 || status >= 500;
  }
  return true;
}

bool RecordingDiagnostics::authorizationDenial(const std::exception_ptr& error) {
  const std::optional<std::int64_t> status = HTTPFailure::statusOf(error);
  // An empty optional equals none of these numbers, so an error without an HTTP status is no
  // denial. A caller holding an OperationFailure has to unwrap it first.
  return status == 401 || status == 403 || status == 404 || status == 410;
}

bool RecordingDiagnostics::httpStatusIn(const std::exception_ptr& error,
                                        std::initializer_list<std::int64_t> statuses) {
  const std::optional<std::int64_t> status = HTTPFailure::statusOf(OperationFailure::unwrap(error));
  // The status is tested for presence before it is dereferenced.
  return status && std::find(statuses.begin(), statuses.end(), *status) != statuses.end();
}

std::int64_t RecordingDiagnostics::integer(const nlohmann::json& reply, std::string_view key) {
  if (!reply.is_object()) throw AudioCaptureFailure(Kind::invalidState);
  const auto found = reply.find(key);
  if (found == reply.end()) throw AudioCaptureFailure(Kind::invalidState);
  // The qualified name is needed because this member hides the free function of the same name.
  const std::optional<std::int64_t> value = norvale::integer(*found, 0, kMaxSafeInteger);
  if (!value) throw AudioCaptureFailure(Kind::invalidState);
  return *value;
}

void RecordingDiagnostics::validateFinalizationMetadata(const nlohmann::json& reply) {
  if (!reply.is_object()) throw AudioCaptureFailure(Kind::invalidReceipt);
  const auto unconfirmed = reply.find("has_unconfirmed_input");
  // An absent flag is accepted; a present null is not a boolean and is refused.
  if (unconfirmed != reply.end() && !unconfirmed->is_boolean()) {
    throw AudioCaptureFailure(Kind::invalidReceipt);
  }
  const auto code = reply.find("finalization_error_code");
  // Absent and null both mean that no finalization error was reported, and the state is then not
  // looked at.
  if (code == reply.end() || code->is_null()) return;
  const bool known = code->is_string() &&
                     std::find(finalizationCodes.begin(), finalizationCodes.end(),
                               code->get_ref<const std::string&>()) != finalizationCodes.end();
  // The code and the state must agree: CAPTURE_DRAIN_FAILED passes with ENDED_ABNORMAL and throws
  // with any other state, or with none.
  if (!known || !stringEquals(reply, "state", "ENDED_ABNORMAL")) {
    throw AudioCaptureFailure(Kind::invalidReceipt);
  }
}

std::string RecordingDiagnostics::finalizationMessage(const nlohmann::json& reply) {
  const auto code = reply.is_object() ? reply.find("finalization_error_code") : reply.end();
  if (reply.is_object() && code != reply.end() && code->is_string()) {
    const std::string& text = code->get_ref<const std::string&>();
    if (text == "ASR_FINALIZATION_FAILED") {
      return "収録は停止しましたが、文字起こし先で最後の音声を確定できませんでした。保存済みの内容"
             "を"
             "確認してください。（確認コード: ASR_FINALIZATION_FAILED）";
    }
    if (text == "ASR_FINALIZATION_OUTCOME_UNKNOWN") {
      return "収録は停止しましたが、最後の文字起こしの確定結果を確認できません。保存済みの内容を確"
             "認"
             "してください。（確認コード: ASR_FINALIZATION_OUTCOME_UNKNOWN）";
    }
    if (text == "CAPTURE_DRAIN_FAILED") {
      return "収録は停止しましたが、受信済み音声の送信を完了できませんでした。保存済みの内容を確認"
             "し"
             "てください。（確認コード: CAPTURE_DRAIN_FAILED）";
    }
  }
  // Reached for a missing, null or unknown code and for a reply that is not an object, so the user
  // still gets a status line.
  return "収録は停止しましたが、文字起こしを正常に確定できませんでした。保存済みの内容を確認してく"
         "だ"
         "さい。";
}

bool RecordingDiagnostics::stringEquals(const nlohmann::json& reply, std::string_view key,
                                        std::string_view expected) {
  if (!reply.is_object()) return false;
  const auto found = reply.find(key);
  // The type is tested first because get_ref throws when the value is not a string.
  return found != reply.end() && found->is_string() &&
         found->get_ref<const std::string&>() == expected;
}

}  // namespace norvale
