/*
 * Turns an exception from a failed operation into a code, a Japanese message for the user and
 * optional HTTP details, and separately decides whether it counts as a transport failure.
 * describe() tries the note-save failures, then HTTP, then transport errors, and falls back to a
 * general text. Except for the note-save texts, messages come from a classification joined by
 * assemble().
 */
#include "features/session/connection/ConnectionFailure.h"

#include <nlohmann/json.hpp>

#include "base/check/ExceptionAs.h"
#include "features/session/failures/NoteSaveDeliveryFailure.h"
#include "features/session/failures/NoteSaveRecoveryFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {

namespace {

// Follows the operation's name directly, so that name must be a noun phrase: "保存" gives
// "保存が完了していません。", then the detail and the advice to retry.
constexpr std::string_view notCompleted = "が完了していません。";
constexpr std::string_view checkAndRetry = "接続を確認して、もう一度お試しください。";
constexpr std::string_view undetermined = "通信を完了できず、原因を確認できませんでした。";

// Holds views, not copies. For the concurrent-change codes, code points into the HTTPFailure's own
// safe code, so a Classification must not outlive that failure.
struct Classification {
  std::string_view code;
  std::string_view detail;
};

// Safe codes are tested before the status 0 case, so a known code wins. DATABASE_UNAVAILABLE also
// needs status 503; with a 500 it ends as CONNECTION_FAILED. A missing safe code equals none of
// the literals.
Classification classifyHTTP(const HTTPFailure& failure) {
  const std::optional<std::string>& safeCode = failure.safeCode();
  if (failure.status() == 503 && safeCode == "DATABASE_UNAVAILABLE") {
    return {"DATABASE_UNAVAILABLE", "サーバーのデータベースが一時的に応答していません。"};
  }
  if (safeCode == "NOTE_STORAGE_INCONSISTENT") {
    return {"NOTE_STORAGE_INCONSISTENT", "保存内容の整合性を確認できませんでした。"};
  }
  if (safeCode == "CONCURRENT_CHANGE" || safeCode == "CONCURRENT_SECURITY_CHANGE") {
    return {*safeCode, "処理中に対象または権限が変更されました。"};
  }
  if (failure.status() == 0) {
    return {"CONNECTION_RESPONSE_INVALID", "サーバーの応答形式を確認できませんでした。"};
  }
  return {"CONNECTION_FAILED", undetermined};
}

Classification classifyTransport(const TransportError& error) {
  switch (error.kind()) {
    case TransportErrorKind::cannotConnectToHost:
      return {"CONNECTION_REFUSED", "接続先が通信を受け付けませんでした。"};
    case TransportErrorKind::notConnectedToInternet:
      return {"CONNECTION_NETWORK_UNAVAILABLE", "ネットワークに接続されていません。"};
    case TransportErrorKind::timedOut:
      return {"CONNECTION_TIMEOUT", "通信が時間内に完了しませんでした。"};
    case TransportErrorKind::networkConnectionLost:
      return {"CONNECTION_LOST", "通信中に接続が切れました。"};
    case TransportErrorKind::cannotFindHost:
    case TransportErrorKind::dnsLookupFailed:
      return {"CONNECTION_NAME_UNRESOLVED", "接続先の名前を確認できませんでした。"};
    case TransportErrorKind::secureConnectionFailed:
    case TransportErrorKind::serverCertificateHasBadDate:
    case TransportErrorKind::serverCertificateUntrusted:
    case TransportErrorKind::serverCertificateHasUnknownRoot:
    case TransportErrorKind::serverCertificateNotYetValid:
    case TransportErrorKind::clientCertificateRejected:
    case TransportErrorKind::clientCertificateRequired:
      return {"CONNECTION_TLS_FAILED", "安全な接続を確認できませんでした。"};
    // Listed instead of using a default, so that a compiler can warn when a new kind is not
    // handled. These share the general text after the switch.
    case TransportErrorKind::cancelled:
    case TransportErrorKind::unsupportedURL:
    case TransportErrorKind::other:
      break;
  }
  return {"CONNECTION_FAILED", undetermined};
}

ConnectionFailure assemble(Classification classification, std::string_view operation,
                           std::string_view suffix) {
  ConnectionFailure failure;
  failure.code = classification.code;
  failure.message.reserve(operation.size() + 200);
  failure.message.append(operation)
      .append(notCompleted)
      .append(classification.detail)
      .append(checkAndRetry)
      .append(suffix);
  return failure;
}

}  // namespace

