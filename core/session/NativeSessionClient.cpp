/*
 * Sends one user's authenticated requests to a single origin and keeps the session's tokens fresh.
 * A call checks that the session is usable, renews the access token when it is due, sends, and on
 * a 401 may renew and repeat once. Calls suspend at each co_await, so they remember epoch_ at the
 * start and compare it afterwards: a changed value means the session they began in has ended.
 * tokenVersion_ tells a call whether another one has already renewed the tokens. The refresh token
 * lives in the vault and in memory, and callers share one refresh task.
 */
#include "core/session/NativeSessionClient.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>
#include <vector>

#include "core/async/CancellationError.h"
#include "core/async/Executor.h"
#include "core/async/Task.h"
#include "core/noteimages/NativeNoteImageFailure.h"
#include "core/session/FolderFilesFailure.h"
#include "core/session/HTTPFailure.h"
#include "core/session/KeychainFailure.h"
#include "core/session/NativeJSONResponseBounds.h"
#include "core/session/OAuthTokens.h"
#include "core/session/RefreshVault.h"
#include "core/session/SessionFailure.h"
#include "core/session/TranscriptPlaybackFailure.h"
#include "core/text/ASCII.h"
#include "core/transcripts/TranscriptPlaybackTarget.h"
#include "platform/net/HTTPBodyStream.h"
#include "platform/net/HTTPStreamingResponse.h"
#include "platform/net/HTTPTransport.h"
#include "platform/net/TransportError.h"
#include "strict-json/BridgeValues.h"
#include "strict-json/CanonicalJSON.h"
#include "strict-json/JSONText.h"
#include "strict-json/StrictJSON.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = SessionFailure::Kind;

constexpr std::size_t kContainerFoldersBytes = 8388608;
constexpr std::size_t kImageBytes = 20971520;
constexpr std::size_t kCurrentNoteBytes = 25165824;
constexpr std::size_t kFolderFileBytes = 20971520;
// A 44-byte WAV header and 30 s of 24 kHz 16-bit mono audio.
constexpr std::size_t kAudioReadReplyBytes = 1440044;
// 5 s of the same audio.
constexpr std::size_t kAudioChunkBytes = 240000;
constexpr std::size_t kAudioRangeBytes = 240000;
constexpr std::int64_t kLastRangeByte = 4294967293;
constexpr std::size_t kAttachmentBytes = 20971520;
constexpr std::size_t kAttachmentReplyBytes = 65536;
constexpr auto kRequestTimeout = std::chrono::seconds(60);
constexpr auto kCaptureControlTimeout = std::chrono::seconds(30);

[[noreturn]] void fail(Kind kind) {
  throw SessionFailure(kind);
}

bool isSuccess(int status) {
  return status >= 200 && status <= 299;
}

using ascii::isAlpha;
using ascii::isDigit;
using ascii::isUnreserved;
using ascii::lower;

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool isSubDelim(char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 0x0F];
}

// A path as a URL's path: characters a path may hold stay, every other byte
// ("%" included) is percent-encoded.
std::string encodePath(std::string_view path) {
  // Expects plain text: since "%" is not among the kept characters, "a b" becomes "a%20b", but a
  // path that already holds "a%20b" becomes "a%2520b".
  std::string out;
  for (char c : path) {
    if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/')
      out += c;
    else
      appendEscaped(out, static_cast<unsigned char>(c));
  }
  return out;
}

// Query names and values keep only unreserved characters, so "&", "=", "+"
// and "#" in a value can never change the query's shape.
std::string encodeQueryComponent(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (isUnreserved(c))
      out += c;
    else
      appendEscaped(out, static_cast<unsigned char>(c));
  }
  return out;
}

bool isLowerCanonicalUUID(std::string_view text) {
  const auto uuid = crypto::UUID::parse(text);
  return uuid && uuid->lowercaseString() == text;
}

// POST /v1/capture-sessions/{lower uuid}/control without query: the one
// request with the shorter timeout.
bool isCaptureControl(std::string_view path, std::string_view method, bool hasQuery) {
  constexpr std::string_view prefix = "/v1/capture-sessions/";
  constexpr std::string_view suffix = "/control";
  if (method != "POST" || hasQuery) return false;
  if (path.size() != prefix.size() + 36 + suffix.size()) return false;
  if (!path.starts_with(prefix) || !path.ends_with(suffix)) return false;
  return isLowerCanonicalUUID(path.substr(prefix.size(), 36));
}

// Search and palette queries stop as soon as their task is cancelled: a
// newer query has replaced them.
bool searchGuardApplies(std::string_view path, std::string_view method,
                        const NativeSessionClient::Query& query) {
  return (path == "/v1/search" || path == "/v1/palette/query") && method == "POST" && query.empty();
}

std::string pathOfURL(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const std::size_t slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return {};
  const std::size_t end = url.find_first_of("?#", slash);
  return url.substr(slash, end == std::string::npos ? std::string::npos : end - slash);
}

// Reply bodies that a HEAD, a 204 or a 304 announce are never sent, so their
// announced length says nothing about what will be read.
std::int64_t announcedBody(std::string_view method, const HTTPResponseHead& head) {
  if (method == "HEAD" || head.status == 204 || head.status == 304) return -1;
  return head.expectedLength;
}

// Adapts a body stream to the callback the collecting functions take. It holds a plain pointer, so
// the response that owns the stream has to stay alive until the collector has finished; exchange
// and binaryExchange keep it in a local for that time.
struct BodyReader {
  HTTPBodyStream* stream;
  Task<std::optional<std::string>> operator()() const { return stream->next(); }
};

const std::string* stringMember(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool validToken(const std::string* token) {
  return token && !token->empty() && token->size() <= NativeSessionClient::maximumTokenBytes;
}

// Failures of the request that prove the service never received it: the
// refresh token it carried is still unused.
bool neverReachedService(const std::exception_ptr& error) {
  // Rethrowing is the way to look inside an exception_ptr. Four failures to find or reach the host
  // count as proof. Any other transport error gives false, because the service may have used up
  // the token by then.
  try {
    std::rethrow_exception(error);
  } catch (const TransportError& transport) {
    switch (transport.kind()) {
      case TransportErrorKind::cannotConnectToHost:
      case TransportErrorKind::notConnectedToInternet:
      case TransportErrorKind::cannotFindHost:
      case TransportErrorKind::dnsLookupFailed:
        return true;
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

bool isVaultFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const KeychainFailure&) {
    return true;
  } catch (const SessionFailure& failure) {
    return failure.kind() == Kind::storage;
  } catch (...) {
    return false;
  }
}

// A vault error as the client reports it: the Keychain status when there is
// one, else SessionFailure::storage.
[[noreturn]] void rethrowVaultError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const KeychainFailure&) {
    throw;
  } catch (...) {
    fail(Kind::storage);
  }
}

