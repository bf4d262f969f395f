/*
 * Builds the text for a failed login in two passes. The constructor first fills in the defaults of
 * the failed step, then lets the first matching rule replace code, message or next action.
 * Statuses and the request ID are recorded before the rules run, so they survive whichever rule
 * applies. text() and tooltip() only join the finished parts.
 */
#include "features/account/login/LoginFailurePresentation.h"

#include <string_view>

#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "features/account/login/OAuthFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/KeychainFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using Stage = LoginFailure::Stage;

// The views point at string literals, so they stay valid after wordsFor() returns.
struct StageWords {
  std::string_view stepName;
  std::string_view defaultCode;
  std::string_view defaultNextAction;
};

StageWords wordsFor(Stage stage) {
  switch (stage) {
    case Stage::listener:
      return {"ログインの受信準備", "AUTH_LISTENER_FAILED", "アプリを開き直してお試しください。"};
    case Stage::start:
      return {"ログインの開始", "AUTH_START_FAILED", "接続を確認し、もう一度お試しください。"};
    case Stage::browser:
      return {"ブラウザの起動", "AUTH_BROWSER_FAILED", "既定のブラウザを確認してください。"};
    case Stage::callback:
      return {"ログイン結果の受信", "AUTH_CALLBACK_FAILED",
              "ブラウザを確認し、ログインをやり直してください。"};
    case Stage::exchange:
      return {"ログイン結果の確認", "AUTH_EXCHANGE_FAILED",
              "ログインを最初からやり直してください。"};
    case Stage::credentialStorage:
      // The secret store on this system is the desktop's keyring.
      return {"ログイン情報の保存", "AUTH_CREDENTIAL_STORAGE_FAILED",
              "キーリング設定を確認してください。"};
  }
  // Reached only by a value outside the enumeration; it then borrows the words for start.
  return wordsFor(Stage::start);
}

// sentenceEnding is no sentence by itself: it begins with 中に and is appended directly to a step
// name, as in ログインの開始 + 中に通信に失敗しました。
struct TransportWords {
  std::string_view code;
  std::string_view sentenceEnding;
};

TransportWords wordsFor(TransportErrorKind kind) {
  switch (kind) {
    case TransportErrorKind::timedOut:
      return {"AUTH_CONNECTION_TIMEOUT", "中に通信が時間切れになりました。"};
    case TransportErrorKind::notConnectedToInternet:
      return {"AUTH_OFFLINE", "中にオフラインが通知されました。"};
    case TransportErrorKind::cannotConnectToHost:
      return {"AUTH_SERVER_UNREACHABLE", "中にサーバーへ接続できませんでした。"};
    case TransportErrorKind::cannotFindHost:
    case TransportErrorKind::dnsLookupFailed:
      return {"AUTH_HOST_LOOKUP_FAILED", "中に接続先を解決できませんでした。"};
    case TransportErrorKind::secureConnectionFailed:
    case TransportErrorKind::serverCertificateUntrusted:
    case TransportErrorKind::serverCertificateHasBadDate:
    case TransportErrorKind::serverCertificateHasUnknownRoot:
    case TransportErrorKind::serverCertificateNotYetValid:
      return {"AUTH_SECURE_CONNECTION_FAILED", "中に安全な接続を確認できませんでした。"};
    // Also takes kinds without words of their own, such as networkConnectionLost. The constructor
    // handles cancelled earlier, so it does not get here.
    default:
      return {"AUTH_CONNECTION_FAILED", "中に通信に失敗しました。"};
  }
}

// What the presentation needs to know of the underlying error, read once.
struct ErrorFacts {
  std::optional<std::int32_t> keychainStatus;
  std::optional<HTTPFailure> http;
  std::optional<TransportErrorKind> transport;
  std::optional<OAuthFailure::Kind> oauth;
  bool taskCancelled = false;
};

// The branches exclude each other, so at most one fact is set and the rules in the constructor
// never see two kinds of error together.
ErrorFacts factsOf(const std::exception_ptr& error) {
  ErrorFacts facts;
  // An error of a kind the presentation does not know leaves the defaults.
  if (const auto* keychain = exceptionAs<KeychainFailure>(error))
    facts.keychainStatus = keychain->status();
  else if (const auto* http = exceptionAs<HTTPFailure>(error))
    facts.http = *http;
  else if (const auto* transport = exceptionAs<TransportError>(error))
    facts.transport = transport->kind();
  else if (const auto* oauth = exceptionAs<OAuthFailure>(error))
    facts.oauth = oauth->kind();
  else
    facts.taskCancelled = isCancellation(error);
  return facts;
}

}  // namespace

