#include "features/local-backend/link/LocalBackendServiceErrors.h"

#include "features/local-backend/link/LocalBackendServiceAdmissionFailure.h"
#include "features/local-backend/link/LocalBackendServiceTrustFailure.h"
#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"
#include "features/local-backend/records/LocalBackendFailurePresentation.h"

namespace norvale {

std::optional<LocalBackendErrorCode> LocalBackendServiceErrors::code(std::exception_ptr error) {
  using Code = LocalBackendErrorCode;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const LocalBackendAdmissionBudgetFailure& budget) {
    return budget.kind() == LocalBackendAdmissionBudgetFailure::Kind::mismatch
               ? Code::protocolMismatch
               : Code::serviceUnavailable;
  } catch (const LocalBackendServiceTrustFailure& trust) {
    switch (trust.kind()) {
      case LocalBackendServiceTrustFailure::Kind::signatureRejected:
        return Code::signatureRejected;
      case LocalBackendServiceTrustFailure::Kind::identityUnavailable:
        return Code::serviceUnavailable;
      case LocalBackendServiceTrustFailure::Kind::installationMismatch:
        return Code::installationMismatch;
    }
  } catch (const LocalBackendServiceAdmissionFailure& admission) {
    return admission.kind() == LocalBackendServiceAdmissionFailure::Kind::descriptorRequired
               ? Code::descriptorRequired
               : Code::descriptorInvalid;
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<std::string> LocalBackendServiceErrors::message(std::exception_ptr error,
                                                              LocalBackendStage stage) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const LocalBackendServiceTrustFailure& trust) {
    if (trust.kind() == LocalBackendServiceTrustFailure::Kind::identityUnavailable)
      return "起動サービスの接続確認（サービス）：このPCの利用者セッションを確認できません。"
             "アプリの配布元に確認してください。";
  } catch (...) {
  }
  std::optional<LocalBackendErrorCode> mapped = code(error);
  if (!mapped) return std::nullopt;
  return LocalBackendFailurePresentation::message(*mapped, stage);
}

}  // namespace norvale
