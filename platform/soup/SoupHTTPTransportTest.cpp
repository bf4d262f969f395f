/*
 * Exercises SoupHTTPTransport over real connections, with the test body itself iterating the GLib
 * context the transport runs on. The fixture owns the loop, the executor, the transport and a
 * scriptable service. Two local servers add what a plain reply cannot show: chunked bodies of
 * chosen size or pace, and a kept-alive connection dropped in mid-request. Most tests build a
 * request, run send() on the loop under a time limit, then check the response, the error kind or
 * what the server recorded. Servers run on their own threads, so what they report back goes
 * through atomics or a mutex.
 */
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/net/ResponseTooLargeError.h"
#include "platform/net/TransportError.h"
#include "platform/soup/RawReplyServer.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/TestCertificate.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using servicedouble::Reply;
using servicedouble::ScriptedReply;
using servicedouble::ServiceDoubleThread;

// A chunked-body server on its own thread for what the service double does
// not do: bodies without an announced length, bodies that trickle in, and
// bodies that never end. It records whether the client hung up early.
//   /endless          16 KiB chunks for as long as the client reads
//   /chunked?size=N   N bytes in 1000-byte chunks, then the end
//   /slow?count=N&interval=MS   N chunks of 1000 bytes, one every MS ms
class StreamingServer {
 public:
  // Blocks until the serving thread has reported its port, so url() works as soon as construction
  // returns. That thread sets loop_ before it reports, which is why the destructor may read loop_
  // without a lock.
  StreamingServer() {
    std::promise<std::uint16_t> ready;
    auto portFuture = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    port_ = portFuture.get();
  }
  ~StreamingServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  std::string url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
  }
  // Set once a reply ended because the client went away before its end.
  bool clientHungUp() const { return hungUp_; }
  // Counts bytes handed to libsoup, not bytes the client has received. It can be polled from the
  // test thread while the server is still sending.
  std::size_t bytesQueued() const { return queued_; }

 private:
  // The state of one request, passed as a raw pointer to the signal handlers and the timer. Each
  // is held by its own unique_ptr, so its address stays the same when streams_ grows.
  struct Stream {
    StreamingServer* server;
    SoupServerMessage* message;
    int remaining;  // chunks still to send; -1: without end
    std::size_t chunkSize;
    std::size_t lastChunk;  // size of the final chunk, for /chunked
    // Set when the message finishes. From then on neither the timer nor appendNext() may touch
    // `message`, which belongs to libsoup.
    bool complete = false;
  };

  void serve(std::promise<std::uint16_t>& ready) {
    GMainContext* context = g_main_context_new();
    // Sources the server creates attach to the thread's default context. Without this push they
    // would land on the global one, which this thread does not iterate.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    auto owner = GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
    SoupServer* server = owner.get();
    // The null path makes this the handler for every path; handle() tells the routes apart itself.
    soup_server_add_handler(server, nullptr, handle, this, nullptr);
    GErrorPtr error;
    // Port 0 lets the system pick a free port, which is read back from the server's URI below.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out())) {
      ready.set_exception(std::make_exception_ptr(std::runtime_error(error->message)));
      return;
    }
    GSList* uris = soup_server_get_uris(server);
    ready.set_value(static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    g_main_loop_run(loop_);
    // Disconnecting and releasing the server can leave callbacks queued on the context. The loop
    // below dispatches them while the context, the streams and this object still exist; only then
    // are the loop and the context released.
    soup_server_disconnect(server);
    owner.reset();
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // libsoup passes a null table when the URL has no query, so that case and a missing name both
  // give the fallback. Text that is not a number gives 0, as atoi does.
  static int queryInt(GHashTable* query, const char* name, int fallback) {
    const char* value =
        query ? static_cast<const char*>(g_hash_table_lookup(query, name)) : nullptr;
    return value ? std::atoi(value) : fallback;
  }

  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                     gpointer data) {
    auto* self = static_cast<StreamingServer*>(data);
    // Starts out as an endless stream of 16 KiB chunks; the routes below overwrite what differs.
    // With `remaining` at -1 the countdown in appendNext() never starts, so /endless needs no
    // branch of its own.
    self->streams_.push_back(std::make_unique<Stream>(Stream{self, message, -1, 16 * 1024, 0}));
    Stream* stream = self->streams_.back().get();
    const std::string route = path;
    if (route == "/chunked") {
      int size = queryInt(query, "size", 0);
      stream->chunkSize = 1000;
      // Rounds up to whole chunks and puts what is left over into the last one. A size of 5001
      // gives 6 chunks with a last one of 1 byte, 5000 gives 5 chunks with a last one of 1000, and
      // 0 gives no chunks, so the first appendNext() completes the body.
      stream->remaining = (size + 999) / 1000;
      stream->lastChunk = size % 1000 == 0 ? 1000 : size % 1000;
    } else if (route == "/slow") {
      stream->chunkSize = 1000;
      stream->remaining = queryInt(query, "count", 1);
      stream->lastChunk = 1000;
    } else if (route != "/endless") {
      // Returns before "finished" is connected, so an unknown path leaves clientHungUp() as it
      // was.
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    // With chunked encoding no length is announced and the reply stays open until the body is
    // marked complete, which is what lets chunks be appended later.
    soup_message_headers_set_encoding(soup_server_message_get_response_headers(message),
                                      SOUP_ENCODING_CHUNKED);
    g_signal_connect(message, "finished", G_CALLBACK(finished), stream);
    if (route == "/slow") {
      int interval = queryInt(query, "interval", 50);
      // The timer paces /slow: the first chunk leaves after one interval, not at once. With
      // count=30 and interval=50 the chunks go out over about 1.5 s, and one more tick completes
      // the body.
      GSource* timer = g_timeout_source_new(interval);
      g_source_set_callback(
          timer,
          [](gpointer data) -> gboolean {
            auto* stream = static_cast<Stream*>(data);
            // The timer is not tied to the message and can fire after it has finished, so this
            // check comes before any use of `message`.
            if (stream->complete) return G_SOURCE_REMOVE;
            appendNext(stream);
            // libsoup pauses a chunked reply that has run out of chunks, and appending alone does
            // not wake it.
            soup_server_message_unpause(stream->message);
            return G_SOURCE_CONTINUE;
          },
          stream, nullptr);
      g_source_attach(timer, g_main_context_get_thread_default());
      // The context holds its own reference once the source is attached; the source goes away when
      // its callback returns G_SOURCE_REMOVE.
      g_source_unref(timer);
    } else {
      // Each chunk that has been written queues the next one, so the client's reading sets the
      // pace and a client that stops reading stops the production as well.
      g_signal_connect(message, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                         appendNext(static_cast<Stream*>(data));
                       }),
                       stream);
      // Starts the chain: without a first chunk there would be no "wrote-chunk" to queue the
      // second.
      appendNext(stream);
    }
  }

  // Queues one chunk, or ends the body once the countdown has reached 0. The end therefore takes a
  // call of its own: a body of 2500 bytes needs four calls, for 1000, 1000 and 500 bytes and then
  // the completion.
  static void appendNext(Stream* stream) {
    if (stream->complete) return;
    SoupMessageBody* body = soup_server_message_get_response_body(stream->message);
    if (stream->remaining == 0) {
      soup_message_body_complete(body);
      return;
    }
    // An endless stream stays at -1, so it never matches 1 and keeps to chunkSize.
    std::size_t size = stream->remaining == 1 ? stream->lastChunk : stream->chunkSize;
    std::string chunk(size, 'x');
    // SOUP_MEMORY_COPY is needed because `chunk` is a local that is gone when this method returns.
    soup_message_body_append(body, SOUP_MEMORY_COPY, chunk.data(), chunk.size());
    stream->server->queued_ += size;
    if (stream->remaining > 0) --stream->remaining;
  }

  // Runs when libsoup is done with the message, whether the reply was sent in full or the
  // connection broke. Chunks still owed mean that it was cut short; for /endless that holds
  // however it ends, since `remaining` stays at -1.
  static void finished(SoupServerMessage*, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    if (stream->remaining != 0) stream->server->hungUp_ = true;
    stream->complete = true;
  }

  // Touched by the serving thread only, and freed after it ended.
  std::vector<std::unique_ptr<Stream>> streams_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::uint16_t port_ = 0;
  // Atomic because the serving thread writes these two while the test thread polls them.
  std::atomic<bool> hungUp_{false};
  std::atomic<std::size_t> queued_{0};
};