// The pieces of a path split at "/", empty pieces kept.
std::vector<std::string_view> splitPath(std::string_view path) {
  // "/v1/audio/x" gives four pieces, the first one empty because of the leading slash. Keeping
  // empty pieces means that a doubled or trailing slash changes the count, so callers that compare
  // the count refuse such paths.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(path.substr(start));
      return pieces;
    }
    pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool isAnyCaseUUID(std::string_view text) {
  return crypto::UUID::parse(text).has_value();
}

// One or more ASCII digits whose value fits an unsigned 64-bit integer.
bool isSequence(std::string_view text) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. At 1844674407370955161 with the next digit 6 the
    // bound is 1844674407370955160, so 18446744073709551616 is refused, while the same start
    // followed by 5 still fits.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Header values and idempotency keys: well-formed UTF-8 of `minimum` to 128
// bytes without a control character (below U+0020, or U+007F).
bool isHeaderText(std::string_view text, std::size_t minimum) {
  if (text.size() < minimum || text.size() > 128) return false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return jsontext::isValidUtf8(text);
}

// The timeout of a deadline-bound request: the time left, at least 1 ms.
Nanoseconds deadlineTimeout(const NativeNoteImageDeadline& deadline) {
  const auto left =
      std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(deadline.remaining()));
  return std::max<Nanoseconds>(left, std::chrono::milliseconds(1));
}

[[noreturn]] void imageTimeout() {
  throw NativeNoteImageFailure("IMAGE_TIMEOUT");
}

void dispatch(const NativeSessionClient::BeforeDispatch& beforeDispatch) {
  if (beforeDispatch) beforeDispatch();
}

}  // namespace

// Throws invalidConfiguration for a bad origin, a bad user ID or a missing vault. Without a clock
// argument the executor's clock is used. No session is started here: startFixture, adoptLogin or
// restoreLogin does that. The user ID is kept in lower case because later checks compare it as
// text.
NativeSessionClient::NativeSessionClient(std::string_view url, std::string_view userID,
                                         std::unique_ptr<RefreshVault> vault,
                                         HTTPTransport& transport, Executor& executor,
                                         const Clock* clock, NoteImageTransport noteImageTransport)
    : origin_(normalizedOrigin(url)),
      vault_(std::move(vault)),
      transport_(transport),
      clock_(clock ? *clock : executor.clock()),
      noteImageTransport_(std::move(noteImageTransport)),
      lifetimeOwner_(crypto::UUID::random()),
      scope_(executor) {
  const auto user = crypto::UUID::parse(userID);
  if (!user || !vault_) fail(Kind::invalidConfiguration);
  userID_ = user->lowercaseString();
}

NativeSessionClient::~NativeSessionClient() = default;

std::string NativeSessionClient::normalizedOrigin(std::string_view url) {
  // scheme ":" "//" authority [ "/" ] and nothing else.
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) fail(Kind::invalidConfiguration);
  const std::string_view scheme = url.substr(0, colon);
  if (!isAlpha(scheme[0])) fail(Kind::invalidConfiguration);
  for (char c : scheme)
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
      fail(Kind::invalidConfiguration);
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) fail(Kind::invalidConfiguration);
  rest.remove_prefix(2);
  if (rest.find_first_of("?#") != std::string_view::npos) fail(Kind::invalidConfiguration);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos && rest.substr(slash) != "/")
    fail(Kind::invalidConfiguration);
  if (authority.find('@') != std::string_view::npos) fail(Kind::invalidConfiguration);

  std::string_view host = authority;
  std::optional<std::string_view> portText;
  // An IPv6 host stands in brackets and holds colons of its own, so the port is looked for after
  // the closing bracket: "[::1]:8443" splits into "[::1]" and "8443". The brackets stay part of
  // the host.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) fail(Kind::invalidConfiguration);
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') fail(Kind::invalidConfiguration);
      portText = after.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2))
      if (!isDigit(c) && !isAlpha(c) && c != ':' && c != '.') fail(Kind::invalidConfiguration);
  } else {
    const std::size_t portColon = authority.find(':');
    if (portColon != std::string_view::npos) {
      host = authority.substr(0, portColon);
      portText = authority.substr(portColon + 1);
    }
    for (char c : host)
      if (!isUnreserved(c) && !isSubDelim(c)) fail(Kind::invalidConfiguration);
  }
  if (host.empty()) fail(Kind::invalidConfiguration);

  const std::string lowerScheme = lowered(scheme);
  const std::string lowerHost = lowered(host);
  if (lowerScheme != "https" && !(lowerScheme == "http" && lowerHost == "127.0.0.1"))
    fail(Kind::invalidConfiguration);

  std::optional<unsigned> port;
  if (portText) {
    // At most five digits keeps the sum far below overflow, and a value such as 99999 is then
    // refused by the range test. An empty port, as in "host:", is an error and does not mean the
    // default.
    if (portText->empty() || portText->size() > 5) fail(Kind::invalidConfiguration);
    unsigned value = 0;
    for (char c : *portText) {
      if (!isDigit(c)) fail(Kind::invalidConfiguration);
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) fail(Kind::invalidConfiguration);
    port = value;
  }
  std::string result = lowerScheme + "://" + lowerHost;
  const bool defaultPort =
      port && ((lowerScheme == "https" && *port == 443) || (lowerScheme == "http" && *port == 80));
  if (port && !defaultPort) result += ":" + std::to_string(*port);
  return result;
}

// --- Lifetime and state --------------------------------------------------

bool NativeSessionClient::usable() const {
  // A refreshing client still takes calls; those whose token is due join the running refresh in
  // refreshSession instead of failing.
  return state_ == SessionState::active || state_ == SessionState::refreshing;
}

Nanoseconds NativeSessionClient::now() const {
  return clock_.now(ClockKind::continuous);
}

void NativeSessionClient::setState(SessionState state) {
  // Pilot status belongs to a live session, so the three end states clear it. Like the change of
  // state_, this happens before the listener runs, so a listener that asks the client sees the new
  // values.
  if (state == SessionState::signedOut || state == SessionState::reloginRequired ||
      state == SessionState::storageFailure)
    pilotActive_ = false;
  state_ = state;
  if (onState_) onState_(state);
}

void NativeSessionClient::resetLifetime() {
  // Ends the current lifetime without changing state_ or the vault; callers decide about both. The
  // epoch moves before the refresh is cancelled, so the refresh finds on waking that its result no
  // longer counts. Other requests in flight are not cancelled here; they stop at their next epoch
  // check.
  ++epoch_;
  if (refreshTask_.isValid()) refreshTask_.cancel();
  refreshTask_ = {};
  access_.clear();
  refresh_.clear();
}

// Tokens leave memory first, then the vault. If the vault cannot be cleared, the state becomes
// storageFailure instead of the requested one, because a refresh token may still be stored there.
void NativeSessionClient::terminate(SessionState state) {
  resetLifetime();
  try {
    vault_->remove();
  } catch (...) {
    setState(SessionState::storageFailure);
    return;
  }
  setState(state);
}

// Does not return: it ends the session as storageFailure and then throws the vault's error on to
// the caller. The catch blocks that use it therefore need no return of their own.
void NativeSessionClient::endForVault(std::exception_ptr error) {
  terminate(SessionState::storageFailure);
  rethrowVaultError(std::move(error));
}

