/*
 * Keeps one user's signed-in session and sends its JSON and binary requests. A JSON call runs
 * through authorisedExchange, which renews tokens when due, builds the request, sends it through
 * exchange and repeats it at most once after a 401; decodeResponse then turns the reply into an
 * object or an error. Two counters tie suspended calls to the shared state: epoch_ changes when
 * the session is reset, tokenVersion_ when new tokens are set. After a wait, a call compares its
 * noted epoch and fails as ended if the session changed meanwhile. Vault failures end the session
 * through endForVault.
 */
#include "features/session/rules/NativeSessionClient.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Executor.h"
#include "base/async/Task.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "base/log/Log.h"
#include "base/text/ASCII.h"
#include "base/text/URLParts.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/rules/KeychainFailure.h"
#include "features/session/rules/NativeJSONResponseBounds.h"
#include "features/session/rules/NativeSessionClientInternal.h"
#include "features/session/rules/OAuthTokens.h"
#include "features/session/rules/RefreshVault.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/HTTPBodyStream.h"
#include "platform/net/HTTPStreamingResponse.h"
#include "platform/net/HTTPTransport.h"

namespace norvale {

namespace sessionclient {

[[noreturn]] void fail(SessionFailure::Kind kind) {
  throw SessionFailure(kind);
}

bool isSuccess(int status) {
  return status >= 200 && status <= 299;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii::lower(c);
  return out;
}

// A round trip through the parser: a UUID in capitals parses, but its lower-case form differs from
// the input, so it is refused.
bool isLowerCanonicalUUID(std::string_view text) {
  const auto uuid = crypto::UUID::parse(text);
  return uuid && uuid->lowercaseString() == text;
}

// Does not return on either branch. A KeychainFailure keeps its type for the caller, while any
// other vault error becomes a SessionFailure of kind storage.
void rethrowVaultError(std::exception_ptr error) {
  if (exceptionIs<KeychainFailure>(error)) std::rethrow_exception(error);
  fail(SessionFailure::Kind::storage);
}

}  // namespace sessionclient

namespace {

using json = nlohmann::json;
using Kind = SessionFailure::Kind;

using sessionclient::fail;
using sessionclient::isLowerCanonicalUUID;
using sessionclient::isSuccess;
using sessionclient::kAudioRangeBytes;
using sessionclient::lowered;
using sessionclient::rethrowVaultError;

// Applied in decodeResponse, after the body was collected under the larger default limit; it
// bounds what is parsed, not what is read.
constexpr std::size_t kContainerFoldersBytes = 8388608;
constexpr auto kRequestTimeout = std::chrono::seconds(60);
constexpr auto kCaptureControlTimeout = std::chrono::seconds(30);

using ascii::isAlpha;
using ascii::isDigit;
using ascii::isUnreserved;

bool isSubDelim(char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}

// The byte must be unsigned: 0xC3 splits into 12 and 3 and gives "%C3", while a negative char
// would index outside the digits.
void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 0x0F];
}

// A path as a URL's path: characters a path may hold stay, every other byte
// ("%" included) is percent-encoded.
std::string encodePath(std::string_view path) {
  // Paths are expected unencoded. A space becomes "%20", but a "%20" already in the input becomes
  // "%2520".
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

// POST /v1/capture-sessions/{lower uuid}/control without query: the one
// request with the shorter timeout.
bool isCaptureControl(std::string_view path, std::string_view method, bool hasQuery) {
  constexpr std::string_view prefix = "/v1/capture-sessions/";
  constexpr std::string_view suffix = "/control";
  if (method != "POST" || hasQuery) return false;
  // The sum is 21 + 36 + 8 = 65 characters, 36 being the length of a UUID's text. With the length
  // fixed, prefix and suffix cannot overlap and the substr below covers exactly the id.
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

// Gives the path as it stands in the URL, still percent-encoded and without query or fragment. A
// URL without "://" or without a slash after its authority gives an empty string.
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

// Holds a plain pointer, so the stream must outlive the reader. Both users keep the response in
// their own coroutine frame until the collecting task has finished.
struct BodyReader {
  HTTPBodyStream* stream;
  Task<std::optional<std::string>> operator()() const { return stream->next(); }
};

}  // namespace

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
  // Stored in lower case, because adoptLogin compares the user id of new tokens with it character
  // by character. A null vault is refused here since later methods dereference it without a check.
  const auto user = crypto::UUID::parse(userID);
  if (!user || !vault_) fail(Kind::invalidConfiguration);
  userID_ = user->lowercaseString();
}