// The client side: a private main context iterated by the test, the
// transport on it, and a watchdog on every wait.
// A server that keeps its first connection alive after one reply and then
// drops it with the next request unanswered, as a server closing an idle
// connection at the moment a request arrives does. Every later connection is
// answered and closed. It records each request's method and body as received.
class DroppingKeepAliveServer {
 public:
  // One request as it came off the socket. `connection` counts accepted connections from 0, so a
  // request sent again on a new connection shows a higher number than the first attempt.
  struct Received {
    int connection;
    std::string method;
    std::string body;
  };

  DroppingKeepAliveServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so sin_port is 0 and the kernel chooses the port; getsockname() then
    // writes the chosen one back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the socket is listening and port_ is set.
    acceptor_ = std::thread([this] { accept(); });
  }
  // The order matters. Shutting the listener down ends accept4(), and joining the acceptor means
  // connections_ and servers_ no longer change. Shutting down the connections then wakes threads
  // blocked in recv(). Descriptors are closed after the joins, so that a number cannot be reused
  // while a thread still works with it.
  ~DroppingKeepAliveServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    }
    // Joined without holding mutex_, because serve() takes it to record a request and could
    // otherwise never finish.
    for (std::thread& thread : servers_) thread.join();
    for (const int connection : connections_) ::close(connection);
    ::close(listener_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy made under the lock, since connection threads may still be appending.
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void accept() {
    for (int index = 0;; ++index) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      // Held while both vectors are extended. The new thread may already run, but it needs the
      // same mutex before it can record anything.
      std::lock_guard lock(mutex_);
      connections_.push_back(connection);
      servers_.emplace_back([this, connection, index] { serve(connection, index); });
    }
  }
  // Connection 0 answers its first request and stays open, then reads a second one and closes
  // without a reply. Later connections answer one request, announce the close and end.
  void serve(int connection, int index) {
    // Lives as long as the connection, because one recv() may return the end of one request
    // together with the start of the next.
    std::string buffer;
    for (int served = 0;; ++served) {
      std::optional<Received> request = readRequest(connection, index, buffer);
      if (!request) break;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(*request);
      }
      // Comes after the request was recorded, so the unanswered attempt can still be inspected by
      // the test.
      if (index == 0 && served == 1) break;  // dropped unanswered
      const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") +
                                (index == 0 ? "" : "Connection: close\r\n") + "\r\nok";
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the test process.
      if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0 || index != 0) break;
    }
    ::shutdown(connection, SHUT_RDWR);
  }
  // Reads up to the blank line, then as many body bytes as Content-Length says, and leaves
  // anything beyond that in `buffer` for the next call. Without that header the body counts as
  // empty. The result is nullopt if the peer closes or recv() fails before the request is
  // complete.
  static std::optional<Received> readRequest(int connection, int index, std::string& buffer) {
    const auto fill = [&] {
      char chunk[4096];
      const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    };
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    std::size_t length = 0;
    // Header names are case-insensitive, so the search runs on a lowered copy while the method is
    // taken from the head as received.
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break ties the match to the start of a header line. The searched text is 17
    // characters long, so at + 17 is just behind the colon, and stoul skips the space that
    // follows.
    if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::stoul(lower.substr(at + 17));
    while (buffer.size() < length)
      if (!fill()) return std::nullopt;
    Received request{index, head.substr(0, head.find(' ')), buffer.substr(0, length)};
    buffer.erase(0, length);
    return request;
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Guards received_, connections_ and servers_. It is mutable so that the const received() can
  // lock it.
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::vector<int> connections_;
  std::vector<std::thread> servers_;
  std::thread acceptor_;
};

