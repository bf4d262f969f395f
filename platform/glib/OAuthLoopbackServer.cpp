/*
 * Receives one sign-in redirect from the browser on a loopback HTTP port and hands its code to the
 * waiting receive. startListening opens the port and arms the lifetime timer; accept registers a
 * connection and starts reading; onRead collects the request head and lets the callback reader
 * judge it against the flow given to expect. A refused request ends only its own connection, while
 * an accepted code, expiry or cancellation stops the listener and drops every connection not yet
 * replying. All of it works on one shared State, with GIO results delivered on the executor's
 * context.
 */
#include "platform/glib/OAuthLoopbackServer.h"

#include <gio/gio.h>

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Task.h"
#include "base/check/Verify.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/loopback/LoopbackFailure.h"
#include "platform/loopback/LoopbackListenerError.h"

namespace norvale {
namespace {

// The blank line that ends an HTTP request head.
constexpr std::string_view kEndOfHead = "\r\n\r\n";

// Carries no script, so it needs no nonce.
const std::string_view kRefusalPage =
    "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><title>Zunka</title>"
    "<p>このログイン要求は受け付けられません。アプリからやり直してください。</p></html>";

// The script first replaces the address, so that the code in the callback's query does not stay in
// the tab's history. Browsers may refuse to close a tab that a script did not open, so the
// fallback text appears after 1.2 seconds.
std::string successPage(const std::string& nonce) {
  return "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><title>Zunka</title>\n"
         "<p role=\"status\">ログインしました。アプリに戻ります...</p>\n"
         "<noscript><p>このタブを閉じて、アプリケーション一覧からZunkaを開いてください。</p></"
         "noscript>\n"
         "<p>"
         "ログインの最終確認はアプリで行います。完了できない場合はアプリにエラーが表示されます。</"
         "p>\n"
         "<p id=\"fallback\" hidden>このタブは閉じてかまいません。アプリが表示されない場合は、"
         "アプリケーション一覧からZunkaを開いてください。</p>\n"
         "<script nonce=\"" +
         nonce +
         "\">\n"
         "history.replaceState(null, '', '/callback');\n"
         "setTimeout(() => { window.close(); document.getElementById('fallback').hidden = false; "
         "}, 1200);\n"
         "</script></html>";
}

// A fresh nonce for every reply: a random UUID's 32 hexadecimal digits.
std::string newNonce() {
  std::string nonce;
  for (char c : crypto::UUID::random().uppercaseString()) {
    if (c != '-') nonce.push_back(c);
  }
  return nonce;
}

// The nonce in the policy header and in the page must be the same one, or the browser will not run
// the script. Content-Length counts bytes, not characters, which matters because the Japanese text
// takes several bytes for each character.
std::string replyMessage(bool success) {
  const std::string nonce = newNonce();
  const std::string body = success ? successPage(nonce) : std::string(kRefusalPage);
  std::string message = success ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request";
  message += "\r\nContent-Type: text/html; charset=utf-8";
  message += "\r\nContent-Length: " + std::to_string(body.size());
  message += "\r\nCache-Control: no-store";
  message += "\r\nReferrer-Policy: no-referrer";
  message += "\r\nContent-Security-Policy: default-src 'none'; script-src 'nonce-" + nonce +
             "'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  message += "\r\nX-Content-Type-Options: nosniff";
  message += "\r\nConnection: close";
  message += "\r\n\r\n";
  return message + body;
}

// GIO delivers an asynchronous result to the main context that was the
// thread's default when the call was made; this makes it the executor's.
class ThreadDefaultContext {
 public:
  explicit ThreadDefaultContext(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

 private:
  GMainContext* context_;
};

}  // namespace

// One client connection. It is owned by the server's map while registered
// and by each pending GIO operation, so a reply being written outlives the
// server. At most one GIO operation is pending at a time; closing waits for
// it to come back so the stream is never closed under it.
struct Connection {
  std::uint64_t id = 0;
  GObjectPtr<GSocketConnection> socket;
  GObjectPtr<GCancellable> cancellable;
  WeakPtr<OAuthLoopbackServer::State> server;
  GLibExecutor* executor = nullptr;
  std::string buffer;
  // Handed to GIO for the length of a read, so the connection must stay alive until that read has
  // come back.
  std::array<char, OAuthLoopbackServer::maximumReadBytes> chunk{};
  // Kept here because the asynchronous write does not copy it; the bytes must stay in place until
  // the write finishes.
  std::string reply;
  Executor::TimerID deadline = 0;
  bool operationPending = false;
  // Set once a reply has begun. Clean-up loops skip such a connection so that the page arrives
  // whole.
  bool responding = false;
  // Asks for a close as soon as the pending operation has returned, while `closed` says that the
  // stream is closed already.
  bool closing = false;
  bool closed = false;
};

// Shared by the server and the tasks it hands out, which may start or resume
// after the server is gone; connections, signal handlers and timers hold it
// weakly.
struct OAuthLoopbackServer::State {
  State(GLibExecutor& executor, CallbackReader readCallback, Timing timing)
      : executor(executor), readCallback(std::move(readCallback)), timing(timing) {}