// Leaves the vault untouched, unlike terminate and logout, so restoreLogin can pick up the stored
// refresh token later.
void NativeSessionClient::close() {
  resetLifetime();
  setState(SessionState::signedOut);
}

// Starts a session from given tokens in one of three ways. A refresh token is written to the
// vault; an access token alone clears the vault; with neither, the refresh token is read from the
// vault. Without an access token the first call has to refresh, and with no token at all the
// client ends up signed out.
void NativeSessionClient::startFixture(const std::string& access,
                                       const std::optional<std::string>& refresh,
                                       std::int64_t expiresIn) {
  if (expiresIn < 1 || expiresIn > 900 || access.size() > maximumTokenBytes)
    fail(Kind::invalidConfiguration);
  resetLifetime();
  pilotActive_ = false;
  try {
    if (refresh && !refresh->empty()) {
      if (refresh->size() > maximumTokenBytes) fail(Kind::storage);
      vault_->write(*refresh);
      refresh_ = *refresh;
    } else if (!access.empty()) {
      vault_->remove();
    } else {
      refresh_ = vault_->read().value_or("");
    }
  } catch (...) {
    endForVault(std::current_exception());
  }
  if (!access.empty()) {
    access_ = access;
    expiry_ = now() + std::chrono::seconds(expiresIn);
  } else if (refresh_.empty()) {
    setState(SessionState::signedOut);
    return;
  } else {
    expiry_ = Nanoseconds::min();
  }
  ++tokenVersion_;
  setState(SessionState::active);
}

void NativeSessionClient::adoptLogin(const OAuthTokens& tokens) {
  // Checked before resetLifetime, so tokens of another user leave the current session as it was.
  if (tokens.userID != userID_) fail(Kind::invalidTokens);
  resetLifetime();
  try {
    // The vault comes before memory: if the write fails, no new token has been taken over and the
    // session ends.
    vault_->write(tokens.refresh);
  } catch (...) {
    endForVault(std::current_exception());
  }
  pilotActive_ = tokens.pilotStatus == "ACTIVE";
  access_ = tokens.access;
  refresh_ = tokens.refresh;
  expiry_ = now() + accessLifetime;
  ++tokenVersion_;
  setState(SessionState::active);
}

// --- Requests --------------------------------------------------------------

HTTPRequest NativeSessionClient::request(std::string_view path, std::string_view method,
                                         const std::optional<std::string>& data,
                                         const std::optional<std::string>& key,
                                         std::string_view bearer, const Query& query) const {
  // Tests the plain path, before encoding. The prefix and the ban on ".." keep requests under
  // /v1/. A query has to come through the query parameter, where its parts are encoded.
  if (!path.starts_with("/v1/") || path.find("..") != std::string_view::npos ||
      path.find_first_of("?#") != std::string_view::npos)
    fail(Kind::invalidConfiguration);
  HTTPRequest request;
  request.url = origin_ + encodePath(path);
  if (!query.empty()) {
    request.url += '?';
    bool first = true;
    for (const QueryItem& item : query) {
      if (!first) request.url += '&';
      first = false;
      request.url += encodeQueryComponent(item.name);
      if (item.value) {
        request.url += '=';
        request.url += encodeQueryComponent(*item.value);
      }
    }
  }
  request.method = std::string(method);
  if (data) request.body = *data;
  request.idleTimeout =
      isCaptureControl(path, method, !query.empty()) ? kCaptureControlTimeout : kRequestTimeout;
  request.headers.add("Accept", "application/json");
  request.headers.add("Cache-Control", "no-store");
  if (!bearer.empty()) request.headers.add("Authorization", "Bearer " + std::string(bearer));
  if (data) request.headers.add("Content-Type", "application/json");
  if (key) request.headers.add("Idempotency-Key", *key);
  return request;
}

Task<NativeSessionClient::RawReply> NativeSessionClient::exchange(
    HTTPRequest request, std::optional<std::size_t> successCap) {
  const std::string path = pathOfURL(request.url);
  const std::string method = request.method.empty() ? "GET" : request.method;
  HTTPStreamingResponse response = co_await transport_.open(std::move(request));
  RawReply reply;
  reply.status = response.head.status;
  const std::int64_t expected = announcedBody(method, response.head);
  // There are three ways to read the body. With a cap, a successful reply is collected here and an
  // overrun is flagged in overCap, not thrown. Without one, NativeJSONResponseBounds sets the
  // limit by path and method. Error replies go through HTTPFailure's bounded reader, with or
  // without a cap.
  if (isSuccess(reply.status) && successCap) {
    bool over = expected >= 0 && static_cast<std::uint64_t>(expected) > *successCap;
    while (!over) {
      std::optional<std::string> piece = co_await response.body->next();
      if (!piece) break;
      // The collected body stays within the cap, so the subtraction cannot wrap. With a cap of
      // 65536 and 65000 bytes held, 536 more fit, and a piece of 600 sets over.
      if (piece->size() > *successCap - reply.body.size()) {
        over = true;
        break;
      }
      reply.body += *piece;
    }
    if (over) {
      reply.body.clear();
      reply.overCap = true;
    }
  } else if (isSuccess(reply.status)) {
    NativeJSONResponseBounds::NextChunk next = BodyReader{response.body.get()};
    reply.body =
        co_await NativeJSONResponseBounds::collectSuccess(std::move(next), path, method, expected);
  } else {
    HTTPFailure::NextChunk next = BodyReader{response.body.get()};
    reply.body = co_await HTTPFailure::boundedErrorBody(std::move(next), reply.status, expected);
  }
  // Whatever is left of the body is dropped with the stream.
  response.body->cancel();
  co_return reply;
}

// An error status is returned with its bounded body and not thrown, so transcriptAudioRange can
// act on a 401. A successful reply has to announce between 0 and 240000 bytes, and the running
// count below holds the bytes that really arrive to the same limit, whatever was announced.
Task<NativeBinaryResponse> NativeSessionClient::binaryExchange(HTTPRequest request) {
  const std::string method = request.method.empty() ? "GET" : request.method;
  HTTPStreamingResponse response = co_await transport_.open(std::move(request));
  NativeBinaryResponse reply;
  reply.status = response.head.status;
  const std::int64_t expected = announcedBody(method, response.head);
  if (!isSuccess(reply.status)) {
    HTTPFailure::NextChunk next = BodyReader{response.body.get()};
    reply.data = co_await HTTPFailure::boundedErrorBody(std::move(next), reply.status, expected);
    response.body->cancel();
    co_return reply;
  }
  const TranscriptPlaybackFailure invalid(TranscriptPlaybackFailure::Kind::responseInvalid);
  // A range reply must say how long it is, and be short, before any byte is read.
  if (expected < 0 || expected > static_cast<std::int64_t>(kAudioRangeBytes)) {
    response.body->cancel();
    throw invalid;
  }
  for (;;) {
    std::optional<std::string> piece = co_await response.body->next();
    if (!piece) break;
    if (piece->size() > kAudioRangeBytes - reply.data.size()) {
      response.body->cancel();
      throw invalid;
    }
    reply.data += *piece;
  }
  reply.contentRange = response.head.headers.get("Content-Range");
  reply.contentLength = response.head.headers.get("Content-Length");
  reply.contentType = response.head.headers.get("Content-Type");
  co_return reply;
}