class SoupHTTPTransportTest : public ::testing::Test {
 protected:
  ~SoupHTTPTransportTest() override {
    // The transport goes first, so that whatever it aborts is queued on the loop before the drain.
    transport_.reset();
    // Let the callbacks of aborted exchanges run while their executor lives.
    loop_.drain(100);
  }

  bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return loop_.iterateUntil(done, limit);
  }

  // Runs `task` on the loop until it ends; fails the test instead of hanging.
  template <class T>
  T run(Task<T> task, std::chrono::milliseconds limit = 10s) {
    return loop_.run(executor_, std::move(task), limit);
  }

  // Builds a request to the fixture's service with a 1 MiB limit and a 10 s idle timeout. Tests
  // that talk to another server pass an empty path and replace the URL afterwards.
  HTTPRequest request(std::string method, std::string path, std::size_t maxBytes = 1 << 20) {
    HTTPRequest request;
    request.method = std::move(method);
    request.url = service_.baseURL() + path;
    request.maxResponseBytes = maxBytes;
    request.idleTimeout = 10s;
    return request;
  }

  template <class Body>
  static TransportErrorKind kindOf(Body&& body) {
    try {
      body();
    } catch (const TransportError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no TransportError";
    return TransportErrorKind::other;
  }

  // The order of these members matters: the executor is built on the loop's context and the
  // transport on the executor, and destruction runs the other way round.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  std::unique_ptr<SoupHTTPTransport> transport_ = std::make_unique<SoupHTTPTransport>(executor_);
  ServiceDoubleThread service_;
};

TEST_F(SoupHTTPTransportTest, SendsJSONAndReturnsTheReplyWithItsHeaders) {
  // Puts the header it received into the JSON it returns, so a single response shows what went out
  // as well as what came back.
  service_.service().route("POST", "/v1/echo", [](const servicedouble::Request& request) {
    auto body = nlohmann::json::parse(request.body);
    body["seen_header"] = request.header("x-test").value_or("");
    Reply reply = Reply::json(200, body);
    reply.headers.emplace_back("X-Request-Id", "abc");
    return reply;
  });
  HTTPRequest req = request("POST", "/v1/echo");
  req.headers.set("Content-Type", "application/json");
  req.headers.set("X-Test", "value 1");
  req.body = R"({"a":1,"b":"/"})";

  HTTPResponse response = run(transport_->send(req));

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.url, req.url);
  EXPECT_EQ(response.headers.get("content-type"), "application/json");
  EXPECT_EQ(response.headers.get("x-request-id"), "abc");
  // Compared as parsed values, so key order and spacing in the reply play no part.
  EXPECT_EQ(nlohmann::json::parse(response.body),
            nlohmann::json::parse(R"({"a":1,"b":"/","seen_header":"value 1"})"));
  EXPECT_EQ(response.expectedLength, static_cast<std::int64_t>(response.body.size()));
}