LoginFailurePresentation::LoginFailurePresentation(const LoginFailure& failure)
    : stage_(failure.stage()) {
  const StageWords words = wordsFor(stage_);
  const std::string stepName(words.stepName);
  const ErrorFacts facts = factsOf(failure.underlying());

  osStatus_ = facts.keychainStatus;
  std::optional<std::string> safeCode;
  if (facts.http) {
    const std::int64_t status = facts.http->status();
    // Anything outside 100 to 599 is not kept as an HTTP status: 600 or 0 leaves httpStatus_
    // empty, while the request ID and safe code are still used.
    if (status >= 100 && status <= 599) httpStatus_ = status;
    requestID_ = facts.http->requestID();
    safeCode = facts.http->safeCode();
  }
  code_ = safeCode ? *safeCode : std::string(words.defaultCode);
  message_ = stepName + "に失敗しました。";
  nextAction_ = std::string(words.defaultNextAction);

  // Comparing an empty optional with a value gives false, so errors of other kinds need no
  // separate test.
  const bool cancelled = facts.taskCancelled || facts.transport == TransportErrorKind::cancelled ||
                         facts.oauth == OAuthFailure::Kind::cancelled;
  // The order of the branches is the priority. Cancellation must precede the transport rule,
  // because a cancelled transport error also sets facts.transport and would otherwise read as a
  // failed connection.
  if (stage_ == Stage::credentialStorage &&
      facts.keychainStatus == KeychainFailure::missingEntitlement) {
    message_ =
        "このアプリの署名では、ログイン情報を保存するキーチェーン権限を確認できませんでした。";
    nextAction_ =
        "Googleアカウントの承認とは別の問題です。正しく署名されたZunkaを使うか、"
        "ローカル検証版を開き直してください。";
  } else if (cancelled) {
    code_ = "AUTH_CANCELLED";
    message_ = stepName + "をキャンセルしました。";
    nextAction_ = "続ける場合はログインを選んでください。";
  } else if (facts.transport) {
    const TransportWords transport = wordsFor(*facts.transport);
    code_ = std::string(transport.code);
    message_ = stepName + std::string(transport.sentenceEnding);
    nextAction_ = "接続を確認し、ログインをやり直してください。";
  } else if (facts.oauth == OAuthFailure::Kind::expired) {
    code_ = "AUTH_FLOW_EXPIRED";
    message_ = stepName + "の有効期限が切れました。";
    nextAction_ = "ログインを最初からやり直してください。";
  } else if (safeCode == "PROVIDER_NOT_CONFIGURED") {
    message_ = "このログイン方法はサーバーに未設定です。";
    nextAction_ = "管理者にログイン設定の確認を依頼してください。";
  } else if (httpStatus_) {
    message_ = stepName + "をサーバーが受け付けませんでした。";
    // The account advice wins over the 503 advice: 503 with ACCOUNT_UNAVAILABLE sends the user to
    // the administrator. Other statuses keep the default next action of the step.
    if (safeCode == "ACCOUNT_UNAVAILABLE") {
      nextAction_ = "管理者にアカウントの利用可否を確認してください。";
    } else if (*httpStatus_ == 503) {
      nextAction_ = "時間を置いて再試行し、続く場合は管理者へ。";
    }
  }
}

std::string LoginFailurePresentation::text() const {
  std::string text = message_ + "\n" + nextAction_ + "\n" + code_;
  // With both values absent the last line is the bare code; a refused exchange gives for example
  // INVALID_EXCHANGE / HTTP 400.
  if (httpStatus_) text += " / HTTP " + std::to_string(*httpStatus_);
  if (osStatus_) text += " / OSStatus " + std::to_string(*osStatus_);
  return text;
}

// The request ID appears only here, so text shown through text() does not carry it.
std::string LoginFailurePresentation::tooltip() const {
  if (!requestID_) return text();
  return text() + "\n問い合わせID: " + *requestID_;
}

}  // namespace norvale
