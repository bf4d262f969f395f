#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

template <class T>
class Task;

// A refusal by the remote service, or a service reply that failed the
// caller's validation (then `status` is 0 and nothing else is set). Thrown as
// an error by every call to the service that did not end with a usable reply.
//
// It carries only what may be shown or logged: the status, a code from the
// service's closed list of safe codes, the service's request id in canonical
// lower-case UUID form, and the two fixed selectors of a document-parser
// failure. The one constructor sanitises whatever it is given, so no
// instance breaks these rules whoever builds it: an unknown code, a malformed
// request id or unexpected parser details are dropped, never kept.
// An immutable value; may cross threads.
class HTTPFailure : public std::exception {
 public:
  // Exactly the keys "operation" and "stage" when present.
  using DocumentParserDetails = std::map<std::string, std::string>;
  // Gives the next piece of a reply body as it streams in, or nothing at its
  // end; may throw (a transport error, CancellationError).
  using NextChunk = std::function<Task<std::optional<std::string>>()>;

  // The most bytes of an error body that are ever read or parsed.
  static constexpr std::size_t maximumErrorBytes = 1024;

  explicit HTTPFailure(std::int64_t status, std::optional<std::string> safeCode = std::nullopt,
                       std::optional<std::string> requestID = std::nullopt,
                       std::optional<DocumentParserDetails> documentParserDetails = std::nullopt);

  // From an error body of the service (untrusted bytes): a strict JSON object
  // of at most 1024 bytes whose "code", "request_id" and "details" are read
  // when they have the right type. Any other body gives the status alone.
  static HTTPFailure fromBody(std::int64_t status, std::string_view body);

  // Reads an error body of at most 1024 bytes and reduces it to the JSON
  // object of the fields that survive sanitising ("code", "request_id",
  // "details"; sorted keys), or to empty bytes when none survives. A body
  // announced (`expectedLength`, -1 when unknown) or found to be longer than
  // 1024 bytes is abandoned and gives empty bytes. Throws only
  // CancellationError (for a cancelled task) and a cancelled TransportError;
  // every other read failure gives empty bytes.
  static Task<std::string> boundedErrorBody(NextChunk nextChunk, std::int64_t status,
                                            std::int64_t expectedLength);

  // True when `code` is exactly one of the service's safe codes (compared
  // byte for byte), the only codes a failure keeps and the only service
  // error codes that may be shown.
  static bool isSafeCode(std::string_view code);

  // The status of the HTTPFailure `error` holds, or nothing when it holds
  // another failure (a transport error, a cancellation) or none.
  static std::optional<std::int64_t> statusOf(const std::exception_ptr& error);

  // True exactly when `error` holds an HTTPFailure with status 401, 403, 404
  // or 410: a note, list or workspace refused or gone, as opposed to a
  // passing failure.
  static bool isDenied(const std::exception_ptr& error);

  std::int64_t status() const { return status_; }
  const std::optional<std::string>& safeCode() const { return safeCode_; }
  const std::optional<std::string>& requestID() const { return requestID_; }
  const std::optional<DocumentParserDetails>& documentParserDetails() const {
    return documentParserDetails_;
  }

  // The check-code text a user message ends with, e.g.
  // "（確認コード: VERSION_CONFLICT / HTTP 409 / request_id: …）", or the empty
  // string when there is nothing to show. Appended directly after the
  // sentence's final "。".
  std::string safePresentationSuffix() const;

  // The sentence for a document-parser outage (503 with the code
  // "DOCUMENT_PARSER_UNAVAILABLE"), else nothing.
  std::optional<std::string> documentParserMessage() const;

  const char* what() const noexcept override;

 private:
  std::int64_t status_;
  std::optional<std::string> safeCode_;
  std::optional<std::string> requestID_;
  std::optional<DocumentParserDetails> documentParserDetails_;
  std::string what_;
};

}  // namespace norvale