Task<json> NativeSessionClient::call(std::string path, std::string method, std::optional<json> body,
                                     std::optional<std::string> key, Query query,
                                     BeforeDispatch beforeDispatch) {
  co_return co_await jsonCall(std::move(path), std::move(method), std::move(body), std::move(key),
                              std::move(query), std::move(beforeDispatch),
                              ContainerProjection::legacy);
}

Task<json> NativeSessionClient::containerCall(std::string path, std::string method,
                                              std::optional<json> body,
                                              std::optional<std::string> key, Query query,
                                              ContainerProjection projection,
                                              BeforeDispatch beforeDispatch) {
  constexpr std::string_view containerPrefix = "/v1/containers/";
  bool admitted = false;
  // Admits only the routes listed here, before any token work starts. Folders is tested first
  // because it also matches the prefix, and it requires managementV2. What else follows
  // /v1/containers/ in a GET must be a lower-case UUID. The three POST routes take any projection
  // but need an idempotency key.
  if (method == "GET") {
    if (path == "/v1/containers/folders")
      admitted = projection == ContainerProjection::managementV2;
    else if (path == "/v1/containers")
      admitted = true;
    else if (path.starts_with(containerPrefix))
      admitted = isLowerCanonicalUUID(std::string_view(path).substr(containerPrefix.size()));
  } else if (method == "POST") {
    admitted = key && (path == "/v1/containers/personal-space" ||
                       path == "/v1/containers/changes" || path == "/v1/containers/preview");
  }
  if (!admitted) fail(Kind::invalidConfiguration);
  co_return co_await jsonCall(std::move(path), std::move(method), std::move(body), std::move(key),
                              std::move(query), std::move(beforeDispatch), projection);
}

// Names the POST requests that jsonCall may repeat after a 401 without an idempotency key. The
// length 61 is made up of 20 characters of prefix, 36 of UUID and 5 of suffix.
bool NativeSessionClient::retryableReadOnlyPost(std::string_view path, std::string_view method,
                                                const Query& query) {
  if (method != "POST" || !query.empty()) return false;
  if (path == "/v1/search" || path == "/v1/palette/query") return true;
  constexpr std::string_view prefix = "/v1/calendar/events/";
  constexpr std::string_view suffix = "/join";
  return path.size() == 61 && path.starts_with(prefix) && path.ends_with(suffix) &&
         isLowerCanonicalUUID(path.substr(prefix.size(), 36));
}

// Common path of call and containerCall. The hook runs at the start and again right before each
// send, because a refresh may have taken time in between and the request may no longer be wanted.
// A search also checks for cancellation after each wait. The result is a JSON object or an
// exception.
Task<json> NativeSessionClient::jsonCall(std::string path, std::string method,
                                         std::optional<json> body, std::optional<std::string> key,
                                         Query query, BeforeDispatch beforeDispatch,
                                         ContainerProjection projection) {
  const bool guarded = searchGuardApplies(path, method, query);
  if (guarded) co_await checkCancellation();
  if (beforeDispatch) beforeDispatch();
  if (!usable()) fail(Kind::ended);

  // Taken before the first refresh wait. A successful refresh raises tokenVersion_ but leaves the
  // epoch alone, so a changed epoch means that the session was ended or replaced, not renewed.
  const std::int64_t epoch = epoch_;
  if (access_.empty() || now() + refreshMargin >= expiry_) co_await refreshSession();
  if (guarded) co_await checkCancellation();
  if (epoch != epoch_) fail(Kind::ended);

  const std::int64_t version = tokenVersion_;
  std::optional<std::string> bytes;
  if (body) {
    if (!body->is_object()) fail(Kind::invalidConfiguration);
    // Encoded once, so that a repeat sends the same bytes under the same idempotency key.
    bytes = canonicalJSONData(*body);
  }
  HTTPRequest outgoing = request(path, method, bytes, key, access_, query);
  if (projection != ContainerProjection::legacy)
    outgoing.headers.add("X-Quorel-Container-Projection", std::string(rawValue(projection)));
  if (beforeDispatch) beforeDispatch();
  RawReply reply = co_await exchange(std::move(outgoing));
  if (guarded) co_await checkCancellation();
  if (epoch != epoch_) fail(Kind::ended);

  if (reply.status == 401) {
    // A repeat is allowed for reads, for requests with an idempotency key and for the POSTs named
    // in retryableReadOnlyPost. For the rest, a 401 ends the session at once.
    const bool repeatable = method == "GET" || method == "HEAD" || key.has_value() ||
                            retryableReadOnlyPost(path, method, query);
    if (!repeatable) {
      terminate(SessionState::reloginRequired);
      throw HTTPFailure(401);
    }
    // Another call may have renewed the tokens while this one waited.
    if (tokenVersion_ == version) co_await refreshSession();
    if (guarded) co_await checkCancellation();
    if (epoch != epoch_) fail(Kind::ended);
    HTTPRequest repeat = request(path, method, bytes, key, access_, query);
    if (projection != ContainerProjection::legacy)
      repeat.headers.add("X-Quorel-Container-Projection", std::string(rawValue(projection)));
    if (beforeDispatch) beforeDispatch();
    reply = co_await exchange(std::move(repeat));
    if (guarded) co_await checkCancellation();
    if (epoch != epoch_) fail(Kind::ended);
    // A second 401 ends the session. The call still goes on to decodeResponse, which throws the
    // failure built from the service's own body.
    if (reply.status == 401) terminate(SessionState::reloginRequired);
  }
  co_return decodeResponse(path, method, query, reply);
}

json NativeSessionClient::decodeResponse(const std::string& path, const std::string& method,
                                         const Query& query, const RawReply& reply) const {
  // Transcript resolver replies come first since they have their own limit and report each defect,
  // whether size, syntax or shape, as responseInvalid. Their error statuses fall through to the
  // common HTTPFailure below.
  if (auto limit = NativeJSONResponseBounds::transcriptResolverLimit(path, method);
      limit && isSuccess(reply.status)) {
    const TranscriptPlaybackFailure invalid(TranscriptPlaybackFailure::Kind::responseInvalid);
    if (reply.body.size() > *limit) throw invalid;
    json object;
    try {
      object = StrictJSON::parse(reply.body, *limit);
    } catch (...) {
      throw invalid;
    }
    if (!object.is_object()) throw invalid;
    return object;
  }
  if (!isSuccess(reply.status)) throw HTTPFailure::fromBody(reply.status, reply.body);
  const std::size_t limit = (method == "GET" && path == "/v1/containers/folders")
                                ? kContainerFoldersBytes
                                : NativeJSONResponseBounds::defaultBytes;
  if (method == "POST" && path == "/v1/invitation-verifications/complete" && query.empty() &&
      reply.status == 204 && reply.body.empty())
    return json::object();
  // Status 0 marks a reply that arrived with success but broke the size or shape rules, as opposed
  // to an error status of the service.
  if (reply.body.size() > limit) throw HTTPFailure(0);
  json object = StrictJSON::parse(reply.body, limit);
  if (!object.is_object()) throw HTTPFailure(0);
  return object;
}