  GLibExecutor& executor;
  CallbackReader readCallback;
  Timing timing;
  GObjectPtr<GSocketService> listener;
  SignalConnection incoming;
  std::optional<Completion<std::string>> callback;
  // Empty until expect() is called; until then every request is refused.
  std::optional<std::string> expectedFlow;
  std::optional<std::string> accepted;
  // The first reason for ending is kept and thrown by any receive that starts later.
  std::exception_ptr failure;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  Executor::TimerID timer = 0;
  std::uint16_t port = 0;
  std::uint64_t nextConnectionID = 1;

  void stopListening();
  void finish(std::exception_ptr error);
  void accept(GSocketConnection* socket);
  void onRead(const std::shared_ptr<Connection>& connection, gssize count, bool failed);

  // Declared last and so destroyed first: weak pointers to the state are cut before its other
  // members go.
  WeakPtrFactory<State> weakFactory{this};
};

namespace {

using State = OAuthLoopbackServer::State;

// May be reached from the deadline, a finished operation or a cancel, so a second call does
// nothing. The deadline is cancelled here because a closed connection has nothing left to bound.
void closeNow(Connection& connection) {
  if (connection.closed) return;
  connection.closed = true;
  if (connection.deadline != 0) connection.executor->cancel(connection.deadline);
  connection.deadline = 0;
  g_io_stream_close(G_IO_STREAM(connection.socket.get()), nullptr, nullptr);
}

// Ends a connection without a reply. A pending operation is cancelled first;
// the stream closes once it has come back.
void cancelConnection(Connection& connection) {
  if (connection.closing || connection.closed) return;
  // Set before the cancel, so that the returning read closes the stream instead of passing its
  // result to the server.
  connection.closing = true;
  g_cancellable_cancel(connection.cancellable.get());
  if (!connection.operationPending) closeNow(connection);
}

// Does nothing when the server is gone or has already erased the connection, as finish and onRead
// do in their own loops.
void unregister(const std::shared_ptr<Connection>& connection) {
  if (State* server = connection->server.get()) {
    auto found = server->connections.find(connection->id);
    if (found != server->connections.end() && found->second == connection) {
      server->connections.erase(found);
    }
  }
}

using Holder = std::shared_ptr<Connection>;

void readMore(const std::shared_ptr<Connection>& connection);

void onReadFinished(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the heap-allocated reference made for this operation, so it is freed on every path.
  // The copy below keeps the connection alive even if the server erases it meanwhile.
  std::unique_ptr<Holder> holder(static_cast<Holder*>(data));
  Holder connection = *holder;
  GErrorPtr error;
  const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error.out());
  // Cleared before anything else, so that a cancel from here on closes at once rather than waiting
  // for an operation that is already over.
  connection->operationPending = false;
  if (connection->closing) {
    closeNow(*connection);
    return;
  }
  State* server = connection->server.get();
  if (server == nullptr || !server->connections.contains(connection->id)) {
    closeNow(*connection);
    return;
  }
  server->onRead(connection, count, static_cast<bool>(error));
}

// Call only when no operation is pending. The size asked for shrinks with what is buffered, so the
// buffer never grows past maximumReadBytes: with 100 bytes held, at most maximumReadBytes minus
// 100 are read.
void readMore(const std::shared_ptr<Connection>& connection) {
  ThreadDefaultContext context(connection->executor->context());
  GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(connection->socket.get()));
  connection->operationPending = true;
  g_input_stream_read_async(input, connection->chunk.data(),
                            OAuthLoopbackServer::maximumReadBytes - connection->buffer.size(),
                            G_PRIORITY_DEFAULT, connection->cancellable.get(), onReadFinished,
                            new Holder(connection));
}

void onWriteFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Holder> holder(static_cast<Holder*>(data));
  Holder connection = *holder;
  // Written or not, the exchange is over: a failed write means the client
  // went away or took too long.
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
  connection->operationPending = false;
  closeNow(*connection);
  unregister(connection);
}

