#include "platform/soup/SoupHTTPTransport.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Task.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/glib/ThreadDefaultContext.h"
#include "platform/net/TransportError.h"
#include "platform/soup/ChunkedBodyDecoder.h"
#include "platform/soup/SoupErrorMapping.h"

namespace norvale {

namespace {

// Pooled connections are dropped after this much idleness: shorter than the
// keep-alive of common servers (five seconds for Node's), so a request is not
// sent on a connection the server is just closing.
constexpr unsigned kPoolIdleSeconds = 4;
// The most bytes asked of the network per read.
constexpr gsize kReadSize = 64 * 1024;

// Why an exchange was stopped on our side; decides what its cancelled GIO
// operation is reported as.
enum class StopReason { none, taskCancelled, timedOut, abandoned };

// One request from its start to the end of its body. Shared by open()'s
// awaiter, the body stream, the timers (weakly) and every GIO callback in
// flight (strongly, so a late callback never meets freed state). Main
// context thread only.
struct Exchange {
  Exchange(GLibExecutor& executor, SoupSession* session) : executor(executor) {
    this->session = GObjectPtr<SoupSession>::retain(session);
  }
  ~Exchange() {
    disarmTimer();
    // Handlers go before the message they are connected to.
    for (SignalConnection& signal : signals) signal.reset();
  }

  void stop(StopReason reason) {
    if (stopReason == StopReason::none) stopReason = reason;
    // libsoup drops the connection of a message cancelled before its body
    // ended, whether or not a read is in progress.
    g_cancellable_cancel(cancellable.get());
    finish();
  }

  void finish() {
    finished = true;
    failWaiting = nullptr;
    disarmTimer();
  }

  Nanoseconds now() const { return executor.clock().now(ClockKind::uptime); }
  void touch() { lastProgress = now(); }

  void disarmTimer() {
    if (timer != 0) executor.cancel(std::exchange(timer, 0));
  }

  std::exception_ptr failureFor(const GError* error) const {
    if (stopReason == StopReason::taskCancelled)
      return std::make_exception_ptr(CancellationError());
    if (stopReason == StopReason::timedOut)
      return std::make_exception_ptr(
          TransportError(TransportErrorKind::timedOut, "request timed out"));
    unsigned tlsErrors = message ? soup_message_get_tls_peer_certificate_errors(message.get()) : 0;
    return std::make_exception_ptr(
        TransportError(SoupErrorMapping::kindFor(error, tlsErrors), error ? error->message : ""));
  }

  GLibExecutor& executor;
  GObjectPtr<SoupSession> session;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  GObjectPtr<GInputStream> body;
  // The request's body, kept to be sent again should libsoup restart it.
  GBytesPtr requestBody;
  // A chunked body is read from the connection below libsoup's own
  // de-chunking, which takes a connection closed between chunks for the end
  // of the body; null when the body is read through `body`.
  GObjectPtr<GInputStream> framed;
  std::optional<ChunkedBodyDecoder> chunks;
  // The few handlers a message needs; see open().
  std::array<SignalConnection, 4> signals;
  std::size_t signalCount = 0;

