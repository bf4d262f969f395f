// The whole browser login on real parts: the production login over libsoup
// against the service double, the real loopback listener, and a test browser
// that reads the authorisation page's address and calls the listener back as
// a browser would after the user consented.

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/check/ExceptionAs.h"
#include "features/account/login/LoginFailure.h"
#include "features/account/login/LoginFailurePresentation.h"
#include "features/account/login/OAuthCallback.h"
#include "features/account/login/OAuthFailure.h"
#include "features/account/login/ProductionLogin.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/OAuthTokens.h"
#include "platform/browser/BrowserOpener.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/OAuthLoopbackServer.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/LoginRoutes.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::Reply;
using servicedouble::Request;

// What the browser is handed after consent, read from the page's address.
struct Callback {
  // Stays 0 until TestBrowser::open has read a port from the redirect address.
  std::uint16_t port = 0;
  std::string flowID;
  std::string code;
};

// One TCP connection to the listener, used from the browser's thread; every
// wait is bounded.
class RawConnection {
 public:
  // A refused or failed connection is not reported: connected_ stays false, send() does nothing
  // and readToClose() returns an empty string, so visit() yields "" just as for a connection
  // closed without a reply.
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Five seconds for each receive and each send. Without it a silent listener could hold the
    // browser's thread, and with it the join in ~TestBrowser, without end.
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  // The destructor closes fd_, so a copy would close the same descriptor a second time, by then
  // perhaps another connection's.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(const std::string& bytes) {
    // The listener may already have closed its end, as it does with surplus connections.
    // MSG_NOSIGNAL turns the SIGPIPE that would end the test process into a plain error, which is
    // ignored because the missing reply shows it.
    if (connected_) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Everything until the server closes (or 5 s pass without a byte).
  std::string readToClose() {
    std::string received;
    char chunk[4096];
    while (connected_) {
      const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero is an orderly close and a negative count an error or the receive timeout. All of them
      // end the read with what has arrived so far.
      if (count <= 0) break;
      received.append(chunk, static_cast<std::size_t>(count));
    }
    return received;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The flow id is passed apart from the callback so that a test can send a wrong one together with
// the right port and code.
std::string callbackRequest(const Callback& callback, const std::string& flowID) {
  return "GET /callback?flow_id=" + flowID + "&one_time_code=" + callback.code +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(callback.port) + "\r\n\r\n";
}
std::string callbackRequest(const Callback& callback) {
  return callbackRequest(callback, callback.flowID);
}

// The reply's status line, or "" when the connection ended without one.
std::string statusLine(const std::string& reply) {
  // Without a line break find() gives npos and the whole text is returned, so a cut-off status
  // line shows up as it came and an empty reply gives "".
  return reply.substr(0, reply.find("\r\n"));
}

// Blocks until the listener closes the connection or a timeout passes, so visits made one after
// another on a thread never overlap.
std::string visit(std::uint16_t port, const std::string& request) {
  RawConnection connection(port);
  connection.send(request);
  return statusLine(connection.readToClose());
}

// The query items of a URL, percent-decoded.
std::map<std::string, std::string> queryOf(const std::string& url) {
  std::map<std::string, std::string> items;
  const std::size_t question = url.find('?');
  if (question == std::string::npos) return items;
  // The length -1 means the text runs to its terminating null. A query GLib cannot parse gives a
  // null table, hence an empty map, and open() then finds no redirect address and refuses the
  // page.
  auto table = GHashTablePtr::adopt(
      g_uri_parse_params(url.c_str() + question + 1, -1, "&", G_URI_PARAMS_NONE, nullptr));
  if (!table) return items;
  GHashTableIter iter;
  gpointer key = nullptr;
  gpointer value = nullptr;
  // The table owns its keys and values and is freed on return, so the loop copies them into
  // strings.
  g_hash_table_iter_init(&iter, table.get());
  while (g_hash_table_iter_next(&iter, &key, &value))
    items[static_cast<const char*>(key)] = static_cast<const char*>(value);
  return items;
}

// Plays the user's browser: accepts the page, reads the callback from its
// address and runs `behaviour` on a thread of its own, as a browser does its
// networking apart from the application.
class TestBrowser final : public BrowserOpener {
 public:
  using Behaviour = std::function<void(const Callback&)>;

  explicit TestBrowser(Behaviour behaviour) : behaviour_(std::move(behaviour)) {}
  // A thread still joinable when destroyed would terminate the process. The join also serves as
  // the tests' barrier: after browser_.reset() every visit has been made and recorded.
  ~TestBrowser() override {
    for (std::thread& thread : threads_) thread.join();
  }

  // Must return without waiting for the behaviour. The listener runs on the same executor as the
  // login, so visiting it from here would block the loop that has to answer.
  bool open(const std::string& url) override {
    // Recorded before any check, so a page that is refused below still counts as opened.
    opened_.push_back(url);
    const auto query = queryOf(url);
    Callback callback;
    const std::string redirect = query.count("redirect_uri") ? query.at("redirect_uri") : "";
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!redirect.starts_with(prefix)) return false;
    // stoi stops at the first character that is not a digit, so a remainder of "51234/callback"
    // gives port 51234.
    callback.port = static_cast<std::uint16_t>(std::stoi(redirect.substr(prefix.size())));
    callback.flowID = query.count("state") ? query.at("state") : "";
    callback.code = query.count("one_time_code") ? query.at("one_time_code") : "";
    // The thread gets its own copies of the behaviour and the callback and so touches no member of
    // the browser while open() or opened() runs on the test's thread.
    threads_.emplace_back([behaviour = behaviour_, callback] { behaviour(callback); });
    return true;
  }

  const std::vector<std::string>& opened() const { return opened_; }

 private:
  Behaviour behaviour_;
  std::vector<std::string> opened_;
  std::vector<std::thread> threads_;
};

// What the browser's thread saw, read by the test after the login ended.
struct Pages {
  // Guards statuses, which the browser's thread appends to. The behaviours hold Pages by
  // shared_ptr, so it lives as long as either side needs it.
  std::mutex mutex;
  std::vector<std::string> statuses;
  void add(std::string status) {
    std::lock_guard lock(mutex);
    statuses.push_back(std::move(status));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    return statuses;
  }
};

// Ends with either tokens or error set. done is set after them, so a reader that has seen done may
// read both.
struct LoginOutcome {
  std::optional<OAuthTokens> tokens;
  std::exception_ptr error;
  bool done = false;
};

// Both parameters are taken by value and live in the coroutine's frame, so the outcome stays valid
// even if the caller of login() stops waiting. Every exception is stored instead of reaching the
// scope, because a failed login is a result the tests examine.
Task<void> captureLogin(Task<OAuthTokens> task, std::shared_ptr<LoginOutcome> outcome) {
  try {
    outcome->tokens.emplace(co_await std::move(task));
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

// Writes through references to the caller's locals, so these have to stay alive until done is
// true. As in captureLogin, done is set last on both paths.
Task<void> collectJSON(Task<json> task, std::optional<json>& value, std::exception_ptr& error,
                       bool& done) {
  try {
    value.emplace(co_await std::move(task));
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
}

// Changes ASCII letters only: "0b9e-4f5a" becomes "0B9E-4F5A", with digits and hyphens kept, so
// the id differs from the real one in letter case alone.
std::string uppercase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

class BrowserLoginEndToEndTest : public ::testing::Test {
 protected:
  BrowserLoginEndToEndTest() {
    // Work on this executor advances only while the test iterates loop_, as iterateUntil() and
    // drain() do.
    executor_ = std::make_unique<GLibExecutor>(loop_.context());
    scope_ = std::make_unique<TaskScope>(*executor_);
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    flows_ = servicedouble::installLoginRoutes(double_.service(), accounts_);
    // The route keeps its own share of the accounts instead of reaching into the fixture through
    // this.
    auto accounts = accounts_;
    double_.service().route("GET", "/v1/users/me", [accounts](const Request& request) {
      const auto user = accounts->userOf(request);
      if (!user) return Reply::error(401, "UNAUTHENTICATED");
      return Reply::json(200, {{"user_id", *user}});
    });
  }
  // The order follows who uses whom. The scope goes first because its tasks run inside the login
  // and the client, and the login goes before the browser it was given by reference. The loop is
  // then drained while the executor still exists, so that work left behind by the teardown can
  // finish.
  ~BrowserLoginEndToEndTest() override {
    scope_.reset();
    login_.reset();
    client_.reset();
    browser_.reset();  // joins the browser's threads
    loop_.drain(100);
    executor_.reset();
  }

  bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return loop_.iterateUntil(done, limit);
  }

  // Runs one production login with the real listener (under `timing`) and
  // `behaviour` as the browser, to its end.
  std::shared_ptr<LoginOutcome> login(TestBrowser::Behaviour behaviour,
                                      OAuthLoopbackServer::Timing timing = {},
                                      OAuthProvider provider = OAuthProvider::google) {
    // Replaces the browser of an earlier login in the same test, so that login must have been
    // dropped first.
    browser_ = std::make_unique<TestBrowser>(std::move(behaviour));
    // The listener is made later, inside the login, by a factory that holds this raw pointer. It
    // stays valid because teardown drops login_ before executor_.
    GLibExecutor* executor = executor_.get();
    login_ = std::make_unique<ProductionLogin>(
        double_.baseURL(), std::make_unique<SoupHTTPTransport>(*executor_),
        [executor, timing] {
          return std::make_unique<OAuthLoopbackServer>(*executor, &OAuthCallback::accepted, timing);
        },
        *browser_, *executor_);
    auto outcome = std::make_shared<LoginOutcome>();
    scope_->spawn(captureLogin(login_->start(provider), outcome));
    // A login that hangs is a recorded failure, not an exit: the function returns a value, which
    // rules out ASSERT_TRUE. The outcome then comes back with neither tokens nor error.
    EXPECT_TRUE(iterateUntil([&] { return outcome->done; })) << "the login did not end";
    return outcome;
  }

  // Counts what the service double has recorded since the last clearRequests(). It shows whether a
  // login redeemed a code once, more than once or not at all.
  std::size_t exchangeRequests() {
    std::size_t count = 0;
    for (const Request& request : double_.service().requests())
      if (request.path == "/v1/auth/exchange") ++count;
    return count;
  }

  // Declared before the executor, which works on its context, so that it is destroyed after it.
  GLibTestLoop loop_;
  std::unique_ptr<GLibExecutor> executor_;
  std::unique_ptr<TaskScope> scope_;
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::LoginFlows> flows_;
  std::unique_ptr<TestBrowser> browser_;
  std::unique_ptr<ProductionLogin> login_;
  std::unique_ptr<APIClient> client_;
};

TEST_F(BrowserLoginEndToEndTest, SignsInAndTheNewSessionKeepsAndUsesTheGrantedTokens) {
  for (OAuthProvider provider : {OAuthProvider::google, OAuthProvider::microsoft}) {
    // Without this the second provider's turn would also count the first one's exchange and find
    // two.
    double_.service().clearRequests();
    auto pages = std::make_shared<Pages>();
    auto outcome = login(
        [pages](const Callback& callback) {
          pages->add(visit(callback.port, callbackRequest(callback)));
          // A repeat of the accepted callback is never answered.
          pages->add(visit(callback.port, callbackRequest(callback)));
        },
        {}, provider);
    ASSERT_FALSE(outcome->error) << rawValue(provider);
    ASSERT_TRUE(outcome->tokens);
    browser_.reset();  // the browser is done with its visits
    // The first visit is accepted; the repeat ends without a status line and so reads as "". The
    // extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(pages->all(), (std::vector<std::string>{"HTTP/1.1 200 OK", ""}))
        << rawValue(provider);
    EXPECT_EQ(exchangeRequests(), 1u);
    EXPECT_EQ(outcome->tokens->userID, flows_->userID());

    // The application adopts the grant in a new production client.
    auto keychain = std::make_shared<FakeGenericPasswordStore>();
    APIClient::Parameters parameters{.url = double_.baseURL(),
                                     .userID = outcome->tokens->userID,
                                     .storage = "keychain",
                                     .production = true,
                                     .loginTokens = outcome->tokens};
    // Built from the granted tokens alone, with no request made first, so the active state checked
    // next comes from the grant itself.
    client_ = std::make_unique<APIClient>(
        parameters,
        APIClient::Services{std::make_unique<SoupHTTPTransport>(*executor_), nullptr, keychain},
        *executor_);
    EXPECT_EQ(client_->state(), SessionState::active);
    // The refresh token has to be in the store under the production service and this client's
    // device scope key, byte for byte as granted.
    const auto stored =
        keychain->storedValue({APIClient::productionRefreshService, client_->deviceScopeKey()});
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), outcome->tokens->refresh);

    std::optional<json> me;
    std::exception_ptr error;
    bool done = false;
    scope_->spawn(collectJSON(client_->call("/v1/users/me", "GET"), me, error, done));
    ASSERT_TRUE(iterateUntil([&] { return done; }));
    ASSERT_FALSE(error);
    EXPECT_EQ(*me, (json{{"user_id", flows_->userID()}}));
    // The call just finished is the newest request recorded, so back() is the one that must carry
    // the granted access token.
    EXPECT_EQ(double_.service().requests().back().header("Authorization"),
              "Bearer " + outcome->tokens->access);
    // Both go before the next turn, whose login() replaces the browser this login_ refers to.
    client_.reset();
    login_.reset();
  }
}

TEST_F(BrowserLoginEndToEndTest, RefusedCallbacksLeaveTheLoginWaitingForTheRealOne) {
  auto pages = std::make_shared<Pages>();
  auto outcome = login([pages](const Callback& callback) {
    const std::string refused[] = {
        // another flow id
        callbackRequest(callback, "00000000-0000-4000-8000-000000000000"),
        // the flow id in upper case
        callbackRequest(callback, uppercase(callback.flowID)),
        // not an HTTP/1.1 request line
        "GET /callback HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(callback.port) + "\r\n\r\n",
        // a head longer than any callback may be
        "GET /callback?flow_id=" + callback.flowID +
            " HTTP/1.1\r\nX-Padding: " + std::string(9000, 'a') + "\r\n\r\n",
    };
    // One after another, each waiting for its connection to end, so statuses[i] belongs to
    // refused[i] and the real callback comes fifth.
    for (const std::string& request : refused) pages->add(visit(callback.port, request));
    pages->add(visit(callback.port, callbackRequest(callback)));
  });
  ASSERT_FALSE(outcome->error);
  ASSERT_TRUE(outcome->tokens);
  browser_.reset();
  const std::vector<std::string> statuses = pages->all();
  // Asserted before indexing, as the lines below read up to statuses[4].
  ASSERT_EQ(statuses.size(), 5u);
  // Either form of refusal will do: a connection closed without a reply or a 400. What matters is
  // that none gets a 200 and that the listener stays open.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(statuses[i].empty() || statuses[i].starts_with("HTTP/1.1 400")) << i << statuses[i];
  EXPECT_EQ(statuses[4], "HTTP/1.1 200 OK");
  // One exchange in all, so none of the four refused requests led to an attempt to redeem a code.
  EXPECT_EQ(exchangeRequests(), 1u);
}

TEST_F(BrowserLoginEndToEndTest, SilentAndSurplusConnectionsOnlyDelayTheLogin) {
  auto pages = std::make_shared<Pages>();
  OAuthLoopbackServer::Timing timing;
  // Short enough to keep the test quick, yet longer than the 200 ms pause below, so the silent
  // connections still hold their places when the first callback arrives.
  timing.connectionDeadline = 500ms;
  auto outcome = login(
      [pages](const Callback& callback) {
        // Clients that connect and say nothing fill every place the listener
        // has; the real callback arriving then is turned away.
        std::vector<std::unique_ptr<RawConnection>> silent;
        for (std::size_t i = 0; i < OAuthLoopbackServer::maximumConnections; ++i)
          silent.push_back(std::make_unique<RawConnection>(callback.port));
        // Gives the listener's loop time to accept the silent connections before the real callback
        // competes with them.
        std::this_thread::sleep_for(200ms);
        pages->add(visit(callback.port, callbackRequest(callback)));
        // Once their deadline has closed them, the callback goes through.
        const auto waiting = std::chrono::steady_clock::now();
        // Returns once the listener closes the connection. If it never did, the first read alone
        // would last the 5 s receive timeout, past the 3 s allowed, and "late" would be recorded.
        for (auto& connection : silent) connection->readToClose();
        pages->add(std::chrono::steady_clock::now() - waiting < 3s ? "closed in time" : "late");
        pages->add(visit(callback.port, callbackRequest(callback)));
      },
      timing);
  ASSERT_FALSE(outcome->error);
  ASSERT_TRUE(outcome->tokens);
  browser_.reset();
  EXPECT_EQ(pages->all(), (std::vector<std::string>{"", "closed in time", "HTTP/1.1 200 OK"}));
  EXPECT_EQ(exchangeRequests(), 1u);
}

TEST_F(BrowserLoginEndToEndTest, ABrowserThatNeverReturnsEndsTheLoginAsExpired) {
  OAuthLoopbackServer::Timing timing;
  // Far below the 15 s that login() waits, so the listener's expiry ends the login, not the test's
  // own limit.
  timing.lifetime = 1s;
  auto outcome = login([](const Callback&) {}, timing);
  ASSERT_TRUE(outcome->error);
  const auto* failure = exceptionAs<LoginFailure>(outcome->error);
  ASSERT_NE(failure, nullptr) << "not a LoginFailure";
  EXPECT_EQ(failure->stage(), LoginFailure::Stage::callback);
  const LoginFailurePresentation presentation(*failure);
  // The expiry must reach the user as a code of its own with advice to start again, not as a
  // general failure.
  EXPECT_EQ(presentation.code(), "AUTH_FLOW_EXPIRED");
  EXPECT_EQ(presentation.nextAction(), "ログインを最初からやり直してください。");
  // No callback brought a code, so there was nothing to exchange.
  EXPECT_EQ(exchangeRequests(), 0u);
  // The browser is kept here, unlike in the other tests, because opened() is read from it.
  ASSERT_EQ(browser_->opened().size(), 1u);
  EXPECT_TRUE(browser_->opened()[0].starts_with("https://accounts.google.com/o/oauth2/v2/auth?"));
}

}  // namespace
}  // namespace norvale
