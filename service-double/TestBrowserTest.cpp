/*
 * These tests run the test browser as a separate process and watch a real loopback socket for the
 * callback it makes. Each one opens a CallbackListener, whose port goes into an authorisation
 * address, passes that address to the browser through spawn(), then compares the exit status and
 * the request head with what was expected. The listener's own thread receives the request and
 * hands it to the test through a mutex-guarded optional. The listener must exist before the
 * address is built, because its port is known only after it is bound.
 */
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "platform/glib/GLibPtr.h"
#include "service-double/LoginRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SoupTestClient.h"
#include "service-double/TestBrowserRegistration.h"

namespace norvale::servicedouble {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Stands in for the application's loopback listener: takes one connection on
// 127.0.0.1, keeps the request head and answers 200.
class CallbackListener {
 public:
  // The port is left at zero in the address, so the kernel picks a free one and tests can run side
  // by side.
  CallbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname() has replaced the zero port with the one the kernel chose, in network byte
    // order.
    port_ = ntohs(address.sin_port);
    // Started last: by now the socket listens and every member is constructed, so serve() finds
    // them ready.
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a thread still blocked in accept4(), which would otherwise keep join()
  // waiting when nobody called. The descriptor is closed only after the join, so its number cannot
  // be reused while serve() still uses it.
  ~CallbackListener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }

  // The request head, once one came within `timeout`.
  std::optional<std::string> head(std::chrono::milliseconds timeout = 20s) {
    // The steady clock keeps the wait at its intended length even if the system time is changed
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock; head_ stays set, so a later call answers at once.
        if (head_) return head_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  // Runs once on thread_: a single connection is accepted, and later ones are left in the backlog
  // unanswered.
  void serve() {
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    // Limits each recv() to ten seconds, so a client that connects and stays silent cannot hold up
    // the destructor's join for good.
    timeval timeout{10, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string received;
    char chunk[1024];
    // The head may arrive in pieces. Searching all the text received so far also finds a blank
    // line that was split between two chunks.
    while (received.find("\r\n\r\n") == std::string::npos) {
      const ssize_t count = ::recv(connection, chunk, sizeof chunk, 0);
      // Zero means the peer closed and a negative count means an error or the timeout; what came
      // before is kept either way.
      if (count <= 0) break;
      received.append(chunk, static_cast<std::size_t>(count));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(connection);
    std::lock_guard lock(mutex_);
    // Set even when nothing was received, so a bare connection also counts as a call for the test
    // that expects none.
    head_ = received;
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::optional<std::string> head_;
};

// The status stays -1 when the process could not be started, which no exit code equals. The output
// is what the process wrote to standard error; standard output is discarded.
struct SpawnedRun {
  int status = -1;
  std::string output;
};

// Takes argv by value because the argument array needs mutable pointers into the strings, which
// stay valid as long as argv is left unchanged. It blocks until the process has ended.
SpawnedRun spawn(std::vector<std::string> argv,
                 const std::vector<std::string>& extraEnvironment = {}) {
  std::vector<char*> args;
  for (auto& text : argv) args.push_back(text.data());
  args.push_back(nullptr);
  // A private copy of the environment, so the overrides reach only the child. Setting an entry may
  // move the array, hence the reassignment in the loop.
  gchar** environment = g_get_environ();
  for (const std::string& entry : extraEnvironment) {
    // Splits at the first equals sign: "XDG_DATA_DIRS=/nonexistent" has it at 13, giving the name
    // from 0 to 12 and the value from 14 on. A value may itself contain equals signs.
    const auto equals = entry.find('=');
    environment = g_environ_setenv(environment, entry.substr(0, equals).c_str(),
                                   entry.substr(equals + 1).c_str(), TRUE);
  }
  SpawnedRun run;
  GCharPtr errors;
  gint wait = 0;
  if (g_spawn_sync(nullptr, args.data(), environment,
                   static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_SEARCH_PATH),
                   nullptr, nullptr, nullptr, errors.out(), &wait, nullptr)) {
    run.status = g_spawn_check_wait_status(wait, nullptr) ? 0 : WEXITSTATUS(wait);
    run.output = errors ? errors.get() : "";
  }
  g_strfreev(environment);
  return run;
}

// The authorisation address the double hands out for a flow whose callback
// is `listener`, and the flow.
std::pair<std::string, LoginFlows::Flow> startedFlow(int port) {
  // The loop and the double live only until this function returns. The browser therefore runs with
  // no double to ask and has just the address to go by.
  testing::TestLoop loop;
  ServiceDouble service{loop.context()};
  auto flows = installLoginRoutes(service);
  service.listen();
  testing::SoupTestClient client(loop);
  const auto reply = client.send({"POST",
                                  service.baseURL() + "/v1/auth/start",
                                  {},
                                  json{{"callback_kind", "MAC_LOOPBACK"},
                                       {"client_challenge", std::string(43, 'A')},
                                       {"loopback_port", port},
                                       {"provider", "GOOGLE"}}
                                      .dump()});
  // Parsing without exceptions lets the status check below report the raw reply before a body that
  // is not an object makes value() throw.
  const json body = json::parse(reply.body, nullptr, false);
  EXPECT_EQ(reply.status, 200u) << reply.body;
  return {body.value("authorization_url", ""), flows->flows().at(0)};
}

TEST(TestBrowser, CallsTheLoopbackCallbackOfTheDoublesLoginPageOnce) {
  CallbackListener listener;
  const auto [url, flow] = startedFlow(listener.port());
  const SpawnedRun run = spawn({NORVALE_TEST_BROWSER_FOR_TESTING, url});
  EXPECT_EQ(run.status, 0) << run.output;
  const auto head = listener.head();
  ASSERT_TRUE(head);
  EXPECT_EQ(
      head->substr(0, head->find("\r\n")),
      "GET /callback?flow_id=" + flow.flowID + "&one_time_code=" + flow.oneTimeCode + " HTTP/1.1");
  EXPECT_NE(head->find("\r\nHost: 127.0.0.1:" + std::to_string(listener.port()) + "\r\n"),
            std::string::npos);
  // Looks at standard error, the only stream spawn() captures.
  EXPECT_EQ(run.output.find(flow.oneTimeCode), std::string::npos) << "the code was printed";
}

TEST(TestBrowser, RefusesAnAddressWithoutALoopbackCallback) {
  CallbackListener listener;
  const std::string port = std::to_string(listener.port());
  // The first element is spelled as std::string so that the braced list has one element type. The
  // addresses have no redirect_uri, one with a foreign host, and one with https instead of http on
  // the listener's own port.
  for (const std::string& url :
       {std::string("https://accounts.google.com/o/oauth2/v2/auth?state=f&one_time_code=c"),
        "https://accounts.google.com/?redirect_uri=http%3A%2F%2Fexample.com%3A" + port +
            "%2Fcallback&state=f&one_time_code=c",
        "https://accounts.google.com/?redirect_uri=https%3A%2F%2F127.0.0.1%3A" + port +
            "%2Fcallback&state=f&one_time_code=c"}) {
    EXPECT_EQ(spawn({NORVALE_TEST_BROWSER_FOR_TESTING, url}).status, 2) << url;
  }
  // A short wait is enough, since spawn() has already waited for each browser process to end.
  EXPECT_FALSE(listener.head(200ms)) << "something called the listener";
}

// The registration as the application meets it: GIO's default handler for
// an https address, in a process whose XDG folders are the test's.
TEST(TestBrowser, IsTheHttpsHandlerGIOOpensInTheRegisteredFolders) {
  files::TemporaryDirectoryForTesting folder;
  registerTestBrowser(folder.path() / "data", folder.path() / "config",
                      NORVALE_TEST_BROWSER_FOR_TESTING);
  CallbackListener listener;
  const auto [url, flow] = startedFlow(listener.port());
  // The XDG variables point GIO at the folders registered above, and the nonexistent system
  // folders keep the machine's own handlers out of the choice.
  const SpawnedRun run =
      spawn({"gio", "open", url}, {"XDG_DATA_HOME=" + (folder.path() / "data").string(),
                                   "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                                   "XDG_DATA_DIRS=/nonexistent", "XDG_CONFIG_DIRS=/nonexistent"});
  EXPECT_EQ(run.status, 0) << run.output;
  // The zero status above is that of "gio open", not of the browser it launches, so the callback
  // may still be on its way here.
  const auto head = listener.head();
  ASSERT_TRUE(head) << "the browser was not started";
  EXPECT_NE(head->find("flow_id=" + flow.flowID), std::string::npos);
}

}  // namespace
}  // namespace norvale::servicedouble
