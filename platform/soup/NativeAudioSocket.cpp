/*
 * Drives one libsoup WebSocket connection for coroutines that ping, send and receive. resume()
 * starts the asynchronous handshake; its outcome moves a shared state to open or ended, and while
 * it is open libsoup's signals feed messages, pongs and the close into it. Callers find their
 * answer there at once or leave a completion that a later callback settles. A refused handshake, a
 * timeout, a lost connection, a local close and too much unread data all end the socket through
 * one function, which stores the failure and wakes the waiters.
 */
#include "platform/soup/NativeAudioSocket.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <array>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Task.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/glib/ThreadDefaultContext.h"
#include "platform/net/TransportError.h"
#include "platform/net/WebSocketUpgradeRefused.h"
#include "platform/soup/SoupErrorMapping.h"

namespace norvale {

namespace {

using namespace std::chrono_literals;

// The texts of the two timeout errors spell out 10 seconds, so they have to change along with
// these limits.
constexpr Nanoseconds kHandshakeLimit = 10s;
constexpr Nanoseconds kPingLimit = 10s;
// How long a connection we closed may take to finish its closing handshake
// before it is dropped without waiting further.
constexpr Nanoseconds kClosingLimit = 10s;

// Counts payload bytes, so the UTF-8 text "é" is 2. deliver() adds this figure and receive() takes
// the same one off, which keeps bufferedBytes equal to the sum over the inbox.
std::size_t sizeOf(const AudioSocketMessage& message) {
  return std::visit([](const auto& bytes) { return bytes.size(); }, message);
}

std::exception_ptr transportFailure(TransportErrorKind kind, std::string detail) {
  return std::make_exception_ptr(TransportError(kind, std::move(detail)));
}

// An error libsoup reported on an open connection.
std::exception_ptr connectionFailure(const GError* error) {
  if (error && error->domain == SOUP_WEBSOCKET_ERROR) {
    if (error->code == SOUP_WEBSOCKET_CLOSE_TOO_BIG)
      return transportFailure(
          TransportErrorKind::other,
          "a message exceeded " + std::to_string(NativeAudioSocket::kMaxMessageBytes) + " bytes");
    return transportFailure(TransportErrorKind::other, error->message);
  }
  return transportFailure(SoupErrorMapping::kindFor(error, 0), error ? error->message : "");
}

}  // namespace

// Everything of one socket that libsoup's callbacks and the timers touch.
// Owned by the socket; a callback in flight holds it strongly (the connect
// callback) or reaches it through a signal connection that it outlives.
// Main context thread only.
struct NativeAudioSocket::State {
  // Moves forward only: resume() leaves made, a finished handshake leads from connecting to open,
  // and ended is final. end() sets failure together with ended, so code that sees ended may
  // rethrow it.
  enum class Phase { made, connecting, open, ended };

  State(GLibExecutor& executor, HTTPRequest request)
      : executor(executor), request(std::move(request)) {}
  ~State() {
    stopTimer(handshakeTimer);
    stopTimer(pingTimer);
    stopTimer(closingTimer);
    // Handlers go before the connection they are connected to.
    for (SignalConnection& signal : signals) signal.reset();
  }

  // Zero stands for no timer, so stopping twice does nothing. Timer callbacks zero their own field
  // first, which keeps a spent id from being cancelled here.
  void stopTimer(Executor::TimerID& timer) {
    if (timer != 0) executor.cancel(std::exchange(timer, 0));
  }

  // Ends the socket with `error`: every waiter fails with it (the ping with
  // `pingError` when given), and later operations throw it.
  void end(std::exception_ptr error, std::exception_ptr pingError = nullptr) {
    // The first cause wins: a close that libsoup reports after a timeout or a local close() does
    // not replace the stored error. Phase and failure are set before waiters are woken, so resumed
    // code already finds the socket ended.
    if (phase == Phase::ended) return;
    phase = Phase::ended;
    failure = error;
    stopTimer(handshakeTimer);
    completePing(pingError ? pingError : error);
    // The exchange empties the member before a waiter is settled, so one that comes back into the
    // socket cannot change the list being walked.
    for (const Completion<void>& waiter : std::exchange(openWaiters, {})) waiter.reject(error);
    for (const Completion<AudioSocketMessage>& waiter : std::exchange(receivers, {}))
      waiter.reject(error);
  }