NativeSessionClient::~NativeSessionClient() = default;

// The exception is created on the first call and shared by later ones, so they get a pointer to
// the same object.
std::exception_ptr NativeSessionClient::sessionEnded() {
  static const std::exception_ptr ended = std::make_exception_ptr(SessionFailure(Kind::ended));
  return ended;
}

NativeSessionClient::Query NativeSessionClient::queryOf(
    std::vector<std::pair<std::string, std::string>> pairs) {
  // Values are set even when empty, so a pair with an empty value is sent as "name=" and not as a
  // bare "name".
  Query items;
  items.reserve(pairs.size());
  for (auto& [name, value] : pairs) items.push_back({std::move(name), std::move(value)});
  return items;
}

// Turns equivalent spellings into one string that request() can put in front of a path: scheme and
// host are lowered, a lone "/" is dropped, and so is the scheme's default port. With https, port
// 443 disappears while 8443 stays.
std::string NativeSessionClient::normalizedOrigin(std::string_view url) {
  // scheme ":" "//" authority [ "/" ] and nothing else.
  const std::optional<URLParts> parts = splitURL(url);
  if (!parts) fail(Kind::invalidConfiguration);
  if (parts->query || parts->fragment) fail(Kind::invalidConfiguration);
  if (!parts->path.empty() && parts->path != "/") fail(Kind::invalidConfiguration);
  if (parts->userInfo) fail(Kind::invalidConfiguration);

  const std::string_view host = parts->host;
  if (parts->ipLiteral) {
    // Skips the first and last character, the brackets around an IP literal. What remains may hold
    // letters, digits, colons and dots.
    for (char c : host.substr(1, host.size() - 2))
      if (!isDigit(c) && !isAlpha(c) && c != ':' && c != '.') fail(Kind::invalidConfiguration);
  } else {
    // "%" is in neither set, so a percent-encoded host name is refused.
    for (char c : host)
      if (!isUnreserved(c) && !isSubDelim(c)) fail(Kind::invalidConfiguration);
  }
  if (host.empty()) fail(Kind::invalidConfiguration);

  const std::string lowerScheme = lowered(parts->scheme);
  const std::string lowerHost = lowered(host);
  if (lowerScheme != "https" && !(lowerScheme == "http" && lowerHost == "127.0.0.1"))
    fail(Kind::invalidConfiguration);

  std::optional<unsigned> port;
  if (parts->port) {
    // Five digits are enough for 65535. The length is checked as text, so "000443" is refused
    // despite its small value.
    if (parts->port->size() > 5) fail(Kind::invalidConfiguration);
    port = portNumber(*parts->port);
    if (!port) fail(Kind::invalidConfiguration);
  }
  std::string result = lowerScheme + "://" + lowerHost;
  const bool defaultPort =
      port && ((lowerScheme == "https" && *port == 443) || (lowerScheme == "http" && *port == 80));
  if (port && !defaultPort) {
    result += ':';
    result += std::to_string(*port);
  }
  return result;
}

Nanoseconds NativeSessionClient::transferTimeout(std::size_t bytes) {
  // Multiplying before dividing keeps fractions of a second. The product fits the 64-bit type up
  // to 9223372036 bytes, so larger sizes must not be passed.
  const auto atFloorRate = static_cast<std::int64_t>(bytes) * 1000000000 / floorBytesPerSecond;
  return exchangeTimeout + Nanoseconds(atFloorRate);
}

// --- Lifetime and state --------------------------------------------------

bool NativeSessionClient::usable() const {
  return isUsable(state_);
}

Nanoseconds NativeSessionClient::now() const {
  return clock_.now(ClockKind::continuous);
}

// The new state is stored before the callback runs, so a callback that asks the client sees the
// new value. It is also called when the state is set to the value it already had.
void NativeSessionClient::setState(SessionState state) {
  if (state == SessionState::signedOut || state == SessionState::reloginRequired ||
      state == SessionState::storageFailure)
    pilotActive_ = false;
  state_ = state;
  if (onState_) onState_(state);
}

// Ends the current token lifetime without touching state_ or the vault, so callers must set the
// state afterwards. The epoch goes up before the cancel, so whatever the cancel wakes already
// finds the new number.
void NativeSessionClient::resetLifetime() {
  ++epoch_;
  if (refreshTask_.isValid()) refreshTask_.cancel();
  refreshTask_ = {};
  access_.clear();
  refresh_.clear();
}