// Sends the reply and closes the connection once it has been written.
void respond(const std::shared_ptr<Connection>& connection, bool success) {
  try {
    connection->reply = replyMessage(success);
  } catch (const std::exception&) {
    // Without a nonce there is no page to send.
    cancelConnection(*connection);
    unregister(connection);
    return;
  }
  // Set before the write starts, so that a finish() from now on leaves this connection to complete
  // its page.
  connection->responding = true;
  ThreadDefaultContext context(connection->executor->context());
  GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection->socket.get()));
  connection->operationPending = true;
  g_output_stream_write_all_async(output, connection->reply.data(), connection->reply.size(),
                                  G_PRIORITY_DEFAULT, connection->cancellable.get(),
                                  onWriteFinished, new Holder(connection));
}

// Holds the state weakly, since the signal handler can outlast it. GLib frees this through
// deleteIncomingData when the handler is disconnected.
struct IncomingData {
  WeakPtr<State> server;
};

gboolean onIncoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
  if (State* server = static_cast<IncomingData*>(data)->server.get()) {
    server->accept(socket);
  } else {
    g_io_stream_close(G_IO_STREAM(socket), nullptr, nullptr);
  }
  // True tells the socket service that the connection was handled and stops further handlers.
  return TRUE;
}

void deleteIncomingData(gpointer data, GClosure*) {
  delete static_cast<IncomingData*>(data);
}

}  // namespace

// May be called again after the listener is gone. Stopping the service only ends the accepting;
// closing the listener is what frees the port, so that later clients are refused rather than left
// in the queue.
void State::stopListening() {
  if (!listener) return;
  incoming.reset();
  g_socket_service_stop(listener.get());
  g_socket_listener_close(G_SOCKET_LISTENER(listener.get()));
  listener.reset();
}

// The common end for expiry, cancellation and destruction, and it may run more than once. After a
// code was accepted it still records a failure, but receiveCode looks at the accepted code first,
// so that result is not lost.
void State::finish(std::exception_ptr error) {
  if (!failure) failure = error;
  if (timer != 0) executor.cancel(timer);
  timer = 0;
  stopListening();
  // A connection that is already writing its reply finishes on its own;
  // cutting it would leave the browser a truncated page.
  for (auto it = connections.begin(); it != connections.end();) {
    if (it->second->responding) {
      ++it;
      continue;
    }
    cancelConnection(*it->second);
    // Erasing drops only the map's reference. A connection with a read pending lives on in that
    // read's holder until it comes back.
    it = connections.erase(it);
  }
  if (callback) {
    // Moved out and cleared before the rejection, so that code run by it finds no receive still
    // waiting.
    Completion<std::string> pending = std::move(*callback);
    callback.reset();
    pending.reject(error);
  }
}

