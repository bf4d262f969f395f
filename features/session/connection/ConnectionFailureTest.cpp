/*
 * Pins down how an error becomes a code, a sentence, an HTTP status, a request id and a transport
 * verdict. A table of errors goes through the exception_ptr overloads of describe() and
 * isTransport(), and a loop compares the outcome field by field. Shorter tests then hold the
 * reference overloads to the same answers, check the two note-save failures that have wording of
 * their own, and check the JSON record made from a failure. The tests share nothing but constant
 * strings, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/async/CancellationError.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/failures/NoteSaveDeliveryFailure.h"
#include "features/session/failures/NoteSaveRecoveryFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using Include = ConnectionFailure::IncludeHTTPMetadataInMessage;

constexpr const char* kID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kOperation = "接続の確認";
// The frame around a table row's detail: kHead + detail + kTail + suffix. It is built from
// kOperation and so must stay below it, because strings at namespace scope in one file are
// initialised in order of definition.
const std::string kHead = kOperation + "が完了していません。";
const std::string kTail = "接続を確認して、もう一度お試しください。";

// One input and its complete expected outcome. The error is an exception_ptr and not a
// std::exception reference, so that a row can also hold a thrown int or no error.
struct Case {
  const char* name;
  std::exception_ptr error;
  Include include;
  std::string code;
  std::string detail;  // the sentence between head and tail
  std::string suffix;
  std::optional<std::int64_t> httpStatus;
  std::optional<std::string> requestID;
  bool transport;
};

// Deduces E from the argument, so the pointer holds the concrete type (HTTPFailure,
// TransportError, int). Copying through a std::exception base would slice the object and leave the
// classifier nothing to recognise.
template <class E>
std::exception_ptr error(E e) {
  return std::make_exception_ptr(std::move(e));
}

// The code and the transport verdict are decided separately, and the rows show them parting.
// DATABASE_UNAVAILABLE keeps its own code under 503 but becomes CONNECTION_FAILED under 500, and
// both are transport. INTERNAL_ERROR under 500 is transport while MODEL_UNAVAILABLE under 503 is
// not, though both read CONNECTION_FAILED. NOTE_STORAGE_INCONSISTENT keeps its code under 0 and
// 600, yet is transport only under 0.
TEST(ConnectionFailure, ClassifiesEveryKindOfError) {
  const std::string undetermined = "通信を完了できず、原因を確認できませんでした。";
  const std::string tls = "安全な接続を確認できませんでした。";
  const std::string names = "接続先の名前を確認できませんでした。";
  const std::string id = kID;
  // The suffix needs a service code: 502 without one has none, nor has 600 with just a request id.
  // Given a code, the parts that are present are joined, so 409 VERSION_CONFLICT with an id yields
  // code, status and id, while status 0 yields the code alone. Where the service code becomes the
  // failure's own code, as with CONCURRENT_CHANGE, there is no suffix even under Include::yes. A
  // status of 0, 600 or -1 turns into nullopt, but the request id under 600 survives.
  const Case cases[] = {
      // Service refusals.
      {"status 0, no code", error(HTTPFailure(0)), Include::yes, "CONNECTION_RESPONSE_INVALID",
       "サーバーの応答形式を確認できませんでした。", "", std::nullopt, std::nullopt, true},
      {"503 DATABASE_UNAVAILABLE", error(HTTPFailure(503, "DATABASE_UNAVAILABLE", kID)),
       Include::yes, "DATABASE_UNAVAILABLE", "サーバーのデータベースが一時的に応答していません。",
       "", 503, id, true},
      {"500 DATABASE_UNAVAILABLE", error(HTTPFailure(500, "DATABASE_UNAVAILABLE", kID)),
       Include::yes, "CONNECTION_FAILED", undetermined,
       "（確認コード: DATABASE_UNAVAILABLE / HTTP 500 / request_id: " + id + "）", 500, id, true},
      {"500 DATABASE_UNAVAILABLE without metadata",
       error(HTTPFailure(500, "DATABASE_UNAVAILABLE", kID)), Include::no, "CONNECTION_FAILED",
       undetermined, "", 500, id, true},
      {"500 INTERNAL_ERROR", error(HTTPFailure(500, "INTERNAL_ERROR")), Include::yes,
       "CONNECTION_FAILED", undetermined, "（確認コード: INTERNAL_ERROR / HTTP 500）", 500,
       std::nullopt, true},
      {"502 without code", error(HTTPFailure(502)), Include::yes, "CONNECTION_FAILED", undetermined,
       "", 502, std::nullopt, true},
      {"503 with another safe code", error(HTTPFailure(503, "MODEL_UNAVAILABLE")), Include::yes,
       "CONNECTION_FAILED", undetermined, "（確認コード: MODEL_UNAVAILABLE / HTTP 503）", 503,
       std::nullopt, false},
      {"409 CONCURRENT_CHANGE", error(HTTPFailure(409, "CONCURRENT_CHANGE", kID)), Include::yes,
       "CONCURRENT_CHANGE", "処理中に対象または権限が変更されました。", "", 409, id, false},
      {"403 CONCURRENT_SECURITY_CHANGE", error(HTTPFailure(403, "CONCURRENT_SECURITY_CHANGE")),
       Include::yes, "CONCURRENT_SECURITY_CHANGE", "処理中に対象または権限が変更されました。", "",
       403, std::nullopt, false},
      {"NOTE_STORAGE_INCONSISTENT under 600", error(HTTPFailure(600, "NOTE_STORAGE_INCONSISTENT")),
       Include::yes, "NOTE_STORAGE_INCONSISTENT", "保存内容の整合性を確認できませんでした。", "",
       std::nullopt, std::nullopt, false},
      {"NOTE_STORAGE_INCONSISTENT under 0", error(HTTPFailure(0, "NOTE_STORAGE_INCONSISTENT")),
       Include::yes, "NOTE_STORAGE_INCONSISTENT", "保存内容の整合性を確認できませんでした。", "",
       std::nullopt, std::nullopt, true},
      {"status 0 with a code", error(HTTPFailure(0, "VERSION_CONFLICT")), Include::yes,
       "CONNECTION_RESPONSE_INVALID", "サーバーの応答形式を確認できませんでした。",
       "（確認コード: VERSION_CONFLICT）", std::nullopt, std::nullopt, true},
      {"600 keeps the request id", error(HTTPFailure(600, std::nullopt, kID)), Include::yes,
       "CONNECTION_FAILED", undetermined, "", std::nullopt, id, true},
      {"404 without code", error(HTTPFailure(404)), Include::yes, "CONNECTION_FAILED", undetermined,
       "", 404, std::nullopt, false},
      {"409 VERSION_CONFLICT", error(HTTPFailure(409, "VERSION_CONFLICT", kID)), Include::yes,
       "CONNECTION_FAILED", undetermined,
       "（確認コード: VERSION_CONFLICT / HTTP 409 / request_id: " + id + "）", 409, id, false},
      {"negative status", error(HTTPFailure(-1)), Include::yes, "CONNECTION_FAILED", undetermined,
       "", std::nullopt, std::nullopt, false},
      // Transport errors.
      {"refused", error(TransportError(TransportErrorKind::cannotConnectToHost)), Include::yes,
       "CONNECTION_REFUSED", "接続先が通信を受け付けませんでした。", "", std::nullopt, std::nullopt,
       true},
      {"offline", error(TransportError(TransportErrorKind::notConnectedToInternet)), Include::yes,
       "CONNECTION_NETWORK_UNAVAILABLE", "ネットワークに接続されていません。", "", std::nullopt,
       std::nullopt, true},
      {"timed out", error(TransportError(TransportErrorKind::timedOut)), Include::yes,
       "CONNECTION_TIMEOUT", "通信が時間内に完了しませんでした。", "", std::nullopt, std::nullopt,
       true},
      {"lost", error(TransportError(TransportErrorKind::networkConnectionLost)), Include::yes,
       "CONNECTION_LOST", "通信中に接続が切れました。", "", std::nullopt, std::nullopt, true},
      {"host not found", error(TransportError(TransportErrorKind::cannotFindHost)), Include::yes,
       "CONNECTION_NAME_UNRESOLVED", names, "", std::nullopt, std::nullopt, true},
      {"DNS failed", error(TransportError(TransportErrorKind::dnsLookupFailed)), Include::yes,
       "CONNECTION_NAME_UNRESOLVED", names, "", std::nullopt, std::nullopt, true},
      {"TLS failed", error(TransportError(TransportErrorKind::secureConnectionFailed)),
       Include::yes, "CONNECTION_TLS_FAILED", tls, "", std::nullopt, std::nullopt, true},
      {"certificate date", error(TransportError(TransportErrorKind::serverCertificateHasBadDate)),
       Include::yes, "CONNECTION_TLS_FAILED", tls, "", std::nullopt, std::nullopt, true},
      {"certificate untrusted",
       error(TransportError(TransportErrorKind::serverCertificateUntrusted)), Include::yes,
       "CONNECTION_TLS_FAILED", tls, "", std::nullopt, std::nullopt, true},
      {"certificate unknown root",
       error(TransportError(TransportErrorKind::serverCertificateHasUnknownRoot)), Include::yes,
       "CONNECTION_TLS_FAILED", tls, "", std::nullopt, std::nullopt, true},
      {"certificate not yet valid",
       error(TransportError(TransportErrorKind::serverCertificateNotYetValid)), Include::yes,
       "CONNECTION_TLS_FAILED", tls, "", std::nullopt, std::nullopt, true},
      {"client certificate rejected",
       error(TransportError(TransportErrorKind::clientCertificateRejected)), Include::yes,
       "CONNECTION_TLS_FAILED", tls, "", std::nullopt, std::nullopt, true},
      {"client certificate required",
       error(TransportError(TransportErrorKind::clientCertificateRequired)), Include::yes,
       "CONNECTION_TLS_FAILED", tls, "", std::nullopt, std::nullopt, true},
      {"cancelled request", error(TransportError(TransportErrorKind::cancelled)), Include::yes,
       "CONNECTION_FAILED", undetermined, "", std::nullopt, std::nullopt, false},
      {"unsupported URL", error(TransportError(TransportErrorKind::unsupportedURL)), Include::yes,
       "CONNECTION_FAILED", undetermined, "", std::nullopt, std::nullopt, true},
      {"other transport error", error(TransportError(TransportErrorKind::other, "x")), Include::yes,
       "CONNECTION_FAILED", undetermined, "", std::nullopt, std::nullopt, true},
      // Anything else.
      {"task cancellation", error(CancellationError()), Include::yes, "CONNECTION_FAILED",
       undetermined, "", std::nullopt, std::nullopt, false},
      {"runtime error", error(std::runtime_error("x")), Include::yes, "CONNECTION_FAILED",
       undetermined, "", std::nullopt, std::nullopt, false},
      {"not a std::exception", error(42), Include::yes, "CONNECTION_FAILED", undetermined, "",
       std::nullopt, std::nullopt, false},
      {"no error at all", nullptr, Include::yes, "CONNECTION_FAILED", undetermined, "",
       std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // EXPECT checks let the loop go on after a mismatch, so this trace is what ties a failure to
    // its row.
    SCOPED_TRACE(c.name);
    // The rows with 42 and nullptr need this overload; neither offers a std::exception to bind a
    // reference to.
    ConnectionFailure failure = ConnectionFailure::describe(c.error, kOperation, c.include);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.message, kHead + c.detail + kTail + c.suffix);
    EXPECT_EQ(failure.httpStatus, c.httpStatus);
    EXPECT_EQ(failure.requestID, c.requestID);
    // Asked of the error itself, since the described failure does not tell: CONNECTION_FAILED
    // appears in rows with either verdict.
    EXPECT_EQ(ConnectionFailure::isTransport(c.error), c.transport);
  }
}

// A caught reference and a stored pointer must get the same answer. Equality is the defaulted
// operator==, so code, message, status and request id all have to agree.
TEST(ConnectionFailure, ReferenceOverloadsAgreeWithExceptionPointers) {
  const HTTPFailure refusal(500, "DATABASE_UNAVAILABLE", kID);
  const TransportError cancelled(TransportErrorKind::cancelled);
  EXPECT_EQ(
      ConnectionFailure::describe(refusal, kOperation, Include::yes),
      ConnectionFailure::describe(std::make_exception_ptr(refusal), kOperation, Include::yes));
  // One error of each verdict, so an overload that returned a constant would be noticed.
  EXPECT_TRUE(ConnectionFailure::isTransport(refusal));
  EXPECT_FALSE(ConnectionFailure::isTransport(cancelled));
}

// These sentences do without the head and tail of the table: the operation runs straight into what
// happened to the note, and the advice concerns the draft, not the connection. Include::yes still
// adds no suffix.
TEST(ConnectionFailure, WordsNoteSaveFailuresWithoutSuffix) {
  ConnectionFailure delivery =
      ConnectionFailure::describe(NoteSaveDeliveryFailure(), "ノートの保存確認", Include::yes);
  EXPECT_EQ(delivery.code, "NOTE_SAVE_DELIVERY_FAILED");
  EXPECT_EQ(delivery.message,
            "ノートの保存確認で、保存内容の画面への反映を確認できませんでした。原稿を保持しています"
            "。警告を確認して最新の本文を開くことができます。");
  EXPECT_EQ(delivery.httpStatus, std::nullopt);
  EXPECT_EQ(delivery.requestID, std::nullopt);

  // Goes in by pointer where the delivery failure went in by reference, so both overloads are seen
  // to recognise a note-save type.
  ConnectionFailure recovery = ConnectionFailure::describe(
      std::make_exception_ptr(NoteSaveRecoveryFailure()), "最新の本文の表示", Include::yes);
  EXPECT_EQ(recovery.code, "NOTE_SAVE_RECONCILIATION_FAILED");
  EXPECT_EQ(recovery.message,
            "最新の本文の表示で、受け取った本文を現在の原稿へ安全に反映できませんでした。原稿を保持"
            "しています。同じ保存結果を確認するか、警告を確認して最新の本文を開いてください。");
  // Trouble with showing a saved note says nothing about the link, so a coordinator given this
  // error would stay in its phase.
  EXPECT_FALSE(ConnectionFailure::isTransport(NoteSaveDeliveryFailure()));
}

// An absent value is written as null under a key that is present.
// ConnectionLifecycleCoordinator::snapshot() lays this record over its own keys, so the nulls
// replace whatever stood there.
TEST(ConnectionFailure, MetadataUsesNullForAbsentFields) {
  ConnectionFailure offline = ConnectionFailure::describe(
      TransportError(TransportErrorKind::notConnectedToInternet), kOperation, Include::yes);
  // Comparing the whole object also rejects a surplus key, which single lookups would miss.
  EXPECT_EQ(offline.metadata(),
            nlohmann::json({{"message",
                             "接続の確認が完了していません。ネットワークに接続されていません。"
                             "接続を確認して、もう一度お試しください。"},
                            {"errorCode", "CONNECTION_NETWORK_UNAVAILABLE"},
                            {"httpStatus", nullptr},
                            {"requestID", nullptr}}));

  ConnectionFailure refusal = ConnectionFailure::describe(
      HTTPFailure(409, "CONCURRENT_CHANGE", kID), kOperation, Include::yes);
  nlohmann::json metadata = refusal.metadata();
  EXPECT_EQ(metadata["httpStatus"], 409);
  EXPECT_EQ(metadata["requestID"], kID);
  EXPECT_EQ(metadata["errorCode"], "CONCURRENT_CHANGE");
  // The non-const operator[] above would insert a null for a missing key, but the value checks
  // would then fail. With those three keys confirmed, a size of 4 leaves room for the message and
  // nothing else.
  EXPECT_EQ(metadata.size(), 4u);
}

}  // namespace
}  // namespace norvale