  // The one way a ping finishes: a null error means the pong came, otherwise it timed out, was
  // cancelled or lost its socket. The completion is taken out before it is settled, so a later
  // call with no ping outstanding finds nothing to settle.
  void completePing(std::exception_ptr error) {
    stopTimer(pingTimer);
    if (connection && keepAliveOn)
      soup_websocket_connection_set_keepalive_interval(connection.get(), 0);
    keepAliveOn = false;
    std::optional<Completion<void>> pending = std::exchange(pendingPing, std::nullopt);
    if (!pending) return;
    if (error)
      pending->reject(error);
    else
      pending->resolve();
  }

  // libsoup sends pings on its keepalive interval, counted in whole seconds with 0 for off. One
  // ping is therefore made by switching the interval to 1 until the first pong, when
  // completePing() sets it back to 0.
  void startKeepAlive() {
    keepAliveOn = true;
    soup_websocket_connection_set_keepalive_interval(connection.get(), 1);
  }

  void opened(GObjectPtr<SoupWebsocketConnection> opened) {
    connection = std::move(opened);
    SoupWebsocketConnection* raw = connection.get();
    soup_websocket_connection_set_max_incoming_payload_size(raw, kMaxMessageBytes);
    // Slot 0 held the request-certificate handler during the handshake and is reused here. The
    // handlers are connected before the waiters are woken, so a reply to the first send finds them
    // in place.
    signals[0] = SignalConnection::connect(raw, "message", G_CALLBACK(onMessage), this);
    signals[1] = SignalConnection::connect(raw, "error", G_CALLBACK(onError), this);
    signals[2] = SignalConnection::connect(raw, "closed", G_CALLBACK(onClosed), this);
    signals[3] = SignalConnection::connect(raw, "pong", G_CALLBACK(onPong), this);
    phase = Phase::open;
    stopTimer(handshakeTimer);
    for (const Completion<void>& waiter : std::exchange(openWaiters, {})) waiter.resolve();
    if (pendingPing) startKeepAlive();
  }

  // Gives the message to the oldest receiver still waiting, or queues it. receive() waits only
  // when the inbox is empty, so messages leave in the order they came.
  void deliver(AudioSocketMessage message) {
    while (!receivers.empty()) {
      Completion<AudioSocketMessage> waiter = receivers.front();
      receivers.pop_front();
      // A receiver whose task was cancelled has settled already; the message
      // goes to the next one or waits.
      if (waiter.isCompleted()) continue;
      waiter.resolve(std::move(message));
      return;
    }
    bufferedBytes += sizeOf(message);
    inbox.push_back(std::move(message));
    if (bufferedBytes > kMaxBufferedBytes) {
      // receive() hands out queued messages even after the socket ended; emptying the inbox makes
      // it throw the overflow error instead.
      inbox.clear();
      bufferedBytes = 0;
      abandonConnection(transportFailure(TransportErrorKind::other,
                                         "the peer sent more than the socket buffers"));
    }
  }

  // Fails the socket and drops the connection without a closing handshake.
  void abandonConnection(std::exception_ptr error) {
    end(error);
    if (connection &&
        soup_websocket_connection_get_state(connection.get()) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(connection.get(), SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION,
                                      nullptr);
  }

  static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Messages can still arrive while a closing handshake runs; nobody is left to take them.
    if (self->phase == Phase::ended) return;
    gsize size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(message, &size));
    if (type == SOUP_WEBSOCKET_DATA_TEXT)
      self->deliver(std::string(reinterpret_cast<const char*>(bytes), size));
    else
      self->deliver(std::vector<std::uint8_t>(bytes, bytes + size));
  }

  static void onError(SoupWebsocketConnection*, GError* error, gpointer data) {
    auto* self = static_cast<State*>(data);
    // The first error explains the close that follows it.
    if (!self->connectionError) self->connectionError = connectionFailure(error);
  }

  static void onClosed(SoupWebsocketConnection* connection, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->closeCode = soup_websocket_connection_get_close_code(connection);
    if (self->phase != Phase::ended) {
      std::exception_ptr error = self->connectionError;
      // Without an earlier error signal the close code tells the story: 1000 gives "closed the
      // connection with code 1000", while 0 means that no close frame came.
      if (!error) {
        error = transportFailure(
            TransportErrorKind::networkConnectionLost,
            self->closeCode != 0
                ? "the peer closed the connection with code " + std::to_string(self->closeCode)
                : "the connection ended without a close frame");
      }
      self->end(error);
    }
    self->releaseClosing();
  }

  static void onPong(SoupWebsocketConnection*, GBytes*, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (self->pendingPing) self->completePing(nullptr);
  }