TEST_F(SoupHTTPTransportTest, UploadsABinaryBodyWithItsHeaders) {
  service_.service().route("PUT", "/v1/upload", [](const servicedouble::Request&) {
    return Reply::json(201, {{"ok", true}});
  });
  std::string body(3 * 1024 * 1024 + 7, '\0');
  // 31 is odd, so i * 31 % 256 runs through all 256 byte values in every 256 bytes. The body thus
  // holds NUL, CR and LF, which would show up any handling of it as text, and the 7 extra bytes
  // keep its size off a round block boundary.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 256);
  // The same bytes as the request's own and as a buffer the caller shares.
  for (const bool shared : {false, true}) {
    // Each round looks at recorded[0] and expects a single request, so what the round before
    // recorded has to go.
    service_.service().clearRequests();
    HTTPRequest req = request("PUT", "/v1/upload");
    req.headers.set("Content-Type", "application/octet-stream");
    req.headers.set("X-Content-SHA256", "00ff");
    req.headers.set("Idempotency-Key", "key-12345");
    auto buffer = std::make_shared<const std::string>(body);
    if (shared)
      req.sharedBody = buffer;
    else
      req.body = body;

    // Moved, not copied: a request left behind here would keep its reference to the shared buffer,
    // and the use count below could not fall back to 1.
    HTTPResponse response = run(transport_->send(std::move(req)));

    EXPECT_EQ(response.status, 201) << shared;
    auto recorded = service_.service().requests();
    ASSERT_EQ(recorded.size(), 1u) << shared;
    EXPECT_EQ(recorded[0].method, "PUT");
    EXPECT_EQ(recorded[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(recorded[0].header("X-Content-SHA256"), "00ff");
    EXPECT_EQ(recorded[0].header("Idempotency-Key"), "key-12345");
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two bodies of 3 MiB
    // each.
    EXPECT_TRUE(recorded[0].body == body) << "upload body changed on the way " << shared;
    // libsoup lets go of the shared buffer with the message, which it left
    // as it was.
    EXPECT_TRUE(iterateUntil([&] { return buffer.use_count() == 1; }, 5s)) << shared;
    EXPECT_TRUE(*buffer == body) << shared;
  }
}

TEST_F(SoupHTTPTransportTest, ReturnsARedirectWithoutFollowingIt) {
  bool targetRequested = false;
  service_.service().route("GET", "/v1/from", [](const servicedouble::Request&) {
    return Reply{302, {{"Location", "/v1/to"}}, ""};
  });
  service_.service().route("GET", "/v1/to", [&](const servicedouble::Request&) {
    targetRequested = true;
    return Reply::json(200, {{"moved", true}});
  });

  HTTPResponse response = run(transport_->send(request("GET", "/v1/from")));

  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.headers.get("location"), "/v1/to");
  EXPECT_FALSE(targetRequested);
  // A followed redirect would appear here as a second recorded request.
  EXPECT_EQ(service_.service().requests().size(), 1u);
}

TEST_F(SoupHTTPTransportTest, NeverSendsBackACookieAndAnswersNoChallenge) {
  service_.service().route("GET", "/v1/login", [](const servicedouble::Request&) {
    return Reply{200, {{"Set-Cookie", "session=abc; Path=/"}}, "{}"};
  });
  service_.service().route("GET", "/v1/secret", [](const servicedouble::Request&) {
    return Reply{401, {{"WWW-Authenticate", "Basic realm=\"x\""}}, ""};
  });

  HTTPResponse login = run(transport_->send(request("GET", "/v1/login")));
  // Goes through the same transport as the login, so a cookie kept from that reply would be sent
  // with this request.
  HTTPResponse secret = run(transport_->send(request("GET", "/v1/secret")));

  EXPECT_EQ(login.headers.get("Set-Cookie"), "session=abc; Path=/");
  EXPECT_EQ(secret.status, 401);
  auto recorded = service_.service().requests();
  ASSERT_EQ(recorded.size(), 2u) << "a challenge was answered with another request";
  EXPECT_FALSE(recorded[1].header("Cookie"));
  EXPECT_FALSE(recorded[1].header("Authorization"));
}

TEST_F(SoupHTTPTransportTest, AcceptsABodyUpToTheCapAndRefusesOneByteMore) {
  StreamingServer streaming;
  struct Case {
    const char* name;
    bool announced;  // Content-Length, else chunked
    std::size_t size;
    std::size_t cap;
    bool accepted;
  };
  // Both framings are needed, because an announced length can be judged from the headers while a
  // chunked body shows its size only as it arrives. In the last chunked case five chunks of 1000
  // bytes just fit, and the sixth, of 1 byte, goes over.
  const Case cases[] = {
      {"announced, exactly the cap", true, 5000, 5000, true},
      {"announced, one byte over", true, 5001, 5000, false},
      {"chunked, exactly the cap", false, 5000, 5000, true},
      {"chunked, one byte over", false, 5001, 5000, false},
      {"empty body, cap 0", true, 0, 0, true},
  };
  for (const auto& c : cases) {
    service_.service().route("GET", "/v1/sized", [size = c.size](const servicedouble::Request&) {
      return Reply::bytes(200, std::string(size, 'y'), "application/octet-stream");
    });
    HTTPRequest req = request("GET", "/v1/sized", c.cap);
    // The service double announces the length, so the chunked cases are sent to the streaming
    // server instead.
    if (!c.announced) req.url = streaming.url("/chunked?size=" + std::to_string(c.size));
    try {
      HTTPResponse response = run(transport_->send(req));
      EXPECT_TRUE(c.accepted) << c.name;
      EXPECT_EQ(response.body.size(), c.size) << c.name;
      // -1 stands for a length the server did not announce.
      EXPECT_EQ(response.expectedLength, c.announced ? static_cast<std::int64_t>(c.size) : -1)
          << c.name;
    } catch (const ResponseTooLargeError& error) {
      EXPECT_FALSE(c.accepted) << c.name;
      EXPECT_EQ(error.status(), 200) << c.name;
      EXPECT_EQ(error.limit(), c.cap) << c.name;
    }
  }
}

TEST_F(SoupHTTPTransportTest, StopsAnEndlessBodyAtTheCap) {
  StreamingServer streaming;
  HTTPRequest req = request("GET", "");
  req.url = streaming.url("/endless");
  // 256 KiB is 16 of the server's 16 KiB chunks, so the limit is reached soon after the transfer
  // starts.
  req.maxResponseBytes = 256 * 1024;

  EXPECT_THROW(run(transport_->send(req)), ResponseTooLargeError);

  EXPECT_TRUE(iterateUntil([&] { return streaming.clientHungUp(); }, 5s))
      << "the server is still sending after the refusal";
}

TEST_F(SoupHTTPTransportTest, DroppingAnUnreadBodyStopsTheTransfer) {
  StreamingServer streaming;
  HTTPRequest req = request("GET", "");
  req.url = streaming.url("/endless");
  // `response` is a local of the coroutine, so it is destroyed with its body unread when the
  // coroutine ends after one piece. The piece is returned as a string of its own and outlives it.
  auto firstPiece = [&]() -> Task<std::string> {
    HTTPStreamingResponse response = co_await transport_->open(req);
    std::optional<std::string> piece = co_await response.body->next();
    co_return piece.value_or("");
  };

  EXPECT_FALSE(run(firstPiece()).empty());

  EXPECT_TRUE(iterateUntil([&] { return streaming.clientHungUp(); }, 5s))
      << "the server is still sending to a dropped stream";
}

TEST_F(SoupHTTPTransportTest, MapsRefusedConnectionsAndUnusableURLs) {
  // A port that was free a moment ago: nothing listens there.
  auto socket = GObjectPtr<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
  auto loopback =
      GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto any = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  ASSERT_TRUE(g_socket_bind(socket.get(), any.get(), FALSE, nullptr));
  auto bound = GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket.get(), nullptr));
  const auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
  // Closing the socket gives the port up again. It was bound but never listened on, so a
  // connection to it is refused.
  g_socket_close(socket.get(), nullptr);
  socket.reset();

  struct Case {
    std::string url;
    TransportErrorKind expected;
  };
  // Besides the refused connection, these cover a scheme that is not HTTP, text that is no URL,
  // and an HTTP URL with an empty host.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(port) + "/v1/x",
       TransportErrorKind::cannotConnectToHost},
      {"ftp://127.0.0.1/v1/x", TransportErrorKind::unsupportedURL},
      {"not a url", TransportErrorKind::unsupportedURL},
      {"http:///v1/x", TransportErrorKind::unsupportedURL},
  };
  for (const auto& c : cases) {
    HTTPRequest req = request("GET", "");
    req.url = c.url;
    EXPECT_EQ(kindOf([&] { run(transport_->send(req)); }), c.expected) << c.url;
  }
}