  StopReason stopReason = StopReason::none;
  bool finished = false;
  // True while the exchange waits on the network (sending, or a body read);
  // only then does the idle timeout run.
  bool waiting = false;
  // The body length the reply's framing promises, or -1 when it promises
  // none that can be checked; and the body bytes read so far.
  std::int64_t announced = -1;
  std::uint64_t received = 0;
  std::optional<Nanoseconds> idleTimeout;
  // The end of the whole exchange, on the uptime clock.
  std::optional<Nanoseconds> totalDeadline;
  Nanoseconds lastProgress{};
  // One timer serves both limits: it wakes at the nearer of the two.
  Executor::TimerID timer = 0;
  // Fails the head or body wait under way as timed out. libsoup does not
  // always call a cancelled send back (seen with a request that never got
  // its reply under load), and a caller left waiting for that callback
  // would hold everything queued behind it; set while a wait runs.
  std::function<void()> failWaiting;
};

// Fails a wait as timed out; a callback that comes later finds its
// completion already settled.
template <class T>
std::function<void()> timedOutFailure(Completion<T> completion) {
  return [completion] {
    completion.reject(
        std::make_exception_ptr(TransportError(TransportErrorKind::timedOut, "request timed out")));
  };
}

// How long until the exchange must be looked at again, or nothing when it
// has run out of time.
std::optional<Nanoseconds> timeLeft(const Exchange& exchange) {
  const Nanoseconds now = exchange.now();
  Nanoseconds wait = Nanoseconds::max();
  if (exchange.totalDeadline) {
    if (now >= *exchange.totalDeadline) return std::nullopt;
    wait = *exchange.totalDeadline - now;
  }
  if (exchange.idleTimeout) {
    const Nanoseconds idle = *exchange.idleTimeout;
    const Nanoseconds quiet = now - exchange.lastProgress;
    if (exchange.waiting && quiet >= idle) return std::nullopt;
    wait = std::min(wait, exchange.waiting ? idle - quiet : idle);
  }
  return wait;
}

void armTimer(const std::shared_ptr<Exchange>& exchange, Nanoseconds delay) {
  std::weak_ptr<Exchange> weak = exchange;
  exchange->timer = exchange->executor.postAfter(ClockKind::uptime, delay, [weak] {
    auto exchange = weak.lock();
    if (!exchange) return;
    exchange->timer = 0;
    if (exchange->finished) return;
    const std::optional<Nanoseconds> wait = timeLeft(*exchange);
    if (!wait) {
      std::function<void()> fail = std::exchange(exchange->failWaiting, nullptr);
      exchange->stop(StopReason::timedOut);
      if (fail) fail();
      return;
    }
    armTimer(exchange, *wait);
  });
}

void armTimers(const std::shared_ptr<Exchange>& exchange, const HTTPRequest& request) {
  exchange->touch();
  exchange->idleTimeout = request.idleTimeout;
  if (request.totalTimeout)
    exchange->totalDeadline = exchange->lastProgress + *request.totalTimeout;
  if (!exchange->idleTimeout && !exchange->totalDeadline) return;
  armTimer(exchange, std::min(request.idleTimeout.value_or(Nanoseconds::max()),
                              request.totalTimeout.value_or(Nanoseconds::max())));
}

// Signal handlers; `data` is the Exchange, which disconnects them before it
// goes away.
void onBodyDataWritten(SoupMessage*, guint, gpointer data) {
  static_cast<Exchange*>(data)->touch();
}
void onNetworkEvent(SoupMessage*, GSocketClientEvent, GIOStream*, gpointer data) {
  static_cast<Exchange*>(data)->touch();
}
gboolean onRequestCertificate(SoupMessage* message, GTlsClientConnection*, gpointer) {
  // Continue the handshake without a client certificate.
  soup_message_set_tls_client_certificate(message, nullptr);
  return TRUE;
}

HTTPHeaders headersOf(SoupMessageHeaders* soupHeaders) {
  HTTPHeaders headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soupHeaders);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.add(name, value);
  return headers;
}

std::int64_t expectedLengthOf(SoupMessageHeaders* headers) {
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return -1;
  return static_cast<std::int64_t>(soup_message_headers_get_content_length(headers));
}

// Builds the message; throws TransportError for a URL this transport cannot send.
GObjectPtr<SoupMessage> messageFor(const HTTPRequest& request) {
  GErrorPtr parseError;
  const auto uri = GUriPtr::adopt(g_uri_parse(
      request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), parseError.out()));
  if (!uri) throw TransportError(TransportErrorKind::unsupportedURL, parseError->message);
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const bool usable =
      (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
      host && *host;
  if (!usable)
    throw TransportError(TransportErrorKind::unsupportedURL,
                         "not an http or https URL with a host");
  auto message =
      GObjectPtr<SoupMessage>::adopt(soup_message_new_from_uri(request.method.c_str(), uri.get()));
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : request.headers.fields())
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Without the header any coding would be acceptable to the server.
  if (!request.headers.contains("Accept-Encoding"))
    soup_message_headers_append(headers, "Accept-Encoding", "identity");
  return message;
}