// All four keys are present in each result; a missing status or request id becomes null instead of
// being left out.
nlohmann::json ConnectionFailure::metadata() const {
  nlohmann::json result = nlohmann::json::object();
  result["message"] = message;
  result["errorCode"] = code;
  result["httpStatus"] = httpStatus ? nlohmann::json(*httpStatus) : nlohmann::json(nullptr);
  result["requestID"] = requestID ? nlohmann::json(*requestID) : nlohmann::json(nullptr);
  return result;
}

ConnectionFailure ConnectionFailure::describe(
    const std::exception& error, std::string_view operation,
    IncludeHTTPMetadataInMessage includeHTTPMetadataInMessage) {
  // The note-save failures have complete messages of their own that tell the user the draft is
  // kept. They bypass assemble(), whose closing advice to check the connection would not fit.
  if (dynamic_cast<const NoteSaveDeliveryFailure*>(&error)) {
    ConnectionFailure failure;
    failure.code = "NOTE_SAVE_DELIVERY_FAILED";
    failure.message = std::string(operation) +
                      "で、保存内容の画面への反映を確認できませんでした。原稿を保持しています。"
                      "警告を確認して最新の本文を開くことができます。";
    return failure;
  }
  if (dynamic_cast<const NoteSaveRecoveryFailure*>(&error)) {
    ConnectionFailure failure;
    failure.code = "NOTE_SAVE_RECONCILIATION_FAILED";
    failure.message =
        std::string(operation) +
        "で、受け取った本文を現在の原稿へ安全に反映できませんでした。原稿を保持して"
        "います。同じ保存結果を確認するか、警告を確認して最新の本文を開いてください。";
    return failure;
  }
  if (const auto* http = dynamic_cast<const HTTPFailure*>(&error)) {
    const Classification classification = classifyHTTP(*http);
    // A refusal already classified under its own safe code does not repeat
    // that code in a suffix.
    std::string suffix;
    // A 409 with LEASE_CONFLICT is classified as CONNECTION_FAILED, so the suffix is added. A 503
    // with DATABASE_UNAVAILABLE already has that code and gets none.
    if (includeHTTPMetadataInMessage == IncludeHTTPMetadataInMessage::yes && http->safeCode() &&
        *http->safeCode() != classification.code) {
      suffix = http->safePresentationSuffix();
    }
    ConnectionFailure failure = assemble(classification, operation, suffix);
    // A status outside 100 to 599, such as the 0 of an unreadable reply, is left out and appears
    // as null in metadata().
    if (http->status() >= 100 && http->status() <= 599) failure.httpStatus = http->status();
    failure.requestID = http->requestID();
    return failure;
  }
  if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
    return assemble(classifyTransport(*transport), operation, {});
  }
  return assemble({"CONNECTION_FAILED", undetermined}, operation, {});
}

ConnectionFailure ConnectionFailure::describe(
    std::exception_ptr error, std::string_view operation,
    IncludeHTTPMetadataInMessage includeHTTPMetadataInMessage) {
  // An exception not derived from std::exception has no type to classify and gets the general text
  // below.
  if (const auto* known = exceptionAs<std::exception>(error))
    return describe(*known, operation, includeHTTPMetadataInMessage);
  return assemble({"CONNECTION_FAILED", undetermined}, operation, {});
}

// A cancelled exchange is no transport failure, though it arrives as a TransportError. Of the HTTP
// failures, status 0 counts, and so does a status of 500 or more unless the service named a
// specific cause.
bool ConnectionFailure::isTransport(const std::exception& error) {
  if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
    return transport->kind() != TransportErrorKind::cancelled;
  }
  if (const auto* http = dynamic_cast<const HTTPFailure*>(&error)) {
    if (http->status() == 0) return true;
    if (http->status() <= 499) return false;
    const std::optional<std::string>& safeCode = http->safeCode();
    // A 502 without a safe code counts, and so does a 500 with INTERNAL_ERROR. A 500 with
    // NOTE_STORAGE_INCONSISTENT does not, because the service itself reached that verdict.
    return !safeCode || *safeCode == "DATABASE_UNAVAILABLE" || *safeCode == "INTERNAL_ERROR";
  }
  return false;
}

bool ConnectionFailure::isTransport(std::exception_ptr error) {
  const auto* known = exceptionAs<std::exception>(error);
  // The null check comes first, so an exception of a foreign type gives false and is never
  // dereferenced.
  return known != nullptr && isTransport(*known);
}

}  // namespace norvale