// The system's trust store knows nothing of a test certificate; a test
// build that trusts exactly that certificate reaches the double over HTTPS.
TEST_F(SoupHTTPTransportTest, TrustsATestCertificateOnlyWhenTold) {
  files::TemporaryDirectoryForTesting folder;
  const servicedouble::TLSFiles files =
      servicedouble::TestCertificate::make().writeTo(folder.path());
  ServiceDoubleThread secure(0, files);
  secure.service().route("GET", "/v1/ping", [](const servicedouble::Request&) {
    return Reply::json(200, {{"ok", true}});
  });
  HTTPRequest req = request("GET", "");
  req.url = secure.baseURL() + "/v1/ping";
  // Makes sure the double really serves HTTPS; over plain HTTP the certificate checks below would
  // mean nothing.
  ASSERT_EQ(req.url.rfind("https://", 0), 0u);

  EXPECT_EQ(kindOf([&] { run(transport_->send(req)); }),
            TransportErrorKind::serverCertificateHasUnknownRoot);
  // A file that cannot be read has to throw, since otherwise a wrong path would surface later as a
  // puzzling certificate error.
  EXPECT_THROW(transport_->trustOnlyAuthoritiesForTesting(folder.path() / "missing.pem"),
               std::runtime_error);

  // The trust is given to a second transport, so the refusal above was seen on one that had never
  // been told to trust anything.
  auto trusting = std::make_unique<SoupHTTPTransport>(executor_);
  trusting->trustOnlyAuthoritiesForTesting(files.certificate);
  HTTPResponse response = run(trusting->send(req));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"ok":true})");
  // Same order as in the fixture's destructor: release the transport, then let its remaining
  // callbacks run while the executor exists.
  trusting.reset();
  loop_.drain(100);
}

