/*
 * Drives a real loopback server over real TCP sockets and checks the exact bytes it sends, the
 * code it hands out and the failure it reports. Server, tasks and clients share the test's thread,
 * so nothing on the server side moves unless the test iterates the fixture's main context. A
 * typical test starts a server, names the expected flow, connects clients, then iterates until a
 * client sees its connection close or a spawned task fills its shared result. Replies are compared
 * whole against pages rebuilt here, so a change to the server's page or headers must be repeated
 * in the expected text.
 */
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/account/login/OAuthCallback.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/OAuthLoopbackServer.h"
#include "platform/loopback/LoopbackFailure.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFlow = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";
// 43 characters that cover upper and lower case, digits, '-' and '_'. Tests derive other codes by
// replacing one character, which keeps the length, so acceptance or refusal never turns on a
// length change.
const std::string kCode = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

// The Host header repeats the listener's port because the reader is given that port along with the
// head. The code goes into the query unescaped, so a test can put a forbidden character there.
std::string callbackHead(std::uint16_t port, const std::string& code = kCode) {
  return "GET /callback?flow_id=" + std::string(kFlow) + "&one_time_code=" + code +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n";
}

// A plain TCP client driven from the test's thread: connecting and sending
// are small and never wait on the server; reading never blocks, so the test
// keeps iterating the server's main context while it waits.
class TestClient {
 public:
  // A failed connect is recorded, not reported, because some tests expect the refusal. The kernel
  // completes the handshake from the listen queue, so connecting succeeds before the server has
  // accepted anything.
  explicit TestClient(std::uint16_t port, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Two seconds bound a send that cannot proceed, and on Linux the connect too. A blocked call
    // here would also stop the server, which needs this thread.
    timeval timeout{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &target.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  }
  ~TestClient() { ::close(fd_); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test program. The assertion leaves just this function: the calling test runs on
  // after a failed or short send.
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Closes the sending half alone: the server sees the end of input, while the client can still
  // read a reply.
  void finishSending() { ::shutdown(fd_, SHUT_WR); }

  // Takes in whatever has arrived; true once the server closed its side.
  bool poll() {
    char chunk[4096];
    while (!closed_) {
      // Reads until nothing is left, so a reply longer than the buffer is gathered in one call
      // when it has fully arrived: 5000 bytes come as at most 4096 and then the rest.
      const ssize_t count = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (count > 0) {
        // End of stream and hard errors such as a reset both count as closed. An interrupted read
        // does not; the next poll tries again.
        received_.append(chunk, static_cast<std::size_t>(count));
      } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closed_ = true;
      } else {
        break;
      }
    }
    return closed_;
  }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// Where a spawned task leaves its result for the test. Until done is true both value and error are
// empty, so a comparison with an expected value fails instead of reading something missing.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;

  // Empty both when there was no error and when the error is of another type. Either way a
  // comparison with a specific kind fails.
  std::optional<LoopbackFailure::Kind> failureKind() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const LoopbackFailure& failure) {
      return failure.kind();
    } catch (...) {
      return std::nullopt;
    }
  }
};