  // A connection we closed stays referenced until its closing handshake
  // ends; let it go from a fresh main-loop turn, never from inside its own
  // signal.
  void releaseClosing() {
    stopTimer(closingTimer);
    // Null unless close() started a closing handshake that has not been released yet. A close by
    // the peer comes through here too and has nothing to let go.
    if (!keepWhileClosing) return;
    executor.post([keep = std::move(keepWhileClosing)] {});
  }

  // Held by reference: the executor must outlive the state, which can itself outlive the socket
  // while a handshake or a close is under way.
  GLibExecutor& executor;
  HTTPRequest request;
  Phase phase = Phase::made;
  GObjectPtr<SoupSession> session;
  GObjectPtr<GTlsDatabase> trustedForTesting;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  GObjectPtr<SoupWebsocketConnection> connection;
  std::array<SignalConnection, 4> signals;

  std::exception_ptr failure;
  // Kept from the error signal until the closed signal, where it becomes the failure.
  std::exception_ptr connectionError;
  std::uint16_t closeCode = 0;
  bool closedByUs = false;

  std::deque<AudioSocketMessage> inbox;
  std::size_t bufferedBytes = 0;
  std::deque<Completion<AudioSocketMessage>> receivers;
  std::vector<Completion<void>> openWaiters;
  std::optional<Completion<void>> pendingPing;
  bool keepAliveOn = false;

  Executor::TimerID handshakeTimer = 0;
  Executor::TimerID pingTimer = 0;
  Executor::TimerID closingTimer = 0;
  // Points back at this same state, a cycle set by close() so that the connection and its handlers
  // survive the socket object until the peer answers. The closed signal or closingTimer must break
  // it through releaseClosing(), or the state is never freed.
  std::shared_ptr<State> keepWhileClosing;
};

namespace {

using State = NativeAudioSocket::State;

// Builds the opening request; throws TransportError for a URL that is not
// ws or wss with a host.
GObjectPtr<SoupMessage> openingMessageFor(const HTTPRequest& request) {
  GErrorPtr parseError;
  const auto uri = GUriPtr::adopt(g_uri_parse(
      request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), parseError.out()));
  if (!uri) throw TransportError(TransportErrorKind::unsupportedURL, parseError->message);
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const bool usable =
      (g_ascii_strcasecmp(scheme, "ws") == 0 || g_ascii_strcasecmp(scheme, "wss") == 0) && host &&
      *host;
  if (!usable)
    throw TransportError(TransportErrorKind::unsupportedURL, "not a ws or wss URL with a host");
  auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new_from_uri("GET", uri.get()));
  // With redirects off, a 302 is the final answer and reaches connectFinished() as a refused
  // upgrade with status 302.
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : request.headers.fields())
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  return message;
}

// Tells the server that there is no client certificate and lets the handshake go on; returning
// FALSE would leave the request unhandled.
gboolean declineClientCertificate(SoupMessage* message, GTlsClientConnection*, gpointer) {
  soup_message_set_tls_client_certificate(message, nullptr);
  return TRUE;
}

// Carries a strong reference through libsoup's untyped callback argument. connectFinished() takes
// ownership and deletes it, also after a cancellation, so the state outlives a socket destroyed
// during the handshake.
struct PendingConnect {
  std::shared_ptr<State> state;
};

void connectFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingConnect> pending(static_cast<PendingConnect*>(data));
  State& state = *pending->state;
  GErrorPtr error;
  // Taken before the phase is looked at, because a connection that opened too late can be had from
  // this call alone and still needs closing.
  auto connection = GObjectPtr<SoupWebsocketConnection>::adopt(
      soup_session_websocket_connect_finish(SOUP_SESSION(source), result, error.out()));
  if (state.phase != State::Phase::connecting) {
    // Closed or timed out meanwhile: a connection that opened all the same
    // is let go at once.
    if (connection)
      soup_websocket_connection_close(connection.get(), NativeAudioSocket::kGoingAway, nullptr);
    return;
  }
  if (connection) {
    state.opened(std::move(connection));
    return;
  }
  SoupMessage* message = state.message.get();
  const unsigned status = soup_message_get_status(message);
  if (error && error->domain == SOUP_WEBSOCKET_ERROR) {
    // The server answered, with something other than a WebSocket.
    state.end(std::make_exception_ptr(WebSocketUpgradeRefused(static_cast<int>(status))));
    return;
  }
  const unsigned tlsErrors = soup_message_get_tls_peer_certificate_errors(message);
  state.end(transportFailure(SoupErrorMapping::kindFor(error.get(), tlsErrors),
                             error ? error->message : ""));
}

