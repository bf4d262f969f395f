/*
 * Checks the complete wording of login failures, the facts kept beside it, and the conversion of
 * step names. present() wraps a concrete error the way a failed login carries it, and a table
 * compares whole texts, so a change to any covered word, separator or rule order shows up as a
 * failing case. The remaining tests cover what text() alone cannot show: the accessors, the
 * tooltip and the strictness of name parsing.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "features/account/login/LoginFailurePresentation.h"
#include "features/account/login/OAuthFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/KeychainFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using Stage = LoginFailure::Stage;

template <class E>
LoginFailurePresentation present(Stage stage, E error) {
  // make_exception_ptr stores the error under its static type E, so callers must pass the concrete
  // error class for the presentation to recognise it.
  return LoginFailurePresentation(LoginFailure(stage, std::make_exception_ptr(error)));
}

const std::string kRequestID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Several rows pin the order of the rules rather than the words: ACCOUNT_UNAVAILABLE with 503 gets
// the account advice, a cancelled transport error reads as cancelled, and the entitlement status
// changes the text only at credentialStorage. At callback the same -34018 gives the default
// sentence plus the OSStatus.
TEST(LoginFailurePresentation, WordsEachKindOfFailure) {
  struct Case {
    // Goes into the trace only, so that a failure inside the loop names its row.
    const char* name;
    LoginFailurePresentation presentation;
    std::string text;
  };
  // Expected texts are written out in full instead of being assembled from the production words,
  // which would repeat a mistake made there. Status 0 and 600 lie just outside the accepted idea
  // of a status, so neither prints an HTTP part; 0 still prints its safe code. The last row shows
  // that an unknown error falls back to the step's defaults and that its own text, bind failed, is
  // not shown.
  const std::vector<Case> cases = {
      {"timeout at start", present(Stage::start, TransportError(TransportErrorKind::timedOut)),
       "ログインの開始中に通信が時間切れになりました。\n接続を確認し、ログインをやり直してください"
       "。\n"
       "AUTH_CONNECTION_TIMEOUT"},
      {"offline",
       present(Stage::exchange, TransportError(TransportErrorKind::notConnectedToInternet)),
       "ログイン結果の確認中にオフラインが通知されました。\n接続を確認し、ログインをやり直してくだ"
       "さい。\n"
       "AUTH_OFFLINE"},
      {"refused connection",
       present(Stage::start, TransportError(TransportErrorKind::cannotConnectToHost)),
       "ログインの開始中にサーバーへ接続できませんでした。\n接続を確認し、ログインをやり直してくだ"
       "さい。\n"
       "AUTH_SERVER_UNREACHABLE"},
      {"dns", present(Stage::start, TransportError(TransportErrorKind::dnsLookupFailed)),
       "ログインの開始中に接続先を解決できませんでした。\n接続を確認し、ログインをやり直してくださ"
       "い。\n"
       "AUTH_HOST_LOOKUP_FAILED"},
      {"certificate",
       present(Stage::start, TransportError(TransportErrorKind::serverCertificateNotYetValid)),
       "ログインの開始中に安全な接続を確認できませんでした。\n接続を確認し、ログインをやり直してく"
       "ださい。\n"
       "AUTH_SECURE_CONNECTION_FAILED"},
      {"other transport",
       present(Stage::start, TransportError(TransportErrorKind::networkConnectionLost)),
       "ログインの開始中に通信に失敗しました。\n接続を確認し、ログインをやり直してください。\n"
       "AUTH_CONNECTION_FAILED"},
      {"refused exchange", present(Stage::exchange, HTTPFailure(400, "INVALID_EXCHANGE")),
       "ログイン結果の確認をサーバーが受け付けませんでした。\nログインを最初からやり直してください"
       "。\n"
       "INVALID_EXCHANGE / HTTP 400"},
      {"account advice beats 503", present(Stage::start, HTTPFailure(503, "ACCOUNT_UNAVAILABLE")),
       "ログインの開始をサーバーが受け付けませんでした。\n管理者にアカウントの利用可否を確認してく"
       "ださい。\n"
       "ACCOUNT_UNAVAILABLE / HTTP 503"},
      {"503 without code", present(Stage::start, HTTPFailure(503)),
       "ログインの開始をサーバーが受け付けませんでした。\n時間を置いて再試行し、続く場合は管理者へ"
       "。\n"
       "AUTH_START_FAILED / HTTP 503"},
      {"status 0 keeps the safe code", present(Stage::exchange, HTTPFailure(0, "INVALID_EXCHANGE")),
       "ログイン結果の確認に失敗しました。\nログインを最初からやり直してください。\nINVALID_"
       "EXCHANGE"},
      {"status 600 is no HTTP status", present(Stage::start, HTTPFailure(600)),
       "ログインの開始に失敗しました。\n接続を確認し、もう一度お試しください。\nAUTH_START_FAILED"},
      {"provider not configured",
       present(Stage::start, HTTPFailure(404, "PROVIDER_NOT_CONFIGURED")),
       "このログイン方法はサーバーに未設定です。\n管理者にログイン設定の確認を依頼してください。\n"
       "PROVIDER_NOT_CONFIGURED / HTTP 404"},
      {"entitlement", present(Stage::credentialStorage, KeychainFailure(-34018)),
       "このアプリの署名では、ログイン情報を保存するキーチェーン権限を確認できませんでした。\n"
       "Googleアカウントの承認とは別の問題です。正しく署名されたZunkaを使うか、ローカル検証版を開き"
       "直し"
       "てください。\nAUTH_CREDENTIAL_STORAGE_FAILED / OSStatus -34018"},
      {"entitlement status at another stage", present(Stage::callback, KeychainFailure(-34018)),
       "ログイン結果の受信に失敗しました。\nブラウザを確認し、ログインをやり直してください。\n"
       "AUTH_CALLBACK_FAILED / OSStatus -34018"},
      {"other keychain status", present(Stage::credentialStorage, KeychainFailure(-25300)),
       "ログイン情報の保存に失敗しました。\nキーリング設定を確認してください。\n"
       "AUTH_CREDENTIAL_STORAGE_FAILED / OSStatus -25300"},
      {"oauth cancelled", present(Stage::browser, OAuthFailure(OAuthFailure::Kind::cancelled)),
       "ブラウザの起動をキャンセルしました。\n続ける場合はログインを選んでください。\nAUTH_"
       "CANCELLED"},
      {"transport cancelled beats transport",
       present(Stage::exchange, TransportError(TransportErrorKind::cancelled)),
       "ログイン結果の確認をキャンセルしました。\n続ける場合はログインを選んでください。\nAUTH_"
       "CANCELLED"},
      {"task cancelled", present(Stage::callback, CancellationError()),
       "ログイン結果の受信をキャンセルしました。\n続ける場合はログインを選んでください。\nAUTH_"
       "CANCELLED"},
      {"expired", present(Stage::callback, OAuthFailure(OAuthFailure::Kind::expired)),
       "ログイン結果の受信の有効期限が切れました。\nログインを最初からやり直してください。\n"
       "AUTH_FLOW_EXPIRED"},
      {"browser unavailable",
       present(Stage::browser, OAuthFailure(OAuthFailure::Kind::browserUnavailable)),
       "ブラウザの起動に失敗しました。\n既定のブラウザを確認してください。\nAUTH_BROWSER_FAILED"},
      {"unknown error", present(Stage::listener, std::runtime_error("bind failed")),
       "ログインの受信準備に失敗しました。\nアプリを開き直してお試しください。\nAUTH_LISTENER_"
       "FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.presentation.text(), c.text);
  }
}

TEST(LoginFailurePresentation, KeepsStatusesAndRequestIDWhateverRuleApplies) {
  // An error with status, safe code and request ID together, to show that the account rule changes
  // the words but drops none of the three facts.
  const auto refused =
      present(Stage::exchange, HTTPFailure(503, "ACCOUNT_UNAVAILABLE", kRequestID));
  EXPECT_EQ(refused.stage(), Stage::exchange);
  EXPECT_EQ(refused.httpStatus(), 503);
  EXPECT_EQ(refused.requestID(), kRequestID);
  EXPECT_FALSE(refused.osStatus().has_value());
  // The ID must be absent from the plain text and present in the tooltip, on a line of its own.
  EXPECT_EQ(refused.text().find(kRequestID), std::string::npos);
  EXPECT_EQ(refused.tooltip(), refused.text() + "\n問い合わせID: " + kRequestID);

  // Status 42 is below 100 and is discarded, yet the provider rule still applies because it
  // depends on the safe code alone.
  const auto notConfigured =
      present(Stage::start, HTTPFailure(42, "PROVIDER_NOT_CONFIGURED", kRequestID));
  EXPECT_FALSE(notConfigured.httpStatus().has_value());
  EXPECT_EQ(notConfigured.requestID(), kRequestID);
  EXPECT_EQ(notConfigured.message(), "このログイン方法はサーバーに未設定です。");

  // The counterpart without HTTP: only the OSStatus is set, and with no request ID the tooltip
  // equals the text, without an empty last line.
  const auto keychain = present(Stage::credentialStorage, KeychainFailure(-34018));
  EXPECT_EQ(keychain.osStatus(), -34018);
  EXPECT_FALSE(keychain.httpStatus().has_value());
  EXPECT_FALSE(keychain.requestID().has_value());
  EXPECT_EQ(keychain.tooltip(), keychain.text());
}

// Collects the names in the order of allStages, so the final comparison fixes spelling, number and
// order together, while the loop checks that each name leads back to its own stage.
TEST(LoginFailure, ParsesExactlyTheSixStageNames) {
  std::vector<std::string> names;
  for (Stage stage : LoginFailure::allStages) {
    names.emplace_back(LoginFailure::rawValue(stage));
    EXPECT_EQ(LoginFailure::stageFromRawValue(LoginFailure::rawValue(stage)), stage);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"listener", "start", "browser", "callback", "exchange",
                                             "credentialStorage"}));
  // Near misses: wrong case at the start, wrong case inside the word, the empty string and a
  // trailing space. Parsing neither trims nor folds case, so each has to give nothing.
  for (const char* raw : {"Listener", "credentialstorage", "", "listener "}) {
    EXPECT_FALSE(LoginFailure::stageFromRawValue(raw).has_value()) << raw;
  }
}

}  // namespace
}  // namespace norvale