// Memory is cleared before the vault is touched, so the tokens are gone from it even if the
// removal fails. A failed removal is not thrown; it replaces the requested state with
// storageFailure.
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

// Always leaves by an exception. The code after the catch blocks in startFixture and adoptLogin
// relies on that, as it would otherwise activate a session whose token was not stored.
void NativeSessionClient::endForVault(std::exception_ptr error) {
  log::caught(log::Domain::session, "the keychain failed; the session ends", error);
  terminate(SessionState::storageFailure);
  rethrowVaultError(std::move(error));
}

// Unlike terminate, this leaves the vault as it is, so a stored refresh token can still be picked
// up by startFixture with both tokens empty.
void NativeSessionClient::close() {
  resetLifetime();
  setState(SessionState::signedOut);
}

// A non-empty refresh token is written to the vault. An access token alone clears the vault, so no
// older refresh token stays behind it. With neither, the stored refresh token is read, and if
// there is none the client ends up signed out.
void NativeSessionClient::startFixture(const std::string& access,
                                       const std::optional<std::string>& refresh,
                                       std::int64_t expiresIn) {
  if (expiresIn < 1 || expiresIn > 900 || access.size() > maximumTokenBytes)
    fail(Kind::invalidConfiguration);
  resetLifetime();
  pilotActive_ = false;
  try {
    if (refresh && !refresh->empty()) {
      // Thrown inside the try block, so an oversized token goes through endForVault as well: the
      // vault is cleared, the state becomes storageFailure and the caller gets this same kind.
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
    // Only a refresh token is present. The empty access token and this earliest possible expiry
    // make the first request renew before it is sent.
    expiry_ = Nanoseconds::min();
  }
  ++tokenVersion_;
  setState(SessionState::active);
}

void NativeSessionClient::adoptLogin(const OAuthTokens& tokens) {
  // Checked before the reset, so a login of another user leaves the running session untouched.
  if (tokens.userID != userID_) fail(Kind::invalidTokens);
  resetLifetime();
  try {
    // The vault comes first: if the write fails, the new tokens never reach memory and the session
    // ends.
    vault_->write(tokens.refresh);
  } catch (...) {
    endForVault(std::current_exception());
  }
  pilotActive_ = tokens.pilotStatus == "ACTIVE";
  access_ = tokens.access;
  refresh_ = tokens.refresh;
  // The lifetime is a constant of the client and is counted from now, not taken from the tokens.
  expiry_ = now() + accessLifetime;
  ++tokenVersion_;
  setState(SessionState::active);
}

// --- Requests --------------------------------------------------------------

HTTPRequest NativeSessionClient::request(std::string_view path, std::string_view method,
                                         const std::optional<std::string>& data,
                                         const std::optional<std::string>& key,
                                         std::string_view bearer, const Query& query) const {
  // The ".." test looks at the whole text, so a name such as "a..b" is refused too. "?" and "#"
  // are refused because a query has to come through its own argument, where names and values are
  // escaped.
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
      // An item without a value is sent as its bare name, one with an empty value as "name=".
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
  request.totalTimeout = exchangeTimeout;
  // Five headers at most are added here; the sixth place is for the projection header that
  // authorisedExchange may add.
  request.headers.reserve(6);
  request.headers.add("Accept", "application/json");
  request.headers.add("Cache-Control", "no-store");
  if (!bearer.empty()) request.headers.add("Authorization", "Bearer " + std::string(bearer));
  if (data) request.headers.add("Content-Type", "application/json");
  if (key) request.headers.add("Idempotency-Key", *key);
  return request;
}

// Handles a reply body in one of three ways. A success with a cap reports excess through overCap
// and an empty body, without throwing; a success without one goes to collectSuccess, which throws
// past its limit; any other status gets a bounded error body and is returned for the caller to
// judge.
Task<NativeSessionClient::RawReply> NativeSessionClient::exchange(
    HTTPRequest request, std::optional<std::size_t> successCap) {
  // Path and method are copied first, because the request is moved into the transport two lines
  // below.
  const std::string path = pathOfURL(request.url);
  const std::string method = request.method.empty() ? "GET" : request.method;
  HTTPStreamingResponse response = co_await transport_.open(std::move(request));
  RawReply reply;
  reply.status = response.head.status;
  reply.contentRange = response.head.headers.get("Content-Range");
  const std::int64_t expected = announcedBody(method, response.head);
  if (isSuccess(reply.status) && successCap) {
    // The sign is tested before the cast: an unknown length of -1 would turn into the largest
    // unsigned value and exceed any cap.
    bool over = expected >= 0 && static_cast<std::uint64_t>(expected) > *successCap;
    while (!over) {
      std::optional<std::string> piece = co_await response.body->next();
      if (!piece) break;
      // Compares with the room left, so no sum can overflow, and the body never exceeds the cap,
      // so the subtraction cannot wrap. With a cap of 10 and 8 bytes held, a piece of 2 fits and a
      // piece of 3 does not.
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

// Reads a range reply of at most kAudioRangeBytes. Other statuses do not throw for their status:
// they return with the bounded error body in data, and the caller must look at the status.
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
    // Counts against the cap and not against the announced length, so a body that differs from its
    // announcement but stays within the cap is returned.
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
  // The legacy projection is the one for which no projection header is sent.
  return owned(jsonCall(std::move(path), std::move(method), std::move(body), std::move(key),
                        std::move(query), std::move(beforeDispatch), ContainerProjection::legacy));
}

Task<json> NativeSessionClient::containerCall(std::string path, std::string method,
                                              std::optional<json> body,
                                              std::optional<std::string> key, Query query,
                                              ContainerProjection projection,
                                              BeforeDispatch beforeDispatch) {
  return owned(containerCallBody(std::move(path), std::move(method), std::move(body),
                                 std::move(key), std::move(query), projection,
                                 std::move(beforeDispatch)));
}

// Admits a fixed set of paths and refuses everything else before a request is built. Methods other
// than GET and POST are never admitted.
Task<json> NativeSessionClient::containerCallBody(std::string path, std::string method,
                                                  std::optional<json> body,
                                                  std::optional<std::string> key, Query query,
                                                  ContainerProjection projection,
                                                  BeforeDispatch beforeDispatch) {
  constexpr std::string_view containerPrefix = "/v1/containers/";
  bool admitted = false;
  if (method == "GET") {
    // Must come before the prefix test: this path starts with the prefix too, and "folders" would
    // be refused there as an id.
    if (path == "/v1/containers/folders")
      admitted = projection == ContainerProjection::managementV2;
    else if (path == "/v1/containers")
      admitted = true;
    else if (path.starts_with(containerPrefix))
      admitted = isLowerCanonicalUUID(std::string_view(path).substr(containerPrefix.size()));
  } else if (method == "POST") {
    // These changes need an idempotency key, which also lets authorisedExchange repeat them after
    // a 401.
    admitted = key && (path == "/v1/containers/personal-space" ||
                       path == "/v1/containers/changes" || path == "/v1/containers/preview");
  }
  if (!admitted) fail(Kind::invalidConfiguration);
  co_return co_await jsonCall(std::move(path), std::move(method), std::move(body), std::move(key),
                              std::move(query), std::move(beforeDispatch), projection);
}

// Lists the POSTs that may be sent a second time after a 401 although they carry no idempotency
// key. A query takes a request off the list.
bool NativeSessionClient::retryableReadOnlyPost(std::string_view path, std::string_view method,
                                                const Query& query) {
  if (method != "POST" || !query.empty()) return false;
  if (path == "/v1/search" || path == "/v1/palette/query") return true;
  constexpr std::string_view prefix = "/v1/calendar/events/";
  constexpr std::string_view suffix = "/join";
  // 61 is 20 for the prefix, 36 for the id and 5 for the suffix; change it together with either
  // text.
  return path.size() == 61 && path.starts_with(prefix) && path.ends_with(suffix) &&
         isLowerCanonicalUUID(path.substr(prefix.size(), 36));
}

Task<json> NativeSessionClient::jsonCall(std::string path, std::string method,
                                         std::optional<json> body, std::optional<std::string> key,
                                         Query query, BeforeDispatch beforeDispatch,
                                         ContainerProjection projection) {
  // Path, method and query are copied into the exchange because decodeResponse needs them
  // afterwards; the other arguments are moved.
  Task<RawReply> exchanged = authorisedExchange(path, method, std::move(body), std::move(key),
                                                query, std::move(beforeDispatch), projection);
  const RawReply reply = co_await std::move(exchanged);
  co_return decodeResponse(path, method, query, reply);
}

Task<std::shared_ptr<const json>> NativeSessionClient::memoizedGet(std::string path,
                                                                   std::shared_ptr<ReplyMemo> memo,
                                                                   BeforeDispatch beforeDispatch) {
  return owned(memoizedGetBody(std::move(path), std::move(memo), std::move(beforeDispatch)));
}

// Returns the object of the previous reply when the new body has the same bytes, so an unchanged
// reply gives the same pointer. The memo must not be null; its object is null until a first reply
// has been decoded.
Task<std::shared_ptr<const json>> NativeSessionClient::memoizedGetBody(
    std::string path, std::shared_ptr<ReplyMemo> memo, BeforeDispatch beforeDispatch) {
  const std::string method = "GET";
  Task<RawReply> exchanged =
      authorisedExchange(path, method, std::nullopt, std::nullopt, {}, std::move(beforeDispatch),
                         ContainerProjection::legacy);
  RawReply reply = co_await std::move(exchanged);
  // Comparing the bytes costs a small part of parsing them and of freeing
  // the tree a parse would make.
  if (isSuccess(reply.status) && memo->object && reply.body == memo->body) co_return memo->object;
  // Throws for an error status or an unusable body, before the memo is changed, so the memo keeps
  // its last good reply.
  auto object = std::make_shared<const json>(decodeResponse(path, method, {}, reply));
  memo->body = std::move(reply.body);
  memo->object = object;
  co_return object;
}

// Sends a request under the current session, twice at most. Any wait may let another call reset
// the session or renew its tokens, which is why the epoch is compared again before the shared
// state is used.
Task<NativeSessionClient::RawReply> NativeSessionClient::authorisedExchange(
    std::string path, std::string method, std::optional<json> body, std::optional<std::string> key,
    Query query, BeforeDispatch beforeDispatch, ContainerProjection projection) {
  const bool guarded = searchGuardApplies(path, method, query);
  if (guarded) co_await checkCancellation();
  // Runs here, again before the first send and once more before a repeat, so up to three times for
  // one call. It must tolerate that; if it throws, nothing further is sent.
  if (beforeDispatch) beforeDispatch();
  if (!usable()) fail(Kind::ended);

  // Noted before the first wait that can renew tokens, so a reset during the renewal is noticed
  // too.
  const std::int64_t epoch = epoch_;
  // A token whose remaining life equals refreshMargin already counts as due.
  if (access_.empty() || now() + refreshMargin >= expiry_) co_await refreshSession();
  if (guarded) co_await checkCancellation();
  if (epoch != epoch_) fail(Kind::ended);

  // Taken after a possible renewal, so it belongs to the token this request carries. If it has
  // moved on by the time a 401 arrives, the repeat uses the newer token without another renewal.
  const std::int64_t version = tokenVersion_;
  std::optional<std::string> bytes;
  if (body) {
    if (!body->is_object()) fail(Kind::invalidConfiguration);
    // Serialised once, so a repeat sends the same bytes under the same idempotency key.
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
    // Without a key, a PUT, a DELETE or an unlisted POST is not sent again: the session ends and
    // the caller gets the 401.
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
    // Built anew because access_ may have changed; the projection header has to be added again as
    // well.
    HTTPRequest repeat = request(path, method, bytes, key, access_, query);
    if (projection != ContainerProjection::legacy)
      repeat.headers.add("X-Quorel-Container-Projection", std::string(rawValue(projection)));
    if (beforeDispatch) beforeDispatch();
    reply = co_await exchange(std::move(repeat));
    if (guarded) co_await checkCancellation();
    if (epoch != epoch_) fail(Kind::ended);
    // A second 401 ends the session but is still returned, and decodeResponse turns it into an
    // HTTPFailure.
    if (reply.status == 401) terminate(SessionState::reloginRequired);
  }
  co_return reply;
}

json NativeSessionClient::decodeResponse(const std::string& path, const std::string& method,
                                         const Query& query, const RawReply& reply) const {
  // On success, everything wrong with a playback target, be it size, syntax or a non-object,
  // becomes the same responseInvalid error. Error statuses fall through to the general rule below.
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
  // Has to come before the parser, which would be given an empty text. This is the one request
  // whose empty 204 counts as an empty object.
  if (method == "POST" && path == "/v1/invitation-verifications/complete" && query.empty() &&
      reply.status == 204 && reply.body.empty())
    return json::object();
  if (reply.body.size() > limit) throw HTTPFailure(0);
  // Parser errors pass through unchanged here, unlike in the playback branch. Arrays and plain
  // values may parse but are refused next, so callers can rely on an object.
  json object = StrictJSON::parse(reply.body, limit);
  if (!object.is_object()) throw HTTPFailure(0);
  return object;
}

}  // namespace norvale