TEST_F(SoupHTTPTransportTest, ALostConnectionIsReportedAsLost) {
  service_.service().route("GET", "/v1/data", [](const servicedouble::Request&) {
    return Reply::json(200, {{"a", 1}});
  });
  // The route would answer with a whole body, so the lost connection expected below can come only
  // from this scripted reply.
  service_.service().script(
      "GET", "/v1/data", ScriptedReply::truncatedBody(Reply::bytes(200, "abc", "text/plain"), 10));

  EXPECT_EQ(kindOf([&] { run(transport_->send(request("GET", "/v1/data"))); }),
            TransportErrorKind::networkConnectionLost);
}

// A body that ends before its announced length is a lost connection, also
// when the server said it would close the connection (libsoup then reads to
// the close and ends the body there quietly). Whole bodies of either framing
// still arrive, and a HEAD's announced length promises no body.
TEST_F(SoupHTTPTransportTest, ABodyShorterThanAnnouncedIsALostConnection) {
  Reply closing = Reply::bytes(200, "1234567", "text/plain");
  closing.headers.emplace_back("Connection", "close");
  const std::pair<const char*, ScriptedReply> cases[] = {
      {"keep-alive", ScriptedReply::truncatedBody(Reply::bytes(200, "1234567", "text/plain"), 993)},
      {"connection close", ScriptedReply::truncatedBody(closing, 993)},
  };
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    service_.service().script("GET", "/v1/data", script);
    EXPECT_EQ(kindOf([&] { run(transport_->send(request("GET", "/v1/data"))); }),
              TransportErrorKind::networkConnectionLost);
  }

  service_.service().route("GET", "/v1/data", [](const servicedouble::Request&) {
    Reply reply = Reply::bytes(200, "1234567", "text/plain");
    reply.headers.emplace_back("Connection", "close");
    return reply;
  });
  service_.service().route("HEAD", "/v1/data", [](const servicedouble::Request&) {
    return Reply::bytes(200, "1234567", "text/plain");
  });
  EXPECT_EQ(run(transport_->send(request("GET", "/v1/data"))).body, "1234567");
  // The reply to HEAD announces 7 bytes and carries none. It must count as complete, although the
  // same headers on a GET would mean a lost connection.
  const HTTPResponse head = run(transport_->send(request("HEAD", "/v1/data")));
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  StreamingServer streaming;
  HTTPRequest chunked = request("GET", "");
  // 2500 bytes arrive as chunks of 1000, 1000 and 500, and no length is announced to compare the
  // total with.
  chunked.url = streaming.url("/chunked?size=2500");
  EXPECT_EQ(run(transport_->send(chunked)).body.size(), 2500u);
}

// A chunked body is whole only with its last chunk and the blank line after
// it (and any trailers); a connection closed anywhere before that lost the
// rest of the reply, however the cut falls.
TEST_F(SoupHTTPTransportTest, AChunkedBodyEndsOnlyWithItsLastChunk) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> delivered;  // absent: a lost connection
  };
  // The cuts move step by step through the framing, and all but the one before the first chunk
  // follow at least some body data. "closed inside a size line" ends in a bare 1, which could be
  // the whole size or just its first digit. The whole replies show that the final blank line is
  // enough, with or without a trailer.
  const Case cases[] = {
      {"closed after a whole chunk", "5\r\nhello\r\n", std::nullopt},
      {"closed after two whole chunks", "5\r\nhello\r\n1\r\n!\r\n", std::nullopt},
      {"closed inside a chunk", "5\r\nhel", std::nullopt},
      {"closed before a chunk's line end", "5\r\nhello", std::nullopt},
      {"closed inside a size line", "5\r\nhello\r\n1", std::nullopt},
      {"closed before the first chunk", "", std::nullopt},
      {"last chunk without its blank line", "5\r\nhello\r\n0\r\n", std::nullopt},
      {"closed inside the trailers", "5\r\nhello\r\n0\r\nX-Check: 1\r\n", std::nullopt},
      {"whole", "5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", "hello!"},
      {"whole with a trailer", "5\r\nhello\r\n0\r\nX-Check: 1\r\n\r\n", "hello"},
      {"whole and empty", "0\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReplyServer server(head + c.body);
    HTTPRequest req = request("GET", "");
    req.url = server.url("/v1/data");
    // Tests whether a value is present, not whether it is empty: "whole and empty" expects a
    // successful reply with an empty body, not a lost connection.
    if (c.delivered) {
      EXPECT_EQ(run(transport_->send(req)).body, *c.delivered);
    } else {
      EXPECT_EQ(kindOf([&] { run(transport_->send(req)); }),
                TransportErrorKind::networkConnectionLost);
    }
  }
}