// Awaiters, built outside the coroutines that await them.
CompletionAwaiter<void> awaitOpen(std::shared_ptr<State> state) {
  return CompletionAwaiter<void>([state](Completion<void> completion, const TaskContext&) {
    // Cancelling rejects the completion but leaves its entry in openWaiters, where it is settled
    // again when the handshake ends; this relies on a second settlement doing no harm.
    state->openWaiters.push_back(completion);
    return std::function<void()>(
        [completion] { completion.reject(std::make_exception_ptr(CancellationError())); });
  });
}

CompletionAwaiter<AudioSocketMessage> awaitMessage(std::shared_ptr<State> state) {
  return CompletionAwaiter<AudioSocketMessage>(
      [state](Completion<AudioSocketMessage> completion, const TaskContext&) {
        state->receivers.push_back(completion);
        return std::function<void()>(
            [completion] { completion.reject(std::make_exception_ptr(CancellationError())); });
      });
}

CompletionAwaiter<void> awaitPong(std::shared_ptr<State> state) {
  return CompletionAwaiter<void>([state](Completion<void> completion, const TaskContext&) {
    state->pendingPing = completion;
    std::weak_ptr<State> weak = state;
    state->stopTimer(state->pingTimer);
    state->pingTimer = state->executor.postAfter(ClockKind::continuous, kPingLimit, [weak] {
      auto state = weak.lock();
      if (!state) return;
      state->pingTimer = 0;
      state->completePing(
          transportFailure(TransportErrorKind::timedOut, "no pong within 10 seconds"));
    });
    // Before the connection is open there is nothing to ping on, and opened() starts the keepalive
    // later. The timer already runs, so the 10 seconds also cover what remains of the handshake.
    if (state->phase == State::Phase::open) state->startKeepAlive();
    return std::function<void()>([weak] {
      auto state = weak.lock();
      if (state) state->completePing(std::make_exception_ptr(CancellationError()));
    });
  });
}

}  // namespace

NativeAudioSocket::NativeAudioSocket(GLibExecutor& executor, HTTPRequest request)
    : state_(std::make_shared<State>(executor, std::move(request))) {}

NativeAudioSocket::~NativeAudioSocket() {
  close();
}

std::uint16_t NativeAudioSocket::closeCode() const {
  return state_->closeCode;
}

void NativeAudioSocket::resume() {
  State& state = *state_;
  if (state.phase != State::Phase::made) return;
  HTTPRequest request = std::exchange(state.request, {});
  try {
    state.message = openingMessageFor(request);
  } catch (const TransportError&) {
    // A bad URL is not thrown from here; ping(), send() and receive() throw it later.
    state.end(std::current_exception());
    return;
  }
  // libsoup ties a session to the thread-default main context at its creation, so this scope must
  // be in force before the session is made and the connect call starts.
  ThreadDefaultContext scope(state.executor.context());
  // The handshake is bounded by the socket's own timer, so the session has
  // no I/O timeout that could also cut an idle open connection.
  state.session = GObjectPtr<SoupSession>::adopt(
      soup_session_new_with_options("timeout", 0u, "idle-timeout", 0u, nullptr));
  // Without the authentication manager a 401 is left as a plain answer and becomes a refused
  // upgrade.
  soup_session_remove_feature_by_type(state.session.get(), SOUP_TYPE_AUTH_MANAGER);
  if (state.trustedForTesting)
    soup_session_set_tls_database(state.session.get(), state.trustedForTesting.get());
  state.signals[0] = SignalConnection::connect(state.message.get(), "request-certificate",
                                               G_CALLBACK(declineClientCertificate), nullptr);
  state.phase = State::Phase::connecting;
  std::weak_ptr<State> weak = state_;
  state.handshakeTimer = state.executor.postAfter(ClockKind::continuous, kHandshakeLimit, [weak] {
    auto state = weak.lock();
    if (!state) return;
    state->handshakeTimer = 0;
    if (state->phase != State::Phase::connecting) return;
    // Ending comes before cancelling, so the stored error is the timeout. The cancellation then
    // brings connectFinished(), which finds the phase ended and drops its reference.
    state->end(transportFailure(TransportErrorKind::timedOut,
                                "the WebSocket handshake took more than 10 seconds"));
    g_cancellable_cancel(state->cancellable.get());
  });
  soup_session_websocket_connect_async(state.session.get(), state.message.get(), nullptr, nullptr,
                                       G_PRIORITY_DEFAULT, state.cancellable.get(), connectFinished,
                                       new PendingConnect{state_});
}