// A null content type keeps the caller's Content-Type header, if any.
// The request's bytes as a GBytes that owns them: a shared body is held,
// not copied, and a plain one is moved out of the request.
GBytesPtr requestBodyOf(HTTPRequest&& request) {
  auto held = request.sharedBody
                  ? new std::shared_ptr<const std::string>(std::move(request.sharedBody))
                  : new std::shared_ptr<const std::string>(
                        std::make_shared<const std::string>(std::move(request.body)));
  const std::string& bytes = **held;
  return GBytesPtr::adopt(g_bytes_new_with_free_func(
      bytes.data(), bytes.size(),
      [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, held));
}

void setRequestBody(SoupMessage* message, GBytes* body) {
  soup_message_set_request_body_from_bytes(message, nullptr, body);
}

// libsoup sends an idempotent request (PUT, DELETE) again on a new connection
// when a kept-alive one closes before any reply, but its body stream has been
// read by then: without a fresh one the request would go out again empty,
// under the same idempotency key.
void onRestarted(SoupMessage* message, gpointer data) {
  setRequestBody(message, static_cast<Exchange*>(data)->requestBody.get());
}

// Keeps a GIO callback's state alive until the callback runs.
template <class T>
struct Pending {
  std::shared_ptr<Exchange> exchange;
  Completion<T> completion;
};

void sendFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<HTTPResponseHead>> pending(static_cast<Pending<HTTPResponseHead>*>(data));
  Exchange& exchange = *pending->exchange;
  exchange.waiting = false;
  exchange.failWaiting = nullptr;
  GErrorPtr error;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, error.out());
  if (!stream) {
    exchange.finish();
    pending->completion.reject(exchange.failureFor(error.get()));
    return;
  }
  exchange.body = GObjectPtr<GInputStream>::adopt(stream);
  if (exchange.stopReason != StopReason::none) {
    // Stopped while the reply's head was being parsed.
    exchange.stop(exchange.stopReason);
    pending->completion.reject(exchange.failureFor(nullptr));
    return;
  }
  exchange.touch();
  SoupMessage* message = exchange.message.get();
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  HTTPResponseHead head;
  head.status = static_cast<int>(soup_message_get_status(message));
  head.headers = headersOf(headers);
  head.expectedLength = expectedLengthOf(headers);
  pending->completion.resolve(std::move(head));
}

// A piece of the body and whether the body ended with it.
struct Piece {
  std::string bytes;
  bool ended = false;
};

// One read of the body; `held` keeps bytes already read while the read
// that follows them learns whether the body has ended.
struct PieceRead {
  std::shared_ptr<Exchange> exchange;
  Completion<Piece> completion;
  std::string held;
};

void readFinished(GObject* source, GAsyncResult* result, gpointer data);

void startRead(std::unique_ptr<PieceRead> read) {
  Exchange& exchange = *read->exchange;
  // What is left of an announced body, and at least a byte to learn its end:
  // a small reply is not read through a buffer sized for a large one.
  gsize size = kReadSize;
  if (exchange.announced >= 0) {
    const auto left = static_cast<std::uint64_t>(exchange.announced) -
                      std::min(exchange.received, static_cast<std::uint64_t>(exchange.announced));
    size = static_cast<gsize>(std::clamp<std::uint64_t>(left, 1, kReadSize));
  }
  GInputStream* source = exchange.framed ? exchange.framed.get() : exchange.body.get();
  g_input_stream_read_bytes_async(source, size, G_PRIORITY_DEFAULT, exchange.cancellable.get(),
                                  readFinished, read.release());
}

// The body's framing is ours to read: it has ended only once the decoder saw
// its last chunk, and a connection that closes first lost the rest.
void readChunked(std::unique_ptr<PieceRead> read, std::string_view bytes) {
  Exchange& exchange = *read->exchange;
  if (bytes.empty()) {
    exchange.stop(StopReason::abandoned);
    read->completion.reject(std::make_exception_ptr(TransportError(
        TransportErrorKind::networkConnectionLost, "chunked reply ended before its last chunk")));
    return;
  }
  const std::size_t before = read->held.size();
  try {
    exchange.chunks->decode(bytes, read->held);
  } catch (...) {
    exchange.stop(StopReason::abandoned);
    read->completion.reject(std::current_exception());
    return;
  }
  exchange.received += read->held.size() - before;
  if (exchange.chunks->ended()) {
    // libsoup never saw the body end, so the connection cannot be reused:
    // cancelling drops it.
    g_cancellable_cancel(exchange.cancellable.get());
    exchange.finish();
    read->completion.resolve(Piece{std::move(read->held), true});
    return;
  }
  if (read->held.empty()) {
    // Framing only: read on rather than hand out an empty piece.
    exchange.waiting = true;
    exchange.failWaiting = timedOutFailure(read->completion);
    startRead(std::move(read));
    return;
  }
  read->completion.resolve(Piece{std::move(read->held), false});
}

void readFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PieceRead> read(static_cast<PieceRead*>(data));
  Exchange& exchange = *read->exchange;
  exchange.waiting = false;
  exchange.failWaiting = nullptr;
  GErrorPtr error;
  const auto bytes = GBytesPtr::adopt(
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
  if (!bytes) {
    exchange.finish();
    read->completion.reject(exchange.failureFor(error.get()));
    return;
  }
  gsize size = 0;
  const auto* start = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  exchange.touch();
  if (exchange.chunks) {
    readChunked(std::move(read), std::string_view(start, size));
    return;
  }
  if (size > 0) read->held.append(start, size);
  if (size == 0) {
    exchange.finish();
    read->completion.resolve(Piece{std::move(read->held), true});
    return;
  }
  exchange.received += size;
  if (exchange.announced >= 0 &&
      exchange.received >= static_cast<std::uint64_t>(exchange.announced)) {
    // The announced body is all here; libsoup completes the message (and
    // frees the connection for the next request) only once its end is read,
    // so that read follows at once instead of in a later next().
    exchange.waiting = true;
    exchange.failWaiting = timedOutFailure(read->completion);
    startRead(std::move(read));
    return;
  }
  read->completion.resolve(Piece{std::move(read->held), false});
}

// Cancels the exchange for a task that no longer wants it; the GIO callback
// that follows finds its completion already settled.
template <class T>
std::function<void()> cancellerFor(const std::shared_ptr<Exchange>& exchange,
                                   Completion<T> completion) {
  return [exchange, completion] {
    exchange->stop(StopReason::taskCancelled);
    completion.reject(std::make_exception_ptr(CancellationError()));
  };
}

// Awaits the reply's head. (The awaiters are built outside the coroutines
// that await them, which keeps lambdas out of co_await expressions.)
CompletionAwaiter<HTTPResponseHead> sendHead(std::shared_ptr<Exchange> exchange,
                                             SoupSession* session, const HTTPRequest& request) {
  return CompletionAwaiter<HTTPResponseHead>(
      [exchange, session, &request](Completion<HTTPResponseHead> completion, const TaskContext&) {
        armTimers(exchange, request);
        exchange->waiting = true;
        exchange->failWaiting = timedOutFailure(completion);
        ThreadDefaultContext scope(exchange->executor.context());
        soup_session_send_async(session, exchange->message.get(), G_PRIORITY_DEFAULT,
                                exchange->cancellable.get(), sendFinished,
                                new Pending<HTTPResponseHead>{exchange, completion});
        return cancellerFor(exchange, completion);
      });
}

// Awaits the next piece of the body.
CompletionAwaiter<Piece> readPiece(std::shared_ptr<Exchange> exchange) {
  return CompletionAwaiter<Piece>([exchange](Completion<Piece> completion, const TaskContext&) {
    if (exchange->stopReason != StopReason::none) {
      completion.reject(exchange->failureFor(nullptr));
      return std::function<void()>();
    }
    exchange->waiting = true;
    exchange->failWaiting = timedOutFailure(completion);
    exchange->touch();
    ThreadDefaultContext scope(exchange->executor.context());
    startRead(std::make_unique<PieceRead>(PieceRead{exchange, completion, {}}));
    return cancellerFor(exchange, completion);
  });
}

class SoupBodyStream final : public HTTPBodyStream {
 public:
  explicit SoupBodyStream(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  ~SoupBodyStream() override { cancel(); }

  Task<std::optional<std::string>> next() override {
    if (ended_) co_return std::nullopt;
    if (exchange_->stopReason == StopReason::abandoned)
      throw TransportError(TransportErrorKind::cancelled, "body stream cancelled");
    Piece piece = co_await readPiece(exchange_);
    if (piece.ended) {
      ended_ = true;
      // libsoup ends the body quietly when a server that closes the
      // connection sends less than it announced; a body cut short is a
      // lost connection all the same.
      const std::int64_t announced = exchange_->announced;
      if (announced >= 0 && exchange_->received < static_cast<std::uint64_t>(announced))
        throw TransportError(TransportErrorKind::networkConnectionLost,
                             "reply body ended before its announced length");
    }
    if (piece.bytes.empty()) co_return std::nullopt;
    co_return std::move(piece.bytes);
  }

  void cancel() override {
    if (ended_ || exchange_->finished) return;
    exchange_->stop(StopReason::abandoned);
  }

 private:
  std::shared_ptr<Exchange> exchange_;
  bool ended_ = false;
};

// What a reply's body will hold by its framing: nothing for a HEAD, a 204 or
// a 304 whatever their Content-Length says, else the announced length (-1:
// none announced).
bool carriesBody(const HTTPRequest& request, const HTTPResponseHead& head) {
  return request.method != "HEAD" && head.status != 204 && head.status != 304;
}

std::int64_t framedLength(const HTTPRequest& request, const HTTPResponseHead& head) {
  return carriesBody(request, head) ? head.expectedLength : -1;
}

// The connection's stream under libsoup's de-chunking stream, found down the
// chain of filter streams libsoup hands out. Null where the chain is not the
// one this libsoup version builds; the body is then read through libsoup,
// whose later versions refuse a cut chunked body themselves.
GInputStream* streamBelowDechunking(GInputStream* body) {
  for (GInputStream* stream = body; G_IS_FILTER_INPUT_STREAM(stream);
       stream = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream))) {
    if (std::string_view(G_OBJECT_TYPE_NAME(stream)) == "SoupBodyInputStream")
      return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
  }
  return nullptr;
}

}  // namespace

