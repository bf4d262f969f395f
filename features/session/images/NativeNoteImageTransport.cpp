/*
 * Downloads one binary reply while holding it to a byte limit and a deadline. The public load runs
 * loadWithin, which sends the request, judges the head and then collects the body piece by piece,
 * and load turns transport timeouts into the image timeout. Success replies must announce their
 * length up front, while error replies need no length but get a much smaller cap. Each refusal
 * made after the head has arrived cancels the stream before throwing.
 */
#include "features/session/images/NativeNoteImageTransport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "base/async/Task.h"
#include "base/json/BridgeValues.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "platform/net/HTTPBodyStream.h"
#include "platform/net/HTTPStreamingResponse.h"
#include "platform/net/HTTPTransport.h"
#include "platform/net/TransportError.h"

namespace norvale {

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 1 to 16 ASCII digits, no sign, no leading zero, 1 ... 2^53 - 1.
std::optional<std::uint64_t> strictDecimal(const std::string& text) {
  // Sixteen digits always fit in 64 bits, so the loop cannot overflow. The leading-zero test also
  // refuses "0" itself, so a success reply announcing an empty body is not accepted.
  if (text.empty() || text.size() > 16 || text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Still needed after the digit limit: 9999999999999999 has 16 digits but lies above 2^53 - 1,
  // which is 9007199254740991.
  if (value > static_cast<std::uint64_t>(kMaxSafeInteger)) return std::nullopt;
  return value;
}

Nanoseconds timeLeft(const NativeNoteImageDeadline& deadline) {
  const auto left =
      std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(deadline.remaining()));
  // The clock is read again after the caller's deadline check, so the rest may have shrunk to zero
  // or below; the timeouts then get 1 ms.
  return std::max<Nanoseconds>(left, std::chrono::milliseconds(1));
}

// Request and deadline are taken by value and live in the coroutine frame across suspensions. The
// transport is only referenced and must outlive the task.
Task<NativeNoteImageResponse> loadWithin(HTTPTransport& transport, HTTPRequest request,
                                         std::size_t limit, NativeNoteImageDeadline deadline) {
  if (!deadline.isBefore()) throw NativeNoteImageFailure("IMAGE_TIMEOUT");
  co_await checkCancellation();
  const Nanoseconds left = timeLeft(deadline);
  request.idleTimeout = left;
  request.totalTimeout = left;

  HTTPStreamingResponse response = co_await transport.open(std::move(request));
  HTTPBodyStream& body = *response.body;
  const int status = response.head.status;
  if (isRedirect(status)) {
    body.cancel();
    throw NativeNoteImageFailure("IMAGE_CONTENT_UNAVAILABLE");
  }
  const bool success = status >= 200 && status <= 299;
  const std::size_t cap = success ? limit : NativeNoteImageTransport::maximumErrorBytes;
  std::string data;
  if (success) {
    const auto lengths = response.head.headers.getAll("Content-Length");
    const auto announced = lengths.size() == 1 ? strictDecimal(lengths[0]) : std::nullopt;
    if (!announced || *announced > limit) {
      body.cancel();
      throw NativeNoteImageFailure("IMAGE_INTEGRITY_FAILED");
    }
    // Reached only for an announced length within the limit, so a reply cannot make this reserve
    // more than limit bytes.
    data.reserve(static_cast<std::size_t>(*announced));
  }

  for (;;) {
    std::optional<std::string> piece;
    bool failedAfterErrorStatus = false;
    try {
      piece = co_await body.next();
    } catch (...) {
      // On success the original exception goes up, so load can still recognize a transport
      // timeout. After an error status, that status is reported instead.
      if (success) throw;
      failedAfterErrorStatus = true;
    }
    if (failedAfterErrorStatus) throw HTTPFailure(status);
    if (!piece) break;
    if (!deadline.isBefore()) {
      body.cancel();
      throw NativeNoteImageFailure("IMAGE_TIMEOUT");
    }
    // Written as a subtraction because data never exceeds cap, so it cannot wrap. With a cap of
    // 1000 and 950 bytes held, a piece of 100 is more than the remaining 50 and is refused without
    // being appended.
    if (piece->size() > cap - data.size()) {
      body.cancel();
      if (success) throw NativeNoteImageFailure("IMAGE_INTEGRITY_FAILED");
      throw HTTPFailure(status);
    }
    data += *piece;
  }
  co_return NativeNoteImageResponse{std::make_shared<NativeNoteImageBody>(std::move(data)), status,
                                    std::move(response.head.headers)};
}

}  // namespace

Task<NativeNoteImageResponse> NativeNoteImageTransport::load(HTTPTransport& transport,
                                                             HTTPRequest request, std::size_t limit,
                                                             NativeNoteImageDeadline deadline) {
  std::optional<NativeNoteImageResponse> response;
  std::exception_ptr error;
  try {
    response = co_await loadWithin(transport, std::move(request), limit, deadline);
  } catch (const TransportError& failure) {
    // The request's timeouts are the deadline's, so a timed-out exchange
    // (before the reply's head or during its body) is the image timeout,
    // not a connection failure.
    if (failure.kind() != TransportErrorKind::timedOut && deadline.isBefore()) throw;
    // Reached for timedOut, and for any other transport error once the deadline has passed: a
    // connection lost at second 11 of a deadline at 10 is also a timeout.
    error = std::make_exception_ptr(NativeNoteImageFailure("IMAGE_TIMEOUT"));
  }
  if (error) std::rethrow_exception(error);
  co_return std::move(*response);
}

}  // namespace norvale