// --- Raw bytes ----------------------------------------------------------------

bool NativeSessionClient::tokenDue() const {
  // refreshMargin makes a token count as due some time before it expires, so that it does not run
  // out on the way.
  return access_.empty() || now() + refreshMargin >= expiry_;
}

void NativeSessionClient::checkEpoch(std::int64_t epoch) const {
  if (epoch != epoch_) fail(Kind::ended);
}

Task<void> NativeSessionClient::prepareNoteImageFetch(std::int64_t epoch,
                                                      NativeNoteImageDeadline deadline,
                                                      BeforeDispatch beforeDispatch,
                                                      NoteImageCheckOrder order) {
  // Deadline, cancellation and hook are checked, the token is renewed if due, and then the checks
  // run again because the refresh may have taken long. The order decides which error wins when the
  // session has ended and the hook throws too: with epochBeforeDispatch it is
  // SessionFailure::ended, with dispatchBeforeEpoch the hook's own.
  if (!deadline.isBefore()) imageTimeout();
  co_await checkCancellation();
  dispatch(beforeDispatch);
  if (tokenDue()) co_await refreshSession();
  if (!deadline.isBefore()) imageTimeout();
  co_await checkCancellation();
  if (order == NoteImageCheckOrder::epochBeforeDispatch) {
    checkEpoch(epoch);
    dispatch(beforeDispatch);
  } else {
    dispatch(beforeDispatch);
    checkEpoch(epoch);
  }
}

Task<void> NativeSessionClient::checkNoteImageReply(NativeNoteImageResponse response,
                                                    std::int64_t epoch,
                                                    NativeNoteImageDeadline deadline,
                                                    BeforeDispatch beforeDispatch) {
  // The checks run once more when the reply is in, before the caller looks at status or bytes, so
  // a late reply is discarded even if it was a success.
  std::exception_ptr error;
  try {
    if (!deadline.isBefore()) imageTimeout();
    co_await checkCancellation();
    dispatch(beforeDispatch);
    checkEpoch(epoch);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    // The bytes of a fetch that no longer counts are released at once.
    if (response.body) response.body->retire();
    std::rethrow_exception(error);
  }
}

Task<NativeNoteImageResponse> NativeSessionClient::noteImageContent(
    NativeNoteImageLocator locator, bool probe, NativeNoteImageDeadline deadline,
    BeforeDispatch beforeDispatch) {
  if (!noteImageTransport_ || !usable()) throw NativeNoteImageFailure("IMAGE_STORAGE_UNAVAILABLE");
  const std::int64_t epoch = epoch_;
  co_await prepareNoteImageFetch(epoch, deadline, beforeDispatch,
                                 NoteImageCheckOrder::epochBeforeDispatch);
  Query query;
  for (auto& [name, value] : locator.query()) query.push_back({name, value});
  HTTPRequest outgoing = request("/v1/attachments/" + locator.assetID + "/content", "GET",
                                 std::nullopt, std::nullopt, access_, query);
  outgoing.headers.set("Accept", "image/png, image/jpeg");
  // Both ends of a byte range are inclusive, so 0-0 asks for one byte. The transport below gets a
  // limit of one byte to match, and a probe thus avoids loading the whole image.
  if (probe) outgoing.headers.set("Range", "bytes=0-0");
  outgoing.idleTimeout = deadlineTimeout(deadline);

  if (!deadline.isBefore()) imageTimeout();
  co_await checkCancellation();
  dispatch(beforeDispatch);
  checkEpoch(epoch);
  NativeNoteImageResponse response =
      co_await noteImageTransport_(std::move(outgoing), probe ? 1 : kImageBytes, deadline);
  co_await checkNoteImageReply(response, epoch, deadline, beforeDispatch);
  if (isSuccess(response.status)) co_return response;
  // A 401 is thrown like other error statuses here, with neither refresh nor repeat, and the
  // session goes on.
  throw HTTPFailure::fromBody(response.status, response.body->take());
}

// Goes through the image transport, so the deadline applies to it as well, and then parses the
// bytes as a JSON call would. The body is taken before the status is looked at, because an error
// reply needs its bytes too.
Task<json> NativeSessionClient::noteImageCurrentNote(NativeNoteImageLocator locator,
                                                     NativeNoteImageDeadline deadline,
                                                     BeforeDispatch beforeDispatch) {
  if (!noteImageTransport_ || !usable()) throw NativeNoteImageFailure("IMAGE_STORAGE_UNAVAILABLE");
  const std::int64_t epoch = epoch_;
  co_await prepareNoteImageFetch(epoch, deadline, beforeDispatch,
                                 NoteImageCheckOrder::epochBeforeDispatch);
  HTTPRequest outgoing = request("/v1/meetings/" + locator.meetingID + "/notes/" + locator.kind,
                                 "GET", std::nullopt, std::nullopt, access_, {});
  outgoing.idleTimeout = deadlineTimeout(deadline);
  NativeNoteImageResponse response =
      co_await noteImageTransport_(std::move(outgoing), kCurrentNoteBytes, deadline);
  co_await checkNoteImageReply(response, epoch, deadline, beforeDispatch);
  const std::string bytes = response.body->take();
  if (!isSuccess(response.status)) throw HTTPFailure::fromBody(response.status, bytes);
  if (bytes.size() > kCurrentNoteBytes) throw HTTPFailure(0);
  json object = StrictJSON::parse(bytes, kCurrentNoteBytes);
  if (!object.is_object()) throw HTTPFailure(0);
  co_return object;
}

Task<NativeNoteImageResponse> NativeSessionClient::folderFileContent(
    std::string id, NativeNoteImageDeadline deadline, BeforeDispatch beforeDispatch) {
  // A malformed ID, a missing transport and an ended session are reported alike, as
  // contextChanged.
  if (!isLowerCanonicalUUID(id) || !noteImageTransport_ || !usable())
    throw FolderFilesFailure(FolderFilesFailure::Kind::contextChanged);
  const std::int64_t epoch = epoch_;
  co_await prepareNoteImageFetch(epoch, deadline, beforeDispatch,
                                 NoteImageCheckOrder::dispatchBeforeEpoch);
  HTTPRequest outgoing = request("/v1/folder-documents/" + id + "/content", "GET", std::nullopt,
                                 std::nullopt, access_, {});
  outgoing.headers.set("Accept", "application/octet-stream");
  outgoing.idleTimeout = deadlineTimeout(deadline);
  NativeNoteImageResponse response =
      co_await noteImageTransport_(std::move(outgoing), kFolderFileBytes, deadline);
  co_await checkNoteImageReply(response, epoch, deadline, beforeDispatch);
  // A partial or other 2xx reply is not the whole document.
  if (response.status == 200) co_return response;
  throw HTTPFailure::fromBody(response.status, response.body->take());
}