struct SoupHTTPTransport::Session {
  GObjectPtr<SoupSession> session;
};

SoupHTTPTransport::SoupHTTPTransport(GLibExecutor& executor)
    : executor_(executor), session_(std::make_unique<Session>()) {
  ThreadDefaultContext scope(executor_.context());
  // I/O waits are bounded per request (idle and total timeouts), not per
  // session, so the session's own timeout is off.
  session_->session = GObjectPtr<SoupSession>::adopt(
      soup_session_new_with_options("timeout", 0u, "idle-timeout", kPoolIdleSeconds, nullptr));
  // Challenges are answered by nobody: a 401 or 407 reaches the caller as it
  // is, and no credential is ever kept. libsoup adds no cookie jar and no
  // cache unless asked, and none is added here.
  soup_session_remove_feature_by_type(session_->session.get(), SOUP_TYPE_AUTH_MANAGER);
  // Replies are asked for and taken without a content coding: a caller's
  // byte limit then bounds what crossed the network and what it holds alike,
  // where a decoder would let a small compressed reply expand without bound.
  soup_session_remove_feature_by_type(session_->session.get(), SOUP_TYPE_CONTENT_DECODER);
}

SoupHTTPTransport::~SoupHTTPTransport() {
  soup_session_abort(session_->session.get());
}

void SoupHTTPTransport::trustOnlyAuthoritiesForTesting(const std::filesystem::path& authorities) {
  GErrorPtr error;
  auto database =
      GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(authorities.c_str(), error.out()));
  if (!database) {
    throw std::runtime_error(std::string("cannot read the trusted certificates: ") +
                             (error ? error->message : "unknown error"));
  }
  soup_session_set_tls_database(session_->session.get(), database.get());
}

Task<HTTPStreamingResponse> SoupHTTPTransport::open(HTTPRequest request) {
  SoupSession* session = session_->session.get();
  auto exchange = std::make_shared<Exchange>(executor_, session);
  exchange->message = messageFor(request);
  SoupMessage* message = exchange->message.get();
  auto connect = [&exchange, message](const char* signal, GCallback callback, gpointer data) {
    exchange->signals[exchange->signalCount++] =
        SignalConnection::connect(message, signal, callback, data);
  };
  // Progress is what moves bytes: the connection's steps and the request
  // body going out; the head's arrival ends the wait on its own. Writing
  // the head follows the connection at once, and an informational (1xx)
  // reply is no progress: a server could send one every few seconds and
  // hold the exchange for ever.
  connect("network-event", G_CALLBACK(onNetworkEvent), exchange.get());
  if (!request.bodyBytes().empty()) {
    exchange->requestBody = requestBodyOf(std::move(request));
    setRequestBody(message, exchange->requestBody.get());
    connect("wrote-body-data", G_CALLBACK(onBodyDataWritten), exchange.get());
    connect("restarted", G_CALLBACK(onRestarted), exchange.get());
  }
  if (g_ascii_strncasecmp(request.url.c_str(), "https:", 6) == 0)
    connect("request-certificate", G_CALLBACK(onRequestCertificate), nullptr);

  HTTPResponseHead head = co_await sendHead(exchange, session, request);
  // Redirects are never followed, so the request's URL is the one that answered.
  head.url = request.url;
  exchange->announced = framedLength(request, head);
  if (carriesBody(request, head) &&
      soup_message_headers_get_encoding(soup_message_get_response_headers(message)) ==
          SOUP_ENCODING_CHUNKED) {
    if (GInputStream* framed = streamBelowDechunking(exchange->body.get())) {
      exchange->framed = GObjectPtr<GInputStream>::retain(framed);
      exchange->chunks.emplace();
    }
  }
  co_return HTTPStreamingResponse{std::move(head), std::make_unique<SoupBodyStream>(exchange)};
}

}  // namespace norvale