void State::accept(GSocketConnection* socket) {
  // Turned away without a reply: once a code is accepted nothing more is wanted, and the limit
  // bounds how many clients can hold memory and sockets at once.
  if (!listener || accepted || connections.size() >= OAuthLoopbackServer::maximumConnections) {
    g_io_stream_close(G_IO_STREAM(socket), nullptr, nullptr);
    return;
  }
  auto connection = std::make_shared<Connection>();
  connection->id = nextConnectionID++;
  // The signal only lends the socket, so a reference is taken to keep it after the handler
  // returns.
  connection->socket = GObjectPtr<GSocketConnection>::retain(socket);
  connection->cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  connection->server = weakFactory.weakPtr();
  connection->executor = &executor;
  connections.emplace(connection->id, connection);
  std::weak_ptr<Connection> weakConnection = connection;
  // The deadline also bounds a reply the client does not read.
  connection->deadline =
      executor.postAfter(ClockKind::uptime, timing.connectionDeadline, [weakConnection] {
        auto connection = weakConnection.lock();
        if (!connection) return;
        // This timer has fired, so its id is cleared to keep closeNow from cancelling it.
        connection->deadline = 0;
        cancelConnection(*connection);
        unregister(connection);
      });
  readMore(connection);
}

// Decides after each read whether to read on, refuse or accept. The first code accepted wins, and
// it closes the listener to everyone else.
void State::onRead(const std::shared_ptr<Connection>& connection, gssize count, bool failed) {
  if (count > 0)
    connection->buffer.append(connection->chunk.data(), static_cast<std::size_t>(count));
  // The whole buffer is searched, not just the new bytes, because the terminator may be split: one
  // read can end in "\r\n" and the next begin with "\r\n".
  const std::size_t end = connection->buffer.find(kEndOfHead);
  if (end == std::string::npos) {
    // The client ended its side or the read failed before the head was complete, so no more of it
    // will come.
    if (failed || count <= 0) {
      respond(connection, false);
    } else if (connection->buffer.size() < OAuthLoopbackServer::maximumHeadBytes) {
      readMore(connection);
    } else {
      respond(connection, false);
    }
    return;
  }
  // No body and no second request may follow the head.
  if (end + kEndOfHead.size() != connection->buffer.size() || !expectedFlow) {
    respond(connection, false);
    return;
  }
  // Judges the complete head together with the port and the expected flow. An empty result refuses
  // this request but leaves the server listening for another.
  std::optional<std::string> read = readCallback(connection->buffer, port, *expectedFlow);
  if (!read) {
    respond(connection, false);
    return;
  }
  const std::string code = std::move(*read);
  if (accepted) {
    respond(connection, false);
    return;
  }
  // Recorded before the completion is resolved, so a receive that starts later returns the same
  // code at once.
  accepted = code;
  stopListening();
  if (timer != 0) executor.cancel(timer);
  timer = 0;
  // Other clients that are still sending a request are cut off, since none can succeed now. This
  // connection is spared because its reply is yet to be written.
  for (auto it = connections.begin(); it != connections.end();) {
    if (it->second == connection || it->second->responding) {
      ++it;
      continue;
    }
    cancelConnection(*it->second);
    it = connections.erase(it);
  }
  if (callback) {
    Completion<std::string> pending = std::move(*callback);
    callback.reset();
    pending.resolve(code);
  }
  respond(connection, true);
}

namespace {

// Errors reach the caller through the task, as a coroutine's exceptions do. There is no suspension
// point between pushing the context and leaving, so the push and pop stay paired.
Task<std::uint16_t> startListening(std::shared_ptr<State> state) {
  // A second start while the port is open would lose track of the first listener.
  if (state->listener) throw LoopbackFailure(LoopbackFailure::Kind::configuration);
  ThreadDefaultContext context(state->executor.context());
  auto service = GObjectPtr<GSocketService>::adopt(g_socket_service_new());
  auto loopback =
      GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  // Port 0 lets the system pick a free port; the one chosen is read back from `effective`. Binding
  // to the loopback address keeps other machines out.
  auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  GSocketAddress* effective = nullptr;
  GErrorPtr error;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(),
                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                     &effective, error.out())) {
    throw LoopbackListenerError(error ? error->message : "listener refused");
  }
  auto effectiveAddress = GObjectPtr<GSocketAddress>::adopt(effective);
  const std::uint16_t port = G_IS_INET_SOCKET_ADDRESS(effective)
                                 ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective))
                                 : 0;

  // Stored before the port is checked, so that finish() can close the listener if the check fails.
  state->listener = std::move(service);
  state->incoming = SignalConnection(
      state->listener.get(),
      g_signal_connect_data(state->listener.get(), "incoming", G_CALLBACK(onIncoming),
                            new IncomingData{state->weakFactory.weakPtr()}, deleteIncomingData,
                            GConnectFlags(0)));
  g_socket_service_start(state->listener.get());
  WeakPtr<State> weak = state->weakFactory.weakPtr();
  // The weak pointer lets the timer outlive the state. The timer bounds the whole wait for a code,
  // whereas the connection deadline bounds a single client.
  state->timer = state->executor.postAfter(ClockKind::uptime, state->timing.lifetime, [weak] {
    State* state = weak.get();
    if (state == nullptr) return;
    state->timer = 0;
    state->finish(std::make_exception_ptr(LoopbackFailure(LoopbackFailure::Kind::expired)));
  });
  // Also catches the 0 used above when the address is not an internet one. finish() releases the
  // listener and timer and keeps the failure, so a later receive reports it too.
  if (port < 1024) {
    auto failure = std::make_exception_ptr(LoopbackFailure(LoopbackFailure::Kind::configuration));
    state->finish(failure);
    std::rethrow_exception(failure);
  }
  state->port = port;
  co_return port;
}

