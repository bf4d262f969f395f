/*
 * Words an exception as a Japanese status line: an HTTPFailure is worded by its status and
 * followed by its own suffix, while anything else, a null pointer included, gets the generic
 * sentence alone.
 */
#include "features/recording/panel/rules/ErrorStatus.h"

#include "base/check/ExceptionAs.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

std::string refusalText(const HTTPFailure& failure) {
  switch (failure.status()) {
    case 401:
    case 403:
    case 404:
    case 410:
      return "このノートにアクセスできません";
    case 409:
      return "変更が競合しました。最新の状態を確認してください";
    case 503:
      // A 503 with any other code, or none, falls through to the server sentence.
      if (failure.safeCode() == "DATABASE_UNAVAILABLE") {
        return "データベースが一時的に応答していません。接続を確認してもう一度お試しください。";
      }
      return "サーバーが処理を完了できませんでした。接続を確認してもう一度お試しください。";
    default:
      return "操作を完了できませんでした。接続を確認してもう一度お試しください。";
  }
}

}  // namespace

std::string errorStatusText(std::exception_ptr error) {
  if (const auto* failure = exceptionAs<HTTPFailure>(error))
    return refusalText(*failure) + failure->safePresentationSuffix();
  return "操作を完了できませんでした。接続を確認してもう一度お試しください。";
}

}  // namespace norvale