// Both parameters are taken by value so they live in the coroutine's frame: the outcome stays
// valid even if an assertion ends the test before the task does. Exceptions are stored here and do
// not reach the scope.
template <class T>
Task<void> capture(Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
  try {
    outcome->value.emplace(co_await std::move(task));
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

// A private main context for the server, iterated by the test with a
// watchdog on every wait.
class LoopbackServerTest : public ::testing::Test {
 protected:
  LoopbackServerTest() {
    executor_ = std::make_unique<GLibExecutor>(loop_.context());
    scope_ = std::make_unique<TaskScope>(*executor_);
  }
  ~LoopbackServerTest() override {
    // The scope goes first, while the executor its tasks run on still exists. The short iteration
    // then lets jobs already queued on the context run before the executor goes too.
    scope_.reset();
    iterateFor(50ms);
    executor_.reset();
    // The loop drains what is left when it goes.
  }

  bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    return loop_.iterateUntil(done, limit);
  }
  void iterateFor(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    // The condition is the clock itself, so the loop runs for the whole duration. The extra second
    // keeps the watchdog from firing first: 50 ms gets a limit of 1050 ms.
    iterateUntil([&] { return std::chrono::steady_clock::now() >= until; }, duration + 1s);
  }

  template <class T>
  std::shared_ptr<Outcome<T>> run(Task<T> task) {
    // Returns without iterating the loop. Tests that need the task to be waiting already call
    // iterateFor before they go on.
    auto outcome = std::make_shared<Outcome<T>>();
    scope_->spawn(capture(std::move(task), outcome));
    return outcome;
  }
  template <class T>
  std::shared_ptr<Outcome<T>> finish(Task<T> task) {
    auto outcome = run(std::move(task));
    // A timeout is reported but does not stop the test; the caller then gets an outcome with
    // neither value nor error.
    EXPECT_TRUE(iterateUntil([&] { return outcome->done; })) << "task did not finish";
    return outcome;
  }

  std::unique_ptr<OAuthLoopbackServer> makeServer(OAuthLoopbackServer::Timing timing = {}) {
    // Uses the login's real reader, so the refusal cases test its rule and the server together.
    // With the default timing a connection lives 10 s, longer than the 5 s wait of waitForClose,
    // so a close at the deadline cannot pass for a prompt one.
    return std::make_unique<OAuthLoopbackServer>(*executor_, &OAuthCallback::accepted, timing);
  }
  std::uint16_t startServer(OAuthLoopbackServer& server) {
    auto started = finish(server.start());
    EXPECT_TRUE(started->value.has_value());
    // Gives 0 after a failed start, a port no listener is bound to.
    return started->value.value_or(0);
  }
  // Waits until the server closed the client's connection.
  bool waitForClose(TestClient& client, std::chrono::milliseconds limit = 5s) {
    return iterateUntil([&] { return client.poll(); }, limit);
  }

  // Declared in order of dependence: members are destroyed in reverse, so the loop outlives the
  // executor built on its context.
  GLibTestLoop loop_;
  std::unique_ptr<GLibExecutor> executor_;
  std::unique_ptr<TaskScope> scope_;
};

const std::string kRefusalPage =
    "<!doctype html><html lang=\"ja\"><meta "
    "charset=\"utf-8\"><title>Zunka</title><p>このログイン要求は受け付けられ"
    "ません。アプリからやり直してください。</p></html>";

// The script runs in a browser only if its nonce equals the one in the reply's
// Content-Security-Policy, hence the parameter. The page's replaceState drops the query, and with
// it the flow ID and code, from the address shown. Browsers may ignore window.close for a tab no
// script opened, so the fallback text is revealed as well.
std::string expectedSuccessPage(const std::string& nonce) {
  return "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><title>Zunka</title>\n"
         "<p role=\"status\">ログインしました。アプリに戻ります...</p>\n"
         "<noscript><p>このタブを閉じて、アプリケーション一覧からZunkaを開いてください。</p></"
         "noscript>\n"
         "<p>"
         "ログインの最終確認はアプリで行います。完了できない場合はアプリにエラーが表示されます。</"
         "p>\n"
         "<p id=\"fallback\" "
         "hidden>このタブは閉じてかまいません。アプリが表示されない場合は、アプリケーション一覧から"
         "Zunkaを開いてください。</p>\n"
         "<script nonce=\"" +
         nonce +
         "\">\n"
         "history.replaceState(null, '', '/callback');\n"
         "setTimeout(() => { window.close(); document.getElementById('fallback').hidden = false; "
         "}, 1200);\n"
         "</script></html>";
}

// Checks a whole reply, head and body, byte for byte; gives its nonce.
std::string expectReply(const std::string& reply, bool success) {
  // 32 upper-case hex digits, that is 16 bytes. Refusals carry the header too, although their page
  // has no script.
  const std::regex nonceInPolicy("script-src 'nonce-([0-9A-F]{32})'");
  std::smatch match;
  if (!std::regex_search(reply, match, nonceInPolicy)) {
    ADD_FAILURE() << "no nonce in reply: " << reply;
    return {};
  }
  // The nonce taken from the header is put into the expected page, so the comparison below also
  // proves that header and script agree.
  const std::string nonce = match[1];
  const std::string body = success ? expectedSuccessPage(nonce) : kRefusalPage;
  // Content-Length counts bytes, not characters: each Japanese character here takes three in
  // UTF-8, so the four of ログイン add 12.
  const std::string expected =
      std::string(success ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") +
      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
      std::to_string(body.size()) +
      "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: "
      "default-src 'none'; script-src 'nonce-" +
      nonce +
      "'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\nX-Content-Type-Options: "
      "nosniff\r\nConnection: close\r\n\r\n" +
      body;
  // Equality over everything received also catches stray bytes after the page, such as a second
  // reply.
  EXPECT_EQ(reply, expected);
  return nonce;
}

TEST_F(LoopbackServerTest, ListensOnTheLoopbackAddressOnlyAboveReservedPorts) {
  auto server = makeServer();
  const std::uint16_t port = startServer(*server);
  EXPECT_GE(port, 1024);
  EXPECT_EQ(server->port(), port);
  TestClient onLoopback(port);
  EXPECT_TRUE(onLoopback.connected());
  TestClient elsewhere(port, "127.0.0.2");
  EXPECT_FALSE(elsewhere.connected());

  auto again = finish(server->start());
  EXPECT_EQ(again->failureKind(), LoopbackFailure::Kind::configuration);
  EXPECT_EQ(server->port(), port) << "a second start must leave the running listener alone";
}

TEST_F(LoopbackServerTest, AcceptsACallbackThatArrivesBeforeReceiveAndWritesThePageOut) {
  auto server = makeServer();
  const std::uint16_t port = startServer(*server);
  server->expect(kFlow);
  TestClient browser(port);
  // No receive() is pending yet, so the server has to keep the code until one is made.
  browser.send(callbackHead(port));
  ASSERT_TRUE(waitForClose(browser));
  const std::string firstNonce = expectReply(browser.received(), true);

  auto received = finish(server->receive());
  EXPECT_EQ(received->value, kCode);

  // The listener is gone once a code is accepted.
  TestClient late(port);
  // Passes in two cases: the connect is refused, or it succeeds from the kernel's queue and the
  // server then closes it.
  EXPECT_FALSE(late.connected() && !waitForClose(late)) << "a late connection must not stay open";
  EXPECT_TRUE(late.received().empty());

  // The login ends by cancelling its listener; the accepted code stays.
  server->cancel();
  EXPECT_EQ(finish(server->receive())->value, kCode);

  // Every reply has a nonce of its own.
  auto other = makeServer();
  const std::uint16_t otherPort = startServer(*other);
  TestClient stranger(otherPort);
  stranger.send(callbackHead(otherPort));
  ASSERT_TRUE(waitForClose(stranger));
  // This server was never told a flow ID, so it refuses even a well-formed callback.
  EXPECT_NE(expectReply(stranger.received(), false), firstNonce);
}

TEST_F(LoopbackServerTest, FinishesTheSuccessPageWhenStoppedAndDroppedRightAfterAcceptance) {
  auto server = makeServer();
  const std::uint16_t port = startServer(*server);
  server->expect(kFlow);
  auto received = run(server->receive());
  // Lets receive() reach its wait before the callback arrives, the reverse of the order in the
  // test above.
  iterateFor(20ms);
  TestClient browser(port);
  browser.send(callbackHead(port));
  // Waits for the code, not for the page, so the reply may still be on its way when the server is
  // cancelled and destroyed.
  ASSERT_TRUE(iterateUntil([&] { return received->done; }));
  EXPECT_EQ(received->value, kCode);
  // What the login does as soon as it has its code.
  server->cancel();
  server.reset();
  ASSERT_TRUE(waitForClose(browser));
  expectReply(browser.received(), true);
}

TEST_F(LoopbackServerTest, RefusesEverythingButTheCallbackAndKeepsWaiting) {
  auto server = makeServer();
  const std::uint16_t port = startServer(*server);
  const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(port);

  {
    SCOPED_TRACE("before expect");
    TestClient early(port);
    early.send(callbackHead(port));
    ASSERT_TRUE(waitForClose(early));
    expectReply(early.received(), false);
  }
  server->expect(kFlow);
  auto received = run(server->receive());

  // finishSending is set where the bytes leave the head open below the size limit; without the
  // half-close the server would wait for more until the deadline.
  struct Case {
    const char* name;
    std::string bytes;
    bool finishSending;
  };
  const std::string good = callbackHead(port);
  // Most entries differ from the good callback in one respect, so a refusal points at one rule.
  // The short head loses its last two bytes, the empty line. The two long ones sit at the head
  // limit of 8192 and at the read limit, one byte above it.
  const std::vector<Case> cases = {
      {"wrong path",
       "GET /login?flow_id=" + std::string(kFlow) + "&one_time_code=" + kCode + " HTTP/1.1" + host +
           "\r\n\r\n",
       false},
      {"malformed request line", "GET  /callback HTTP/1.1" + host + "\r\n\r\n", false},
      {"not HTTP at all", "hello\r\n\r\n", false},
      {"wrong host",
       "GET /callback?flow_id=" + std::string(kFlow) + "&one_time_code=" + kCode +
           " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n",
       false},
      {"wrong code", callbackHead(port, kCode.substr(1) + "="), false},
      {"body after the head", good + "x=1", false},
      {"second request", good + good, false},
      {"head cut short", good.substr(0, good.size() - 2), true},
      {"8192 bytes without end of head", std::string(8192, 'a'), false},
      {"8193 bytes without end of head", std::string(8193, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(port);
    ASSERT_TRUE(client.connected());
    client.send(c.bytes);
    if (c.finishSending) client.finishSending();
    ASSERT_TRUE(waitForClose(client));
    expectReply(client.received(), false);
    // The same receive() stays pending through all cases and must still deliver the code of the
    // good callback that follows.
    EXPECT_FALSE(received->done) << "a refused request must not end the wait";
  }

  TestClient browser(port);
  browser.send(good);
  ASSERT_TRUE(iterateUntil([&] { return received->done; }));
  EXPECT_EQ(received->value, kCode);
  ASSERT_TRUE(waitForClose(browser));
  expectReply(browser.received(), true);
}

TEST_F(LoopbackServerTest, AssemblesAHeadSentInPieces) {
  auto server = makeServer();
  const std::uint16_t port = startServer(*server);
  server->expect(kFlow);
  auto received = run(server->receive());
  const std::string head = callbackHead(port);
  TestClient browser(port);
  // With a five-digit port the head is 189 bytes: eleven pieces of 17 and a last one of 2. The
  // closing "\r\n\r\n" is thus split between two sends, so its end must be found across reads.
  for (std::size_t at = 0; at < head.size(); at += 17) {
    browser.send(head.substr(at, 17));
    iterateFor(2ms);
  }
  ASSERT_TRUE(iterateUntil([&] { return received->done; }));
  EXPECT_EQ(received->value, kCode);
  ASSERT_TRUE(waitForClose(browser));
  expectReply(browser.received(), true);
}

TEST_F(LoopbackServerTest, ClosesSilentAndSlowClientsAtTheirDeadlineWithoutAReply) {
  auto server = makeServer({.connectionDeadline = 300ms, .lifetime = 600s});
  const std::uint16_t port = startServer(*server);
  server->expect(kFlow);
  // Read before connecting, so the time measured below covers at least the whole life of both
  // connections.
  const auto start = std::chrono::steady_clock::now();
  TestClient silent(port);
  TestClient slow(port);
  // The first 30 bytes stop inside the flow ID, after "3f2b8c1e". An unfinished head that runs out
  // of time gets no refusal page, unlike a malformed one.
  slow.send(callbackHead(port).substr(0, 30));
  ASSERT_TRUE(waitForClose(silent, 3s));
  ASSERT_TRUE(waitForClose(slow, 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(silent.received().empty());
  EXPECT_TRUE(slow.received().empty());

  // The server itself keeps waiting.
  TestClient browser(port);
  browser.send(callbackHead(port));
  ASSERT_TRUE(waitForClose(browser));
  expectReply(browser.received(), true);
}

TEST_F(LoopbackServerTest, ClosesConnectionsBeyondTheEighthAtOnce) {
  auto server = makeServer({.connectionDeadline = 10s, .lifetime = 600s});
  const std::uint16_t port = startServer(*server);
  server->expect(kFlow);
  std::vector<std::unique_ptr<TestClient>> admitted;
  for (int i = 0; i < 8; ++i) {
    admitted.push_back(std::make_unique<TestClient>(port));
    ASSERT_TRUE(admitted.back()->connected());
  }
  // Gives the server time to accept all eight, so they hold their places before the ninth arrives.
  iterateFor(100ms);
  TestClient ninth(port);
  // The kernel completes this connect whatever the server's limit is; the limit shows only in the
  // close that follows.
  ASSERT_TRUE(ninth.connected());
  ASSERT_TRUE(waitForClose(ninth, 2s))
      << "the ninth connection must be closed long before its deadline";
  EXPECT_TRUE(ninth.received().empty());
  for (auto& client : admitted) {
    EXPECT_FALSE(client->poll()) << "an admitted connection was closed";
  }

  // One of the admitted connections brings the callback; the others are
  // closed without a reply.
  admitted[3]->send(callbackHead(port));
  ASSERT_TRUE(waitForClose(*admitted[3]));
  expectReply(admitted[3]->received(), true);
  for (auto& client : admitted) {
    // Two seconds is well under the 10 s deadline, so these closes must come from the accepted
    // callback.
    ASSERT_TRUE(waitForClose(*client, 2s));
    if (client != admitted[3]) {
      EXPECT_TRUE(client->received().empty());
    }
  }
}

TEST_F(LoopbackServerTest, LetsTheFirstOfTwoCallbacksWin) {
  auto server = makeServer();
  const std::uint16_t port = startServer(*server);
  server->expect(kFlow);
  TestClient first(port);
  TestClient second(port);
  iterateFor(20ms);
  first.send(callbackHead(port));
  // Also a valid code of 43 characters, but different from the first, so the code received tells
  // which callback won.
  second.send(callbackHead(port, "Z" + kCode.substr(1)));
  ASSERT_TRUE(waitForClose(first));
  ASSERT_TRUE(waitForClose(second));
  // The order of sending does not fix the order in which the server reads the two sockets, so
  // either may win. What must hold is that one gets the page, the other gets nothing, and
  // receive() gives the winner's code.
  const bool firstWon = first.received().starts_with("HTTP/1.1 200");
  TestClient& winner = firstWon ? first : second;
  TestClient& loser = firstWon ? second : first;
  expectReply(winner.received(), true);
  EXPECT_TRUE(loser.received().empty());
  EXPECT_EQ(finish(server->receive())->value, firstWon ? kCode : "Z" + kCode.substr(1));
}

TEST_F(LoopbackServerTest, EndsWaitingWithTheFirstFailure) {
  {
    SCOPED_TRACE("cancel");
    auto server = makeServer();
    const std::uint16_t port = startServer(*server);
    auto waiting = run(server->receive());
    iterateFor(20ms);
    server->cancel();
    ASSERT_TRUE(iterateUntil([&] { return waiting->done; }));
    EXPECT_EQ(waiting->failureKind(), LoopbackFailure::Kind::cancelled);
    // The failure is kept: a receive() made after the cancel ends with the same kind instead of
    // waiting.
    EXPECT_EQ(finish(server->receive())->failureKind(), LoopbackFailure::Kind::cancelled);
    TestClient late(port);
    EXPECT_FALSE(late.connected());
  }
  {
    SCOPED_TRACE("expiry");
    // The lifetime is far shorter than the connection deadline, so the idle client's close can
    // come only from the server stopping.
    auto server = makeServer({.connectionDeadline = 10s, .lifetime = 300ms});
    const std::uint16_t port = startServer(*server);
    TestClient idle(port);
    auto waiting = run(server->receive());
    ASSERT_TRUE(iterateUntil([&] { return waiting->done; }, 3s));
    EXPECT_EQ(waiting->failureKind(), LoopbackFailure::Kind::expired);
    ASSERT_TRUE(waitForClose(idle, 1s)) << "stopping closes the open connections";
    EXPECT_TRUE(idle.received().empty());
    server->cancel();
    // A cancel after expiry does not replace the reason already recorded.
    EXPECT_EQ(finish(server->receive())->failureKind(), LoopbackFailure::Kind::expired);
  }
}

}  // namespace
}  // namespace norvale