CompletionAwaiter<std::string> awaitCallback(std::shared_ptr<State> state) {
  WeakPtr<State> weak = state->weakFactory.weakPtr();
  return CompletionAwaiter<std::string>([weak](Completion<std::string> completion,
                                               const TaskContext&) -> std::function<void()> {
    State* state = weak.get();
    if (state == nullptr) {
      completion.reject(std::make_exception_ptr(LoopbackFailure(LoopbackFailure::Kind::cancelled)));
      return {};
    }
    // Only one receive waits at a time.
    VERIFY(!state->callback);
    state->callback = completion;
    // Runs when the waiting task is cancelled. Only the wait ends: the server goes on listening
    // and a new receive may follow.
    return [weak, completion] {
      if (State* state = weak.get()) state->callback.reset();
      completion.reject(std::make_exception_ptr(CancellationError()));
    };
  });
}

// A code that arrived before anyone asked is returned without waiting, and may be received again.
// The accepted code is checked before the failure, so cancelling after success does not turn it
// into an error.
Task<std::string> receiveCode(std::shared_ptr<State> state) {
  if (state->accepted) co_return *state->accepted;
  if (state->failure) std::rethrow_exception(state->failure);
  co_return co_await awaitCallback(state);
}

}  // namespace

OAuthLoopbackServer::OAuthLoopbackServer(GLibExecutor& executor, CallbackReader readCallback)
    : OAuthLoopbackServer(executor, std::move(readCallback), Timing{}) {}

OAuthLoopbackServer::OAuthLoopbackServer(GLibExecutor& executor, CallbackReader readCallback,
                                         Timing timing)
    : state_(std::make_shared<State>(executor, std::move(readCallback), timing)) {}

// Ends the wait of a pending receive. Tasks still holding the state find the failure there instead
// of waiting for a server that is gone.
OAuthLoopbackServer::~OAuthLoopbackServer() {
  state_->finish(std::make_exception_ptr(LoopbackFailure(LoopbackFailure::Kind::cancelled)));
}

Task<std::uint16_t> OAuthLoopbackServer::start() {
  return startListening(state_);
}

// Call before the browser is sent to the callback. A later call replaces the flow for requests
// judged from then on.
void OAuthLoopbackServer::expect(std::string flowID) {
  state_->expectedFlow = std::move(flowID);
}

Task<std::string> OAuthLoopbackServer::receive() {
  return receiveCode(state_);
}

// Leaves the object in place: replies being written finish, and a later receive throws the
// recorded failure unless a code was accepted.
void OAuthLoopbackServer::cancel() {
  state_->finish(std::make_exception_ptr(LoopbackFailure(LoopbackFailure::Kind::cancelled)));
}

// Zero until a start has succeeded. It keeps its value after the listener is closed, so it does
// not tell whether the server still listens.
std::uint16_t OAuthLoopbackServer::port() const {
  return state_->port;
}

}  // namespace norvale
