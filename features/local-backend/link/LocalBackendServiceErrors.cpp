/*
 * Sorts a failure by its exception type into an error code, and builds the sentence for the user
 * from that code and the stage. Budget, trust and admission failures are recognised; other types
 * give nullopt from both functions, leaving the caller to decide.
 */
#include "features/local-backend/link/LocalBackendServiceErrors.h"

#include "base/check/ExceptionAs.h"
#include "features/local-backend/link/LocalBackendServiceAdmissionFailure.h"
#include "features/local-backend/link/LocalBackendServiceTrustFailure.h"
#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"
#include "features/local-backend/records/LocalBackendFailurePresentation.h"

namespace norvale {

std::optional<LocalBackendErrorCode> LocalBackendServiceErrors::code(std::exception_ptr error) {
  using Code = LocalBackendErrorCode;
  // Expired and capacity both become serviceUnavailable, while mismatch alone is told apart as
  // protocolMismatch.
  if (const auto* budget = exceptionAs<LocalBackendAdmissionBudgetFailure>(error))
    return budget->kind() == LocalBackendAdmissionBudgetFailure::Kind::mismatch
               ? Code::protocolMismatch
               : Code::serviceUnavailable;
  if (const auto* trust = exceptionAs<LocalBackendServiceTrustFailure>(error)) {
    // The switch has no default, so a compiler can warn when a new kind lacks a case. The return
    // after it serves values outside the named ones.
    switch (trust->kind()) {
      case LocalBackendServiceTrustFailure::Kind::signatureRejected:
        return Code::signatureRejected;
      case LocalBackendServiceTrustFailure::Kind::identityUnavailable:
        return Code::serviceUnavailable;
      case LocalBackendServiceTrustFailure::Kind::installationMismatch:
        return Code::installationMismatch;
    }
    return std::nullopt;
  }
  if (const auto* admission = exceptionAs<LocalBackendServiceAdmissionFailure>(error))
    return admission->kind() == LocalBackendServiceAdmissionFailure::Kind::descriptorRequired
               ? Code::descriptorRequired
               : Code::descriptorInvalid;
  return std::nullopt;
}

std::optional<std::string> LocalBackendServiceErrors::message(std::exception_ptr error,
                                                              LocalBackendStage stage) {
  // Must come before the lookup by code: code() folds identityUnavailable into serviceUnavailable,
  // which would lose this more precise sentence. The stage plays no part here.
  if (const auto* trust = exceptionAs<LocalBackendServiceTrustFailure>(error);
      trust && trust->kind() == LocalBackendServiceTrustFailure::Kind::identityUnavailable)
    return "起動サービスの接続確認（サービス）：このPCの利用者セッションを確認できません。"
           "アプリの配布元に確認してください。";
  std::optional<LocalBackendErrorCode> mapped = code(error);
  if (!mapped) return std::nullopt;
  return LocalBackendFailurePresentation::message(*mapped, stage);
}

}  // namespace norvale
