/*
 * Asks a service origin whether it is ready and turns the answer into plain completion or an
 * exception. check builds the URL and hands it to checkURL, which puts the five-second deadline
 * around exchange; exchange opens the request, collects the body under the size limit and passes
 * it to validate. Wrong replies end in refuse(), while transport errors and cancellation pass
 * through as they are.
 */
#include "features/launch/rules/NativeClientReadiness.h"

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Deadline.h"
#include "base/async/Task.h"
#include "base/check/Verify.h"
#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "features/launch/rules/LaunchConfigurationChecks.h"
#include "features/launch/rules/NativeLaunchConfiguration.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/HTTPTransport.h"
#include "platform/net/TransportError.h"

namespace norvale {

namespace {

constexpr std::string_view kProtocol = "quorel-native-v1";

using launch::refuse;

HTTPRequest readinessRequest(std::string url) {
  HTTPRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers.set("Accept", "application/json");
  // The transport's own limits, for a transport that enforces them; the
  // deadline in checkURL holds whatever the transport does.
  request.idleTimeout = NativeClientReadiness::timeout;
  request.totalTimeout = NativeClientReadiness::timeout;
  request.maxResponseBytes = NativeClientReadiness::maxReplyBytes;
  return request;
}

// One exchange, without the overall deadline.
Task<void> exchange(HTTPTransport& transport, std::string url) {
  HTTPStreamingResponse response = co_await transport.open(readinessRequest(std::move(url)));
  VERIFY(response.body != nullptr);
  const std::size_t limit = NativeClientReadiness::maxReplyBytes;
  // A negative length means none was announced, so the sign is tested before the cast; -1 cast to
  // unsigned would look like a huge length and be refused.
  if (response.head.status != 200 ||
      (response.head.expectedLength >= 0 &&
       static_cast<std::uint64_t>(response.head.expectedLength) > limit)) {
    // refuse() throws, so the transfer has to be cancelled before it.
    response.body->cancel();
    refuse();
  }
  std::string body;
  for (;;) {
    co_await checkCancellation();
    std::optional<std::string> piece = co_await response.body->next();
    if (!piece) break;
    // The body never exceeds the limit here, so the subtraction cannot wrap. With 1000 bytes held,
    // a piece of 24 fits and one of 25 is refused before it is appended.
    if (piece->size() > limit - body.size()) {
      response.body->cancel();
      refuse();
    }
    body += *piece;
  }
  NativeClientReadiness::validate(body, response.head.status);
}

}  // namespace

Task<void> NativeClientReadiness::check(HTTPTransport& transport,
                                        const NativeLaunchConfiguration& configuration) {
  // Built before the first suspension: the configuration need not outlive
  // this call.
  return checkURL(transport, configuration.origin() + std::string(path));
}

Task<void> NativeClientReadiness::checkURL(HTTPTransport& transport, std::string url) {
  bool timedOut = false;
  try {
    co_await withDeadline(ClockKind::uptime, timeout, exchange(transport, std::move(url)));
  } catch (const DeadlineExceededError&) {
    timedOut = true;
  }
  // Reported as the transport reports its own time-outs.
  if (timedOut) throw TransportError(TransportErrorKind::timedOut, "no readiness reply in time");
}

void NativeClientReadiness::validate(std::string_view body, int status) {
  if (status != 200 || body.size() > maxReplyBytes) refuse();
  nlohmann::json reply;
  try {
    reply = StrictJSON::parse(body, maxReplyBytes);
  } catch (const std::exception&) {
    refuse();
  }
  // The key set is settled first, so that the at() calls below find their members.
  if (!keys(reply, {"ready", "protocol"})) refuse();
  const nlohmann::json& ready = reply.at("ready");
  // The type is tested before the value is read: get<bool>() on the number 1 would throw the JSON
  // library's own error instead of the refusal callers expect.
  if (!ready.is_boolean() || !ready.get<bool>()) refuse();
  const nlohmann::json& protocol = reply.at("protocol");
  if (!protocol.is_string() || protocol.get_ref<const std::string&>() != kProtocol) refuse();
}

}  // namespace norvale