// libsoup sends an idempotent request again on a new connection when a
// kept-alive one closes before any reply. Every attempt carries the whole
// body: a resend without it would reach the service as a different request
// under the same idempotency key.
TEST_F(SoupHTTPTransportTest, ARequestSentAgainAfterAKeptAliveConnectionClosedCarriesItsBody) {
  for (const char* method : {"PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    DroppingKeepAliveServer server;
    // This exchange leaves connection 0 open and idle, ready to be reused by the second request.
    HTTPRequest first = request(method, "");
    first.url = server.url("/v1/first");
    first.body = "first body";
    EXPECT_EQ(run(transport_->send(first)).status, 200);

    HTTPRequest second = request(method, "");
    second.url = server.url("/v1/second");
    // 3003 bytes with a distinct ending, so a body that was cut short or sent from the wrong
    // offset would differ.
    second.body = std::string(3000, 'x') + "end";
    // Either outcome is accepted: the request is sent again and answered with 200, or the loss is
    // reported. What the test insists on is the content of each attempt.
    try {
      EXPECT_EQ(run(transport_->send(second)).status, 200);
    } catch (const TransportError& error) {
      EXPECT_EQ(error.kind(), TransportErrorKind::networkConnectionLost);
    }
    const auto received = server.received();
    // The first request and at least one attempt at the second.
    ASSERT_GE(received.size(), 2u);
    // Starts at 1 to pass over the first request; everything after it is an attempt at the second
    // one and must carry the full body.
    for (std::size_t at = 1; at < received.size(); ++at) {
      SCOPED_TRACE(at);
      EXPECT_EQ(received[at].method, method);
      EXPECT_EQ(received[at].body.size(), second.body.size());
      EXPECT_TRUE(received[at].body == second.body);
    }
  }
}

// Replies are asked for without a content coding and taken as they arrive:
// what the caller's limit counts is what crossed the network, so a small
// compressed reply can never expand into more than the call allowed.
TEST_F(SoupHTTPTransportTest, AsksForNoContentCodingAndNeverExpandsAReply) {
  // 64 MiB of zeros, about 64 KiB compressed.
  auto compressor =
      GObjectPtr<GZlibCompressor>::adopt(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9));
  const std::string zeros(64 << 20, '\0');
  std::string compressed(1 << 20, '\0');
  gsize read = 0;
  gsize written = 0;
  // The input is handed over in one call and marked as the end, so G_CONVERTER_FINISHED means that
  // all 64 MiB went in and the gzip trailer was written.
  ASSERT_EQ(g_converter_convert(G_CONVERTER(compressor.get()), zeros.data(), zeros.size(),
                                compressed.data(), compressed.size(), G_CONVERTER_INPUT_AT_END,
                                &read, &written, nullptr),
            G_CONVERTER_FINISHED);
  // Cuts the 1 MiB output buffer down to the bytes produced, so size() is the true compressed
  // length.
  compressed.resize(written);
  std::ostringstream hex;
  // A chunk's size line is hexadecimal, unlike Content-Length.
  hex << std::hex << compressed.size();

  struct Case {
    const char* name;
    std::string reply;
    std::size_t cap;
    bool accepted;
  };
  const std::string coded = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n";
  const std::string announced =
      coded + "Content-Length: " + std::to_string(compressed.size()) + "\r\n\r\n" + compressed;
  const std::string chunked = coded + "Transfer-Encoding: chunked\r\n\r\n" + hex.str() + "\r\n" +
                              compressed + "\r\n0\r\n\r\n";
  // With a 1 MiB limit the compressed bytes fit while the 64 MiB they stand for would not, so
  // acceptance shows that the limit counts bytes as received. A limit of one byte less than the
  // compressed size must refuse both framings.
  const Case cases[] = {
      {"announced, within the limit", announced, 1 << 20, true},
      {"chunked, within the limit", chunked, 1 << 20, true},
      {"announced, over the limit", announced, compressed.size() - 1, false},
      {"chunked, over the limit", chunked, compressed.size() - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReplyServer server(c.reply);
    HTTPRequest req = request("GET", "", c.cap);
    req.url = server.url("/v1/data");
    const auto start = std::chrono::steady_clock::now();
    if (c.accepted) {
      const HTTPResponse response = run(transport_->send(req), 5s);
      EXPECT_EQ(response.body, compressed);
      EXPECT_EQ(response.headers.get("Content-Encoding"), "gzip");
    } else {
      EXPECT_THROW(run(transport_->send(req), 5s), ResponseTooLargeError);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    const std::vector<std::string> heads = server.requestHeads();
    ASSERT_EQ(heads.size(), 1u);
    // The leading line break ties the match to the start of a header line. The check after it
    // rules out gzip being offered anywhere in the request.
    EXPECT_NE(heads[0].find("\r\nAccept-Encoding: identity"), std::string::npos) << heads[0];
    EXPECT_EQ(heads[0].find("gzip"), std::string::npos) << heads[0];
  }
}

TEST_F(SoupHTTPTransportTest, TimesOutWhenNothingMovesForTheIdleTimeout) {
  service_.service().script("GET", "/v1/slow", ScriptedReply::respond(Reply::json(200, {}), 3s));
  HTTPRequest req = request("GET", "/v1/slow");
  req.idleTimeout = 200ms;
  const auto start = std::chrono::steady_clock::now();

  EXPECT_EQ(kindOf([&] { run(transport_->send(req)); }), TransportErrorKind::timedOut);

  // The reply is held back for 3 s, so ending within 2 s shows that the timeout of 200 ms ended
  // the wait and not the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Informational replies say nothing of the final one: a server sending a
// "102 Processing" every 100 ms still times out at the idle timeout.
TEST_F(SoupHTTPTransportTest, InformationalRepliesAreNotProgress) {
  service_.service().script(
      "GET", "/v1/slow",
      ScriptedReply::informationalFirst(Reply::json(200, {}), 30, std::chrono::milliseconds(100)));
  HTTPRequest req = request("GET", "/v1/slow");
  req.idleTimeout = 400ms;
  const auto start = std::chrono::steady_clock::now();

  EXPECT_EQ(kindOf([&] { run(transport_->send(req)); }), TransportErrorKind::timedOut);

  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST_F(SoupHTTPTransportTest, ABodyThatKeepsMovingOutlivesTheIdleTimeout) {
  StreamingServer streaming;
  HTTPRequest req = request("GET", "");
  // About 1.5 s in all, three idle timeouts' worth, with wide gaps for a
  // loaded machine.
  req.url = streaming.url("/slow?count=30&interval=50");
  req.idleTimeout = 500ms;
  // Exactly the 30 chunks of 1000 bytes, so the limit is met but not crossed.
  req.maxResponseBytes = 30000;

  HTTPResponse response = run(transport_->send(req));

  EXPECT_EQ(response.body.size(), 30000u);
}

TEST_F(SoupHTTPTransportTest, TheTotalTimeoutEndsAMovingTransfer) {
  StreamingServer streaming;
  HTTPRequest req = request("GET", "");
  req.url = streaming.url("/slow?count=200&interval=50");  // about 10 s in all
  // A chunk every 50 ms keeps this from running out, and the 200,000 bytes of the whole body stay
  // under the limit of 1 MiB. That leaves the total timeout as the one thing that can end the
  // transfer.
  req.idleTimeout = 5s;
  req.totalTimeout = 400ms;
  req.maxResponseBytes = 1 << 20;
  const auto start = std::chrono::steady_clock::now();

  EXPECT_EQ(kindOf([&] { run(transport_->send(req)); }), TransportErrorKind::timedOut);

  // 4 s is below the idle timeout of 5 s and far below the 10 s of the full transfer, so neither
  // can account for the end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_TRUE(iterateUntil([&] { return streaming.clientHungUp(); }, 5s));
}

TEST_F(SoupHTTPTransportTest, CancellingTheTaskCancelsTheRequest) {
  service_.service().script("GET", "/v1/slow", ScriptedReply::respond(Reply::json(200, {}), 3s));
  service_.service().route("GET", "/v1/fast", [](const servicedouble::Request&) {
    return Reply::json(200, {{"ok", true}});
  });
  std::exception_ptr error;
  bool done = false;
  TaskScope scope(executor_);
  // Kept in a named variable because the coroutine reaches its captures through this closure
  // object, which has to exist until the coroutine has ended.
  auto waiting = [&]() -> Task<void> {
    try {
      co_await transport_->send(request("GET", "/v1/slow"));
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  TaskHandle handle = scope.spawn(waiting());
  // Waits until the service has the request, so the cancellation meets an exchange in progress and
  // not one that has yet to start.
  ASSERT_TRUE(iterateUntil([&] { return service_.service().requests().size() == 1; }));
  const auto cancelledAt = std::chrono::steady_clock::now();

  handle.cancel();

  ASSERT_TRUE(iterateUntil([&] { return done; }, 5s));
  // The reply is due after 3 s, so ending within 1 s shows that the task did not sit out the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
  EXPECT_THROW(std::rethrow_exception(error), CancellationError);
  // The transport goes on serving other requests.
  EXPECT_EQ(run(transport_->send(request("GET", "/v1/fast"))).status, 200);
}

TEST_F(SoupHTTPTransportTest, CancellingTheTaskWhileReadingTheBodyStopsTheTransfer) {
  StreamingServer streaming;
  HTTPRequest req = request("GET", "");
  req.url = streaming.url("/endless");
  // 2^40 bytes, far more than can arrive here, so the size limit cannot end the transfer before
  // the cancellation does. The cast comes first because shifting a 32-bit int by 40 is undefined.
  req.maxResponseBytes = std::size_t(1) << 40;
  std::exception_ptr error;
  bool done = false;
  TaskScope scope(executor_);
  auto reading = [&]() -> Task<void> {
    try {
      co_await transport_->send(req);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  TaskHandle handle = scope.spawn(reading());
  // The server queues a chunk once the one before it was written, so more than 1 MiB queued means
  // over 64 chunks and a transfer well into its body.
  ASSERT_TRUE(iterateUntil([&] { return streaming.bytesQueued() > 1024 * 1024; }));

  handle.cancel();

  ASSERT_TRUE(iterateUntil([&] { return done; }, 5s));
  EXPECT_THROW(std::rethrow_exception(error), CancellationError);
  // The task ending is not enough: the connection has to close too, or the server would go on
  // sending to nobody.
  EXPECT_TRUE(iterateUntil([&] { return streaming.clientHungUp(); }, 5s));
}

}  // namespace
}  // namespace norvale