Task<void> NativeAudioSocket::ping() {
  // The coroutine keeps its own reference, so the state stays valid if the socket is destroyed
  // while this is suspended.
  std::shared_ptr<State> state = state_;
  if ((co_await currentCancellation()).isCancelled()) throw CancellationError();
  if (state->phase == State::Phase::ended) std::rethrow_exception(state->failure);
  // A second ping while one is outstanding would orphan the first one's
  // completion; the users never do it, and it is refused rather than guessed at.
  if (state->pendingPing) throw std::logic_error("a ping is already outstanding");
  co_await awaitPong(state);
}

Task<void> NativeAudioSocket::send(AudioSocketMessage message) {
  std::shared_ptr<State> state = state_;
  if (state->phase == State::Phase::made || state->phase == State::Phase::connecting)
    co_await awaitOpen(state);
  // Checked after the wait, since the socket may have ended between the handshake's success and
  // this coroutine's turn.
  if (state->phase == State::Phase::ended) std::rethrow_exception(state->failure);
  SoupWebsocketConnection* connection = state->connection.get();
  // The phase stays open until the closed signal, while libsoup may already be exchanging close
  // frames.
  if (soup_websocket_connection_get_state(connection) != SOUP_WEBSOCKET_STATE_OPEN)
    throw TransportError(TransportErrorKind::networkConnectionLost, "the connection is closing");
  if (const auto* text = std::get_if<std::string>(&message)) {
    // libsoup would send invalid UTF-8 as it is and the peer would close
    // the connection over it.
    if (!g_utf8_validate_len(text->data(), text->size(), nullptr))
      throw TransportError(TransportErrorKind::other, "a text message that is not UTF-8");
    auto bytes = GBytesPtr::adopt(g_bytes_new(text->data(), text->size()));
    // Queues the frame and returns without waiting for the network, so a finished send() does not
    // mean that the peer has the message.
    soup_websocket_connection_send_message(connection, SOUP_WEBSOCKET_DATA_TEXT, bytes.get());
  } else {
    const auto& binary = std::get<std::vector<std::uint8_t>>(message);
    auto bytes = GBytesPtr::adopt(g_bytes_new(binary.data(), binary.size()));
    soup_websocket_connection_send_message(connection, SOUP_WEBSOCKET_DATA_BINARY, bytes.get());
  }
}

Task<AudioSocketMessage> NativeAudioSocket::receive() {
  std::shared_ptr<State> state = state_;
  // What arrived before a failure is still delivered: with two messages queued when the peer
  // closes, two calls return them and the third throws.
  if (!state->inbox.empty() && !state->closedByUs) {
    AudioSocketMessage next = std::move(state->inbox.front());
    state->inbox.pop_front();
    state->bufferedBytes -= sizeOf(next);
    co_return next;
  }
  if (state->phase == State::Phase::ended) std::rethrow_exception(state->failure);
  co_return co_await awaitMessage(state);
}

void NativeAudioSocket::close() {
  State& state = *state_;
  if (state.closedByUs) return;
  state.closedByUs = true;
  state.inbox.clear();
  state.bufferedBytes = 0;
  state.end(transportFailure(TransportErrorKind::cancelled, "the socket was closed"),
            std::make_exception_ptr(CancellationError()));
  // Matters while the handshake runs: it makes connectFinished() come soon.
  g_cancellable_cancel(state.cancellable.get());
  if (state.connection &&
      soup_websocket_connection_get_state(state.connection.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(state.connection.get(), kGoingAway, nullptr);
    state.keepWhileClosing = state_;
    std::weak_ptr<State> weak = state_;
    state.closingTimer = state.executor.postAfter(ClockKind::uptime, kClosingLimit, [weak] {
      auto state = weak.lock();
      if (!state) return;
      state->closingTimer = 0;
      state->releaseClosing();
    });
  }
  if (state.session) soup_session_abort(state.session.get());
}

// Must come before resume(), which hands the database to the session; a later call changes nothing
// for this socket.
void NativeAudioSocket::trustOnlyAuthoritiesForTesting(const std::filesystem::path& authorities) {
  GErrorPtr error;
  auto database =
      GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(authorities.c_str(), error.out()));
  if (!database) {
    throw std::runtime_error(std::string("cannot read the trusted certificates: ") +
                             (error ? error->message : "unknown error"));
  }
  state_->trustedForTesting = std::move(database);
}

AudioFlowSocketFactory makeNativeAudioSocketFactory(GLibExecutor& executor) {
  // The executor is captured by reference and must outlive the factory and its sockets. A socket
  // made here stays idle until resume().
  return [&executor](HTTPRequest request) -> std::shared_ptr<AudioFlowSocket> {
    return std::make_shared<NativeAudioSocket>(executor, std::move(request));
  };
}

}  // namespace norvale
