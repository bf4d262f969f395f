/*
 * Runs NativeAudioSocket against a local WebSocket service that serves on its own thread, while
 * the fixture turns the socket's GLib loop by hand on the test's thread. Most sockets connect to
 * an echo route whose text commands make the peer send huge messages, flood, drop or close;
 * scripted replies take the place of that route for refusals and stalls. The route notes
 * credentials, queries and close codes in a mutex-guarded record that the tests poll while turning
 * the loop. Failures are caught as exception pointers and reduced to a kind, a status or a
 * cancellation flag, so that expectations compare plain values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/net/TransportError.h"
#include "platform/net/WebSocketUpgradeRefused.h"
#include "platform/soup/NativeAudioSocket.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/TestCertificate.h"
#include "service-double/WebSocketConnection.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using servicedouble::Reply;
using servicedouble::ScriptedReply;
using servicedouble::ServiceDoubleThread;
using servicedouble::WebSocketConnection;

using Bytes = std::vector<std::uint8_t>;

// What the double's end of the test socket saw. Written on the serving
// thread, read by the test.
struct PeerRecord {
  std::mutex mutex;
  std::vector<std::string> authorizations;
  std::vector<std::string> queries;
  std::vector<std::uint16_t> closeCodes;

  // Returns a copy made under the lock, so a test can poll and compare it while the serving thread
  // goes on appending.
  std::vector<std::uint16_t> codes() {
    std::lock_guard lock(mutex);
    return closeCodes;
  }
};

// A WebSocket route on the double that echoes what it gets, except for a few
// text commands that make it misbehave.
void installEchoRoute(servicedouble::ServiceDouble& service, std::shared_ptr<PeerRecord> record) {
  // The handlers hold their own share of the record, so a close reported late on the serving
  // thread still has somewhere to write.
  service.webSocket("/v1/echo", [record](std::shared_ptr<WebSocketConnection> socket) {
    {
      std::lock_guard lock(record->mutex);
      record->authorizations.push_back(socket->request().header("Authorization").value_or(""));
      record->queries.push_back(socket->request().rawQuery.value_or(""));
    }
    // The message handler takes a plain pointer: a shared_ptr captured in a handler that the
    // connection itself stores would be a reference cycle.
    WebSocketConnection* raw = socket.get();
    socket->setOnClosed([record](std::uint16_t code) {
      std::lock_guard lock(record->mutex);
      record->closeCodes.push_back(code);
    });
    socket->setOnMessage([raw](WebSocketConnection::DataType type, const std::string& data) {
      // Binary data is echoed before any command is looked for, so a binary payload that happens
      // to spell "drop" still comes back unchanged.
      if (type == WebSocketConnection::DataType::Binary) {
        raw->sendBinary(data);
      } else if (data.starts_with("size ")) {
        // "size 262144" leaves "262144" after the five characters of the prefix and is answered by
        // one text of that many letters.
        raw->sendText(std::string(std::stoul(data.substr(5)), 'a'));
      } else if (data.starts_with("flood ")) {
        // Each message is exactly kMaxMessageBytes long, so none breaks the limit for one message;
        // only their sum can fail the socket.
        for (unsigned long i = std::stoul(data.substr(6)); i > 0; --i)
          raw->sendBinary(std::string(262144, 'f'));
      } else if (data == "drop") {
        raw->drop();
      } else if (data == "bye") {
        // The text goes out ahead of the close, so a reader should get it first and learn of the
        // end only afterwards.
        raw->sendText("last words");
        raw->close(4001);
      } else {
        raw->sendText(data);
      }
    });
  });
}

class NativeAudioSocketTest : public ::testing::Test {
 protected:
  NativeAudioSocketTest() { installEchoRoute(service_.service(), peer_); }
  ~NativeAudioSocketTest() override {
    // Drops the fixture's shares first: the sockets that no test holds any more are destroyed here
    // and start closing, while the loop can still be turned for them.
    sockets_.clear();
    // Let closing handshakes and late callbacks run while the executor lives.
    loop_.iterateUntil([] { return false; }, 200ms);
  }

  // Keeps a second share in sockets_, so the socket lives until teardown even when the test lets
  // its own go. The loop is not turned here: a bad URL or a refusal shows only in a later ping(),
  // receive() or send().
  std::shared_ptr<NativeAudioSocket> open(const std::string& url) {
    HTTPRequest request;
    request.url = url;
    request.headers.set("Authorization", "Bearer secret-token");
    auto socket = std::make_shared<NativeAudioSocket>(executor_, request);
    sockets_.push_back(socket);
    socket->resume();
    return socket;
  }
  std::shared_ptr<NativeAudioSocket> openEcho() {
    return open("ws://127.0.0.1:" + std::to_string(service_.port()) + "/v1/echo");
  }

  // Turns the loop on the calling thread until the task ends. The default limit of 15 s is longer
  // than the socket's own 10 s deadlines, so a timeout reaches the test as the socket's error.
  template <class T>
  T run(Task<T> task, std::chrono::milliseconds limit = 15s) {
    return loop_.run(executor_, std::move(task), limit);
  }

  // The error a task ends with (none when it succeeded).
  template <class T>
  std::exception_ptr failureOf(Task<T> task, std::chrono::milliseconds limit = 15s) {
    try {
      run(std::move(task), limit);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // Gives nullopt both for no error and for an error of another type, so comparing the result with
  // a kind fails in either case.
  static std::optional<TransportErrorKind> kindOf(const std::exception_ptr& error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const TransportError& transport) {
      return transport.kind();
    } catch (...) {
    }
    return std::nullopt;
  }

  // Only a WebSocketUpgradeRefused yields a status; success and other errors give nullopt.
  static std::optional<int> refusedStatusOf(const std::exception_ptr& error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const WebSocketUpgradeRefused& refused) {
      return refused.status();
    } catch (...) {
    }
    return std::nullopt;
  }

  // Tells a CancellationError from a TransportError of kind cancelled: after close(), a waiting
  // ping() ends with the first and a waiting receive() with the second.
  static bool isCancellation(const std::exception_ptr& error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const CancellationError&) {
      return true;
    } catch (...) {
    }
    return false;
  }

  // A binary message records a test failure and yields an empty string, so std::get does not throw
  // on the wrong alternative.
  std::string receiveText(NativeAudioSocket& socket) {
    AudioSocketMessage message = run(socket.receive());
    EXPECT_TRUE(std::holds_alternative<std::string>(message));
    return std::holds_alternative<std::string>(message) ? std::get<std::string>(message) : "";
  }

  // The order of these members matters: executor_ is built from the loop's context, and
  // destruction in reverse order releases sockets_ before the executor they need.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  ServiceDoubleThread service_;
  std::shared_ptr<PeerRecord> peer_ = std::make_shared<PeerRecord>();
  std::vector<std::shared_ptr<NativeAudioSocket>> sockets_;
};

TEST_F(NativeAudioSocketTest, HandshakesWithAPingThenCarriesTextAndBinaryBothWays) {
  auto socket = openEcho();
  const auto start = std::chrono::steady_clock::now();
  // This ping is made before the connection is open, so its success also proves that the opening
  // handshake has ended.
  run(socket->ping());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Zero stands for no close code received so far.
  EXPECT_EQ(socket->closeCode(), 0);

  run(socket->send(std::string("こんにちは {\"a\":1}")));
  EXPECT_EQ(receiveText(*socket), "こんにちは {\"a\":1}");
  // The zero bytes would cut a C string short, and 0xfe and 0xff cannot occur in UTF-8, so
  // handling this payload as text would change it.
  const Bytes binary = {0x00, 0x01, 0xfe, 0xff, 0x00};
  run(socket->send(binary));
  AudioSocketMessage echoed = run(socket->receive());
  ASSERT_TRUE(std::holds_alternative<Bytes>(echoed));
  EXPECT_EQ(std::get<Bytes>(echoed), binary);
  // A second ping on the open connection is answered too.
  run(socket->ping());

  std::lock_guard lock(peer_->mutex);
  EXPECT_EQ(peer_->authorizations, std::vector<std::string>{"Bearer secret-token"});
}

TEST_F(NativeAudioSocketTest, SendsTheQueryAsWritten) {
  // Repeated names and escaped UTF-8, as a provider's listen request has them.
  const std::string query =
      "model=nova-3&language_hint=ja&language_hint=en&keyterm=%E8%AD%B0%E4%BA%8B&keyterm=a%20b";
  auto socket = open("ws://127.0.0.1:" + std::to_string(service_.port()) + "/v1/echo?" + query);
  run(socket->ping());
  std::lock_guard lock(peer_->mutex);
  // Comparing the raw query shows any rewriting: the two language_hint values merged, %20 turned
  // into a plus sign, or the escaped bytes decoded.
  EXPECT_EQ(peer_->queries, std::vector<std::string>{query});
}

TEST_F(NativeAudioSocketTest, MessagesSentBeforeTheHandshakeEndsWaitForIt) {
  auto socket = openEcho();
  // The loop has not been turned since resume(), so the connection cannot be open when this send
  // starts.
  run(socket->send(std::string("early")));
  EXPECT_EQ(receiveText(*socket), "early");
}

TEST_F(NativeAudioSocketTest, ARefusedOrRedirectedUpgradeIsItsOwnError) {
  bool redirectFollowed = false;
  // Target of the 302 case: a request that arrives here means that the redirect was followed.
  service_.service().route("GET", "/v1/elsewhere", [&](const servicedouble::Request&) {
    redirectFollowed = true;
    return Reply::json(200, {});
  });
  struct Case {
    Reply reply;
    int status;
  };
  // The 200 case is here because only 101 opens a WebSocket; an ordinary success is a refusal like
  // the others.
  const Case cases[] = {
      {Reply::json(400, {{"code", "INVALID_REQUEST"}}), 400},
      {Reply{302, {{"Location", "/v1/elsewhere"}}, ""}, 302},
      {Reply{301, {{"Location", "ws://127.0.0.1:1/v1/echo"}}, ""}, 301},
      {Reply::json(200, {}), 200},
      {Reply::json(503, {}), 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Queued before openEcho(), so that the request of this pass takes it instead of reaching the
    // echo route, which would accept the upgrade.
    service_.service().script("GET", "/v1/echo", ScriptedReply::respond(c.reply));
    auto socket = openEcho();
    // The handshake and the receive loop both learn of the refusal.
    EXPECT_EQ(refusedStatusOf(failureOf(socket->ping())), c.status);
    EXPECT_EQ(refusedStatusOf(failureOf(socket->receive())), c.status);
    // A send begun after the failure gets the stored refusal as well, rather than waiting for a
    // handshake that is already over.
    EXPECT_EQ(refusedStatusOf(failureOf(socket->send(std::string("x")))), c.status);
  }
  EXPECT_FALSE(redirectFollowed);
}

TEST_F(NativeAudioSocketTest, FailuresBelowTheWebSocketAreTransportErrors) {
  // A port nobody listens on: bind one, note it, let it go.
  std::uint16_t closedPort = 0;
  {
    ServiceDoubleThread spare;
    closedPort = spare.port();
  }
  struct Case {
    std::string url;
    TransportErrorKind kind;
  };
  // The http case names the port of the running double, so its failure comes from the scheme and
  // not from a missing listener; the last case has no host at all.
  const Case cases[] = {
      {"ws://127.0.0.1:" + std::to_string(closedPort) + "/v1/echo",
       TransportErrorKind::cannotConnectToHost},
      {"http://127.0.0.1:" + std::to_string(service_.port()) + "/v1/echo",
       TransportErrorKind::unsupportedURL},
      {"ws:///v1/echo", TransportErrorKind::unsupportedURL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto socket = open(c.url);
    EXPECT_EQ(kindOf(failureOf(socket->ping())), c.kind);
    EXPECT_EQ(kindOf(failureOf(socket->receive())), c.kind);
  }
}

TEST_F(NativeAudioSocketTest, RunsOverTLSOnlyWithATrustedCertificate) {
  files::TemporaryDirectoryForTesting folder;
  const servicedouble::TLSFiles files =
      servicedouble::TestCertificate::make().writeTo(folder.path());
  ServiceDoubleThread secure(0, files);
  installEchoRoute(secure.service(), peer_);
  HTTPRequest request;
  request.url = "wss://127.0.0.1:" + std::to_string(secure.port()) + "/v1/echo";

  // Built directly rather than through open(), which calls resume() at once: the trust setting of
  // the second socket has to come before that.
  auto untrusting = std::make_shared<NativeAudioSocket>(executor_, request);
  untrusting->resume();
  EXPECT_EQ(kindOf(failureOf(untrusting->ping())),
            TransportErrorKind::serverCertificateHasUnknownRoot);

  auto trusting = std::make_shared<NativeAudioSocket>(executor_, request);
  trusting->trustOnlyAuthoritiesForTesting(files.certificate);
  trusting->resume();
  run(trusting->ping());
  run(trusting->send(std::string("secret")));
  EXPECT_EQ(receiveText(*trusting), "secret");
  trusting->close();
  ASSERT_TRUE(loop_.iterateUntil([&] { return !peer_->codes().empty(); }, 5s));
  // One code only: the untrusting socket failed during the TLS handshake, before the route could
  // see a connection.
  EXPECT_EQ(peer_->codes(), std::vector<std::uint16_t>{1001});
}

// What one unanswered ping ended with, and how long after the start.
struct UnansweredPing {
  std::exception_ptr failure;
  // Empty while the ping is still waiting, so it also serves as the sign that the ping has ended.
  std::optional<std::chrono::steady_clock::duration> waited;
};

// Takes the socket by shared_ptr, so the coroutine keeps it alive while it waits. The start time
// is passed in, so that both pings are measured from the same moment.
Task<void> pingAndRecord(std::shared_ptr<NativeAudioSocket> socket,
                         std::chrono::steady_clock::time_point start, UnansweredPing& outcome) {
  try {
    co_await socket->ping();
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  // Set last, after success and failure alike: once it has a value, failure is final, and a null
  // failure means that the ping was answered.
  outcome.waited = std::chrono::steady_clock::now() - start;
}

TEST_F(NativeAudioSocketTest, APingWithoutAnAnswerTimesOutAfterTenSeconds) {
  // Two ways of never answering, each taken by one of two connections (in
  // the order their requests reach the double): the upgrade is accepted and
  // then nothing answers the ping, or the upgrade itself is never answered.
  // The two pings wait out their ten seconds side by side.
  service_.service().script("GET", "/v1/echo", ScriptedReply::stallUpgrade(30s));
  // The 400 is held back for 30 s, well past the 10 s deadline, so it cannot end the ping as a
  // refusal first.
  service_.service().script("GET", "/v1/echo", ScriptedReply::respond(Reply::json(400, {}), 30s));
  std::vector<std::shared_ptr<NativeAudioSocket>> sockets = {openEcho(), openEcho()};
  // Sized before the tasks start, because each holds a reference to its element and a later growth
  // of the vector would move the elements.
  std::vector<UnansweredPing> pings(sockets.size());
  TaskScope scope(executor_);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < sockets.size(); ++i)
    scope.spawn(pingAndRecord(sockets[i], start, pings[i]));
  ASSERT_TRUE(loop_.iterateUntil(
      [&] {
        for (const UnansweredPing& ping : pings)
          if (!ping.waited) return false;
        return true;
      },
      20s));
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    EXPECT_EQ(kindOf(pings[i].failure), TransportErrorKind::timedOut);
    // The lower bound leaves half a second for timer slack. The upper one shows that the waits
    // overlap: one after the other, the second would end about 20 s after the shared start.
    EXPECT_GE(*pings[i].waited, 9500ms);
    EXPECT_LT(*pings[i].waited, 13s);
    sockets[i]->close();
  }
}

TEST_F(NativeAudioSocketTest, ALatePongWithinTheDeadlineStillCompletesThePing) {
  service_.service().script("GET", "/v1/echo", ScriptedReply::stallUpgrade(3s));
  auto socket = openEcho();
  const auto start = std::chrono::steady_clock::now();
  run(socket->ping());
  // Slightly under the 3 s stall to allow for timer slack, yet long enough to show that the pong
  // came only after it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
  // The connection works normally once the stall ends.
  run(socket->send(std::string("after the stall")));
  EXPECT_EQ(receiveText(*socket), "after the stall");
}

TEST_F(NativeAudioSocketTest, AMessageAboveTheLimitFailsTheReceive) {
  auto socket = openEcho();
  run(socket->ping());
  // The limit is inclusive: 262144 bytes equal kMaxMessageBytes and arrive, while one byte more
  // fails the connection.
  run(socket->send(std::string("size 262144")));
  EXPECT_EQ(receiveText(*socket).size(), 262144u);

  run(socket->send(std::string("size 262145")));
  const std::exception_ptr failure = failureOf(socket->receive());
  EXPECT_EQ(kindOf(failure), TransportErrorKind::other);
  // The socket stays failed.
  EXPECT_EQ(kindOf(failureOf(socket->receive())), TransportErrorKind::other);
}

TEST_F(NativeAudioSocketTest, APeerThatFloodsAnUnreadSocketFailsIt) {
  auto socket = openEcho();
  run(socket->ping());
  // 40 messages of 256 KiB: more than the socket keeps for a reader that
  // does not read.
  run(socket->send(std::string("flood 40")));
  // Nothing calls receive() while the loop turns, so messages pile up: 32 of them make 8388608
  // bytes, exactly kMaxBufferedBytes, and the 33rd goes over.
  ASSERT_TRUE(loop_.iterateUntil([&] { return !peer_->codes().empty(); }, 10s));
  // The first receive() already reports the failure; the messages buffered before it are not
  // handed out, unlike those before a close by the peer.
  EXPECT_EQ(kindOf(failureOf(socket->receive())), TransportErrorKind::other);
}

TEST_F(NativeAudioSocketTest, ThePeerEndingTheConnectionFailsReceivesAfterWhatItSent) {
  struct Case {
    const char* command;
    // Texts that must still be delivered before receive() starts to fail.
    std::vector<std::string> before;
    std::uint16_t closeCode;
  };
  // A dropped connection carries no close code, so closeCode() stays 0; an orderly close reports
  // the peer's 4001.
  const Case cases[] = {
      {"drop", {}, 0},
      {"bye", {"last words"}, 4001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto socket = openEcho();
    run(socket->ping());
    run(socket->send(std::string(c.command)));
    for (const std::string& expected : c.before) EXPECT_EQ(receiveText(*socket), expected);
    EXPECT_EQ(kindOf(failureOf(socket->receive())), TransportErrorKind::networkConnectionLost);
    EXPECT_EQ(socket->closeCode(), c.closeCode);
    EXPECT_EQ(kindOf(failureOf(socket->send(std::string("late")))),
              TransportErrorKind::networkConnectionLost);
  }
}

// Runs `task` in `scope`, keeping its outcome.
struct Outcome {
  bool done = false;
  std::exception_ptr error;
};
// Discards the task's value and catches whatever it throws, cancellation included, so the
// coroutine reaches the line that sets done in each case.
template <class T>
Task<void> keep(Task<T> task, Outcome& outcome) {
  try {
    co_await std::move(task);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.done = true;
}

TEST_F(NativeAudioSocketTest, CloseSendsGoingAwayAndEndsWhatIsInFlight) {
  auto socket = openEcho();
  run(socket->ping());
  TaskScope scope(executor_);
  Outcome receiving;
  Outcome pinging;
  scope.spawn(keep(socket->receive(), receiving));
  scope.spawn(keep(socket->ping(), pinging));
  // The predicate stays false, so the loop turns for the full 50 ms: time for both tasks to start
  // waiting, but far less than the one-second ping interval.
  loop_.iterateUntil([] { return false; }, 50ms);
  const auto closedAt = std::chrono::steady_clock::now();

  socket->close();
  // The repeated call must change nothing; the single 1001 expected below confirms that.
  socket->close();

  ASSERT_TRUE(loop_.iterateUntil([&] { return receiving.done && pinging.done; }, 5s));
  // Well below the ping's 10 s deadline, so it was close() that ended the waits and not a timer.
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 1s);
  EXPECT_EQ(kindOf(receiving.error), TransportErrorKind::cancelled);
  EXPECT_TRUE(isCancellation(pinging.error));
  EXPECT_EQ(kindOf(failureOf(socket->send(std::string("x")))), TransportErrorKind::cancelled);
  // The close frame still has to travel after close() returns, so the loop is turned until the
  // peer has seen it.
  ASSERT_TRUE(loop_.iterateUntil([&] { return !peer_->codes().empty(); }, 5s));
  EXPECT_EQ(peer_->codes(), std::vector<std::uint16_t>{1001});
}

TEST_F(NativeAudioSocketTest, DroppingTheSocketClosesTheConnectionToo) {
  auto socket = openEcho();
  run(socket->ping());
  // The fixture and the test each hold a share; both must go before the destructor runs.
  sockets_.clear();
  socket.reset();
  ASSERT_TRUE(loop_.iterateUntil([&] { return !peer_->codes().empty(); }, 5s));
  EXPECT_EQ(peer_->codes(), std::vector<std::uint16_t>{1001});
}

TEST_F(NativeAudioSocketTest, CancellingAWaitingTaskLosesNoMessage) {
  auto socket = openEcho();
  run(socket->ping());
  TaskScope scope(executor_);
  Outcome first;
  TaskHandle handle = scope.spawn(keep(socket->receive(), first));
  loop_.iterateUntil([] { return false; }, 50ms);
  // The buffer is empty, so the receive is parked when it is cancelled. The message echoed later
  // must go to the next receive() and not to this abandoned one.
  handle.cancel();
  ASSERT_TRUE(loop_.iterateUntil([&] { return first.done; }, 5s));
  EXPECT_TRUE(isCancellation(first.error));

  run(socket->send(std::string("kept")));
  EXPECT_EQ(receiveText(*socket), "kept");
}

TEST_F(NativeAudioSocketTest, CancellationEndsAPingAtOnce) {
  auto socket = openEcho();
  run(socket->ping());
  TaskScope scope(executor_);

  // Already cancelled before it starts.
  Outcome early;
  TaskHandle cancelledFirst = scope.spawn(keep(socket->ping(), early));
  cancelledFirst.cancel();
  ASSERT_TRUE(loop_.iterateUntil([&] { return early.done; }, 5s));
  EXPECT_TRUE(isCancellation(early.error));

  // Cancelled while waiting for the pong, well before it could come.
  Outcome waiting;
  TaskHandle handle = scope.spawn(keep(socket->ping(), waiting));
  // Lets the ping start and park; no pong is due for about a second.
  loop_.iterateUntil([] { return false; }, 20ms);
  const auto cancelledAt = std::chrono::steady_clock::now();
  handle.cancel();
  ASSERT_TRUE(loop_.iterateUntil([&] { return waiting.done; }, 5s));
  // The bound is shorter than the ping interval, so waiting for the next pong or for the deadline
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 500ms);
  EXPECT_TRUE(isCancellation(waiting.error));

  // The socket is not harmed: the next ping works.
  run(socket->ping());
}

TEST_F(NativeAudioSocketTest, TheFactoryMakesSocketsThatConnectOnlyWhenResumed) {
  AudioFlowSocketFactory factory = makeNativeAudioSocketFactory(executor_);
  HTTPRequest request;
  request.url = "ws://127.0.0.1:" + std::to_string(service_.port()) + "/v1/echo";
  std::shared_ptr<AudioFlowSocket> socket = factory(request);
  // Turning the loop gives a connection started too early the time to reach the double before the
  // count is checked.
  loop_.iterateUntil([] { return false; }, 200ms);
  EXPECT_TRUE(service_.service().requests().empty());
  socket->resume();
  run(socket->ping());
  // Exactly one request: resume() connects once, and the ping uses that connection.
  EXPECT_EQ(service_.service().requests().size(), 1u);
}

}  // namespace
}  // namespace norvale