bool NativeSessionClient::isRetainedCaptureChunkPath(std::string_view path) {
  // "/v1/capture-sessions/{uuid}/chunks/7" splits into six pieces, the first one empty. The UUID
  // may be in either case, unlike in the control path.
  const auto pieces = splitPath(path);
  return pieces.size() == 6 && pieces[0].empty() && pieces[1] == "v1" &&
         pieces[2] == "capture-sessions" && isAnyCaseUUID(pieces[3]) && pieces[4] == "chunks" &&
         isSequence(pieces[5]);
}

HTTPRequest NativeSessionClient::audioRequest(const std::string& path, const std::string& method,
                                              const std::optional<std::string>& data,
                                              const AudioHeaders& headers,
                                              const std::optional<std::string>& key,
                                              bool upload) const {
  // Starts from the defaults of request() and then overrides headers, the caller's coming last.
  // audioData has already limited those to the names on its lists, so they cannot replace
  // Authorization.
  HTTPRequest outgoing = request(path, method, data, key, access_, {});
  outgoing.headers.set("Accept", upload ? "application/json" : "audio/wav");
  if (upload) outgoing.headers.set("Content-Type", "application/octet-stream");
  for (const auto& [name, value] : headers) outgoing.headers.set(name, value);
  return outgoing;
}

Task<void> NativeSessionClient::guardUpload(std::int64_t epoch, BeforeDispatch beforeDispatch) {
  // Without a hook this does nothing. With one, the epoch and cancellation are checked on both
  // sides of it, since the hook is the caller's code and may itself end the session, for example
  // by calling close(), or cancel the task.
  if (!beforeDispatch) co_return;
  checkEpoch(epoch);
  co_await checkCancellation();
  beforeDispatch();
  checkEpoch(epoch);
  co_await checkCancellation();
}

Task<NativeSessionClient::AudioDataReply> NativeSessionClient::audioData(
    std::string path, std::string method, std::optional<std::string> data, AudioHeaders headers,
    std::optional<std::string> key, BeforeDispatch beforeDispatch) {
  static constexpr std::string_view retainedHeaders[] = {
      "x-content-sha256", "x-source",        "x-segment-id",         "x-first-sample",
      "x-sample-count",   "x-mono-start-ns", "x-capture-generation", "x-lease-version"};
  static constexpr std::string_view recoveryHeaders[] = {"x-content-sha256"};
  static constexpr std::string_view readHeaders[] = {"range"};

  // Serves three routes: reading audio, uploading a recovery chunk and uploading a retained
  // capture chunk. The route fixes the method, the permitted headers and whether body, key and
  // hook are needed. A call that does not fit throws invalidConfiguration before a token is
  // renewed or anything is sent.
  const auto pieces = splitPath(path);
  const bool read = pieces.size() == 4 && pieces[0].empty() && pieces[1] == "v1" &&
                    pieces[2] == "audio" && isAnyCaseUUID(pieces[3]);
  const bool recovery = pieces.size() == 6 && pieces[0].empty() && pieces[1] == "v1" &&
                        pieces[2] == "recoveries" && isAnyCaseUUID(pieces[3]) &&
                        pieces[4] == "chunks" && isSequence(pieces[5]);
  const bool retained = isRetainedCaptureChunkPath(path);
  std::span<const std::string_view> allowed;
  if (read) {
    if (method != "GET" || data || key) fail(Kind::invalidConfiguration);
    allowed = readHeaders;
  } else if (recovery || retained) {
    if (method != "PUT") fail(Kind::invalidConfiguration);
    // An upload needs between 1 and 240000 bytes, a hook, and a key under which it can be repeated
    // after a 401.
    if (!data || data->empty() || data->size() > kAudioChunkBytes || !key || !beforeDispatch)
      fail(Kind::invalidConfiguration);
    allowed = recovery ? std::span<const std::string_view>(recoveryHeaders)
                       : std::span<const std::string_view>(retainedHeaders);
  } else {
    fail(Kind::invalidConfiguration);
  }
  if (headers.size() > allowed.size()) fail(Kind::invalidConfiguration);
  // Names are compared in lower case, so "Range" and "range" count as duplicates and are refused;
  // otherwise the later one would silently override the earlier.
  std::vector<std::string> seen;
  for (const auto& [name, value] : headers) {
    const std::string lower = lowered(name);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) fail(Kind::invalidConfiguration);
    if (std::find(allowed.begin(), allowed.end(), lower) == allowed.end())
      fail(Kind::invalidConfiguration);
    if (!isHeaderText(value, 1)) fail(Kind::invalidConfiguration);
    seen.push_back(lower);
  }
  if (key && !isHeaderText(*key, 8)) fail(Kind::invalidConfiguration);

  if (!usable()) fail(Kind::ended);
  const std::int64_t epoch = epoch_;
  if (tokenDue()) co_await refreshSession();
  checkEpoch(epoch);
  const std::int64_t version = tokenVersion_;
  const std::optional<std::size_t> cap =
      read ? std::optional<std::size_t>(kAudioReadReplyBytes) : std::nullopt;

  HTTPRequest outgoing = audioRequest(path, method, data, headers, key, !read);
  co_await guardUpload(epoch, beforeDispatch);
  RawReply reply = co_await exchange(std::move(outgoing), cap);
  checkEpoch(epoch);
  if (reply.status == 401) {
    // Another request may have renewed the tokens meanwhile.
    if (tokenVersion_ == version) {
      co_await refreshSession();
      checkEpoch(epoch);
    }
    // Built anew because the first request was moved away and carried the refused token. Path,
    // body, key and headers stay the same, so this is a true repeat.
    HTTPRequest repeat = audioRequest(path, method, data, headers, key, !read);
    co_await guardUpload(epoch, beforeDispatch);
    reply = co_await exchange(std::move(repeat), cap);
    checkEpoch(epoch);
    if (reply.status == 401) {
      terminate(SessionState::reloginRequired);
      throw HTTPFailure::fromBody(reply.status, reply.body);
    }
  }
  // An audio reply over the cap fails here even with a success status; exchange has already
  // emptied its body.
  if (!isSuccess(reply.status) || reply.overCap)
    throw HTTPFailure::fromBody(reply.status, reply.body);
  co_return AudioDataReply{std::move(reply.body), reply.status};
}

HTTPRequest NativeSessionClient::rangeRequest(const std::string& assetID,
                                              const std::string& targetToken,
                                              std::int64_t firstByte, std::int64_t lastByte) const {
  HTTPRequest outgoing =
      request("/v1/audio/" + assetID, "GET", std::nullopt, std::nullopt, access_, {});
  outgoing.headers.set("Accept", "audio/wav");
  outgoing.headers.set("Range",
                       "bytes=" + std::to_string(firstByte) + "-" + std::to_string(lastByte));
  outgoing.headers.set("X-Transcript-Playback-Target", targetToken);
  return outgoing;
}

Task<NativeBinaryResponse> NativeSessionClient::transcriptAudioRange(
    std::string assetID, std::string targetToken, std::int64_t firstByte, std::int64_t lastByte,
    BeforeDispatch beforeDispatch) {
  // The difference is formed after both ends are known to be non-negative and in order, so it
  // cannot overflow. Ends 0 and 239999 differ by 239999 and pass, as 240000 bytes; 0 and 240000
  // are one byte too many.
  if (!isLowerCanonicalUUID(assetID) || !TranscriptPlaybackTarget::canonicalToken(targetToken) ||
      firstByte < 0 || lastByte < firstByte ||
      lastByte - firstByte >= static_cast<std::int64_t>(kAudioRangeBytes) ||
      lastByte > kLastRangeByte)
    throw TranscriptPlaybackFailure(TranscriptPlaybackFailure::Kind::responseInvalid);
  if (!usable()) fail(Kind::ended);

  const std::int64_t epoch = epoch_;
  dispatch(beforeDispatch);
  co_await checkCancellation();
  if (tokenDue()) co_await refreshSession();
  checkEpoch(epoch);
  const std::int64_t version = tokenVersion_;

  HTTPRequest outgoing = rangeRequest(assetID, targetToken, firstByte, lastByte);
  co_await checkCancellation();
  dispatch(beforeDispatch);
  // The hook just run may itself have ended the session or cancelled this task, hence both checks
  // after it.
  checkEpoch(epoch);
  co_await checkCancellation();
  NativeBinaryResponse reply = co_await binaryExchange(std::move(outgoing));
  checkEpoch(epoch);
  if (reply.status == 401) {
    if (tokenVersion_ == version) {
      co_await refreshSession();
      checkEpoch(epoch);
    }
    HTTPRequest repeat = rangeRequest(assetID, targetToken, firstByte, lastByte);
    co_await checkCancellation();
    dispatch(beforeDispatch);
    checkEpoch(epoch);
    co_await checkCancellation();
    reply = co_await binaryExchange(std::move(repeat));
    checkEpoch(epoch);
    // Ending the session moves the epoch, so the checks below end the call.
    if (reply.status == 401) terminate(SessionState::reloginRequired);
  }
  // Cancellation, hook and epoch are checked again before the bytes are handed out, so audio that
  // is no longer wanted is dropped.
  co_await checkCancellation();
  dispatch(beforeDispatch);
  checkEpoch(epoch);
  if (!isSuccess(reply.status)) throw HTTPFailure::fromBody(reply.status, reply.data);
  if (reply.data.size() > kAudioRangeBytes)
    throw TranscriptPlaybackFailure(TranscriptPlaybackFailure::Kind::responseInvalid);
  co_return reply;
}

Task<json> NativeSessionClient::uploadAttachment(std::string id, std::string data, std::string key,
                                                 BeforeDispatch beforeDispatch) {
  // The ID may come in either case and goes into the path in lower case. Unlike the chunk uploads
  // in audioData, this one may come without a hook; guardUpload then skips its checks.
  const auto uuid = crypto::UUID::parse(id);
  if (!uuid || data.empty() || data.size() > kAttachmentBytes || !isHeaderText(key, 8))
    fail(Kind::invalidConfiguration);
  if (!usable()) fail(Kind::ended);

  const std::int64_t epoch = epoch_;
  if (tokenDue()) co_await refreshSession();
  checkEpoch(epoch);
  const std::int64_t version = tokenVersion_;
  const std::string path = "/v1/attachments/" + uuid->lowercaseString() + "/content";
  const std::optional<std::string> body(std::move(data));
  const std::optional<std::string> idempotencyKey(key);

  HTTPRequest outgoing = request(path, "PUT", body, idempotencyKey, access_, {});
  outgoing.headers.set("Content-Type", "application/octet-stream");
  co_await guardUpload(epoch, beforeDispatch);
  RawReply reply = co_await exchange(std::move(outgoing), kAttachmentReplyBytes);
  checkEpoch(epoch);
  if (reply.status == 401) {
    if (tokenVersion_ == version) {
      co_await refreshSession();
      checkEpoch(epoch);
    }
    HTTPRequest repeat = request(path, "PUT", body, idempotencyKey, access_, {});
    repeat.headers.set("Content-Type", "application/octet-stream");
    co_await guardUpload(epoch, beforeDispatch);
    reply = co_await exchange(std::move(repeat), kAttachmentReplyBytes);
    checkEpoch(epoch);
    // The 401 itself is thrown further down, by one of the two status checks.
    if (reply.status == 401) terminate(SessionState::reloginRequired);
  }
  // Error bodies longer than this were dropped unread by the transport.
  if (reply.overCap || reply.body.size() > kAttachmentReplyBytes) throw HTTPFailure(reply.status);
  if (!isSuccess(reply.status)) throw HTTPFailure::fromBody(reply.status, reply.body);
  json object = StrictJSON::parse(reply.body, NativeJSONResponseBounds::defaultBytes);
  if (!object.is_object()) throw HTTPFailure(0);
  co_return object;
}

Task<HTTPRequest> NativeSessionClient::audioStreamRequest(std::string sessionID) {
  // Only prepares the request; opening the stream is left to the caller. The access token in it is
  // the current one, and a later refresh does not reach a request already handed out.
  const auto uuid = crypto::UUID::parse(sessionID);
  if (!uuid) fail(Kind::invalidConfiguration);
  if (!usable()) fail(Kind::ended);
  const std::int64_t epoch = epoch_;
  if (tokenDue()) co_await refreshSession();
  checkEpoch(epoch);
  HTTPRequest stream = request("/v1/capture-sessions/" + uuid->lowercaseString() + "/stream", "GET",
                               std::nullopt, std::nullopt, access_, {});
  const std::size_t separator = stream.url.find("://");
  const bool secure = stream.url.compare(0, separator, "https") == 0;
  stream.url = (secure ? "wss" : "ws") + stream.url.substr(separator);
  stream.headers.set("X-Zunka-Audio-Relay", "1");
  co_return stream;
}

// --- Token refresh, restore and logout ----------------------------------

Task<void> NativeSessionClient::refreshSession() {
  // The first caller starts the refresh and later ones join it. A refresh token can be spent only
  // once, so of two parallel refreshes with the same token one would fail.
  if (!refreshTask_.isValid()) {
    if (refresh_.empty() || !usable()) {
      terminate(SessionState::reloginRequired);
      fail(Kind::ended);
    }
    const std::int64_t epoch = epoch_;
    std::string token = refresh_;
    setState(SessionState::refreshing);
    refreshTask_ = SharedTask<void>(scope_, refreshBody(epoch, std::move(token)));
  }
  // A local copy, because refreshBody and resetLifetime clear the member while this caller still
  // waits.
  const SharedTask<void> running = refreshTask_;
  bool cancelled = false;
  try {
    co_await running;
  } catch (const CancellationError&) {
    // The refresh was cut short by a new lifetime of the session.
    cancelled = true;
  }
  if (cancelled) fail(Kind::ended);
}

// Trades the refresh token for new tokens, and the outcome decides the state. On success install
// makes the session active. If the request did not reach the service and the token could be stored
// again, the session also returns to active, though the error is still thrown. Other failures end
// the session. Once the epoch has moved, this run leaves state and vault to the new lifetime.
Task<void> NativeSessionClient::refreshBody(std::int64_t epoch, std::string token) {
  std::exception_ptr error;
  bool restored = false;
  try {
    const bool cancelled = (co_await currentCancellation()).isCancelled();
    // Checked before the vault is touched: a refresh left over from an old lifetime must not
    // delete the token a new one has stored.
    if (epoch_ != epoch || cancelled) fail(Kind::ended);
    // A rotated refresh token is single-use: once it is on its way it is
    // never stored again, so a lost reply cannot leave a spent token behind.
    try {
      vault_->remove();
    } catch (...) {
      rethrowVaultError(std::current_exception());
    }
    HTTPRequest outgoing =
        request("/v1/auth/refresh", "POST", canonicalJSONData(json{{"refresh_token", token}}),
                crypto::UUID::random().uppercaseString(), {}, {});
    std::optional<RawReply> reply;
    std::exception_ptr sendError;
    try {
      reply = co_await exchange(std::move(outgoing));
    } catch (...) {
      sendError = std::current_exception();
    }
    if (sendError) {
      // A request that never reached the service leaves the token unspent:
      // a network outage must not cost the user the login.
      if (epoch_ == epoch && neverReachedService(sendError)) {
        try {
          vault_->write(token);
          restored = true;
        } catch (...) {
          rethrowVaultError(std::current_exception());
        }
      }
      std::rethrow_exception(sendError);
    }
    if (epoch_ != epoch) fail(Kind::ended);
    if (!isSuccess(reply->status)) throw HTTPFailure::fromBody(reply->status, reply->body);
    if (reply->body.size() > NativeJSONResponseBounds::defaultBytes) throw HTTPFailure(0);
    json grant = StrictJSON::parse(reply->body, NativeJSONResponseBounds::defaultBytes);
    if (!grant.is_object()) throw HTTPFailure(0);
    install(grant);
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  // Comes before refreshTask_ is cleared, because the member may already hold the refresh of a
  // newer lifetime, which would then be lost.
  if (epoch_ != epoch) fail(Kind::ended);
  refreshTask_ = {};
  // The session stays usable and the waiting callers get the error. The refresh token is still in
  // memory, so the next call whose token is due tries again.
  if (restored) {
    setState(SessionState::active);
    std::rethrow_exception(error);
  }
  bool cancelled = false;
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    cancelled = true;
  } catch (...) {
  }
  // A storage failure is kept apart from a refused or malformed grant, so the listener can tell a
  // local fault from the need to log in again. A cancellation ends in reloginRequired and reaches
  // the callers as ended.
  terminate(isVaultFailure(error) ? SessionState::storageFailure : SessionState::reloginRequired);
  if (cancelled) fail(Kind::ended);
  std::rethrow_exception(error);
}

void NativeSessionClient::install(const json& grant) {
  // The whole reply is checked before anything changes; then the vault, memory and state follow in
  // that order. A defect found late therefore cannot leave a mixture of old and new tokens.
  if (!keys(grant, {"access_token", "refresh_token", "expires_in", "user_id", "pilot_status"}))
    fail(Kind::invalidTokens);
  const std::string* access = stringMember(grant, "access_token");
  const std::string* refresh = stringMember(grant, "refresh_token");
  const std::string* user = stringMember(grant, "user_id");
  const std::string* pilot = stringMember(grant, "pilot_status");
  if (!validToken(access) || !validToken(refresh) || !user || !pilot) fail(Kind::invalidTokens);
  // The lifetime has to be 900. The reply's figure is only checked; expiry_ is set from
  // accessLifetime.
  if (integer(member(grant, "expires_in"), 0, kMaxSafeInteger) != 900) fail(Kind::invalidTokens);
  const auto uuid = crypto::UUID::parse(*user);
  if (!uuid || uuid->lowercaseString() != userID_) fail(Kind::invalidTokens);
  if (*pilot != "NONE" && *pilot != "ACTIVE" && *pilot != "REVOKED") fail(Kind::invalidTokens);
  try {
    vault_->write(*refresh);
  } catch (...) {
    rethrowVaultError(std::current_exception());
  }
  pilotActive_ = *pilot == "ACTIVE";
  access_ = *access;
  refresh_ = *refresh;
  expiry_ = now() + accessLifetime;
  ++tokenVersion_;
  // Cleared before the listener runs, so that a call or reset started from the listener does not
  // join or cancel the refresh that is just finishing.
  refreshTask_ = {};
  setState(SessionState::active);
}

// Returns false and signs out if the vault holds no token, returns true once a refresh has
// succeeded, and throws if reading the vault or the refresh fails.
Task<bool> NativeSessionClient::restoreLogin() {
  resetLifetime();
  std::optional<std::string> stored;
  try {
    stored = vault_->read();
  } catch (...) {
    endForVault(std::current_exception());
  }
  refresh_ = stored.value_or("");
  if (refresh_.empty()) {
    setState(SessionState::signedOut);
    co_return false;
  }
  // Needed before refreshSession, which ends the session unless the state is usable; after a
  // sign-out, for example, it is not.
  setState(SessionState::refreshing);
  co_await refreshSession();
  co_return true;
}

Task<LogoutResult> NativeSessionClient::logout() {
  // Copied first because resetLifetime clears both, and the request to the service still needs
  // them.
  const std::string access = access_;
  const std::string refresh = refresh_;
  resetLifetime();
  LogoutResult result;
  // The local side goes first and does not depend on the network. A vault failure shows in the
  // state and is not thrown, and the service is still told if both tokens were present.
  try {
    vault_->remove();
    setState(SessionState::signedOut);
    result.localSecretRemoved = true;
  } catch (...) {
    setState(SessionState::storageFailure);
  }
  if (access.empty() || refresh.empty()) co_return result;
  try {
    HTTPRequest outgoing =
        request("/v1/auth/logout", "POST", canonicalJSONData(json{{"refresh_token", refresh}}),
                crypto::UUID::random().uppercaseString(), access, {});
    RawReply reply = co_await exchange(std::move(outgoing));
    // Confirmation takes a success status and a JSON object as body. If parsing throws, the error
    // is swallowed below and remoteConfirmed is not assigned.
    if (isSuccess(reply.status) && reply.body.size() <= NativeJSONResponseBounds::defaultBytes)
      result.remoteConfirmed =
          StrictJSON::parse(reply.body, NativeJSONResponseBounds::defaultBytes).is_object();
  } catch (...) {
    // The session has ended locally already; the service's answer is only
    // reported.
  }
  co_return result;
}

}  // namespace norvale
