/*
 * Exercises NativeOAuthLogin on a manual executor with a scripted service, a fake listener and a
 * fake browser. The fixture builds the login around state the test keeps hold of: replies are
 * queued in the order the login asks for them, and requests, opened pages and listener calls are
 * read back afterwards. A hook run when the page opens stands for what the user or the browser
 * does next. The cases cover a full login, a second call, failures named by step, cancellation of
 * the awaiting task and refused origins.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "base/check/ExceptionAs.h"
#include "base/json/BridgeFailure.h"
#include "features/account/login/LoginFailure.h"
#include "features/account/login/NativeOAuthLogin.h"
#include "features/account/login/OAuthFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/loopback/FakeOAuthLoopback.h"
#include "platform/loopback/LoopbackFailure.h"
#include "platform/loopback/OAuthLoopback.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Stage = LoginFailure::Stage;
using Kind = OAuthFailure::Kind;

// 43 base64url characters, the shape that OAuthCallback::code demands of a one-time code.
const std::string kCode = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
// The start reply carries this upper-case spelling, while the listener and the exchange are
// expected to get the lower-case one below. A login that passed the ID on unchanged would fail.
const std::string kFlowUpper = "3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B";
const std::string kFlow = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";
const std::string kGoogleURL = "https://accounts.google.com/o/oauth2/v2/auth?client_id=abc";

// The service: scripted replies in order, every request kept.
struct ServiceScript {
  // Functions rather than values, so that a scripted reply can also throw, as a transport does
  // when it cannot connect.
  std::deque<std::function<NativeOAuthLogin::TransportReply()>> replies;
  std::vector<HTTPRequest> requests;
};

Task<NativeOAuthLogin::TransportReply> fakeSend(std::shared_ptr<ServiceScript> script,
                                                HTTPRequest request) {
  // Recorded before the script is consulted, so a request nobody scripted still shows up in the
  // list.
  script->requests.push_back(std::move(request));
  if (script->replies.empty()) throw std::logic_error("unscripted request");
  auto reply = std::move(script->replies.front());
  // Removed before it is called, so a reply that throws is used up as well.
  script->replies.pop_front();
  co_return reply();
}

// Formats a time since the epoch as UTC in whole seconds, dropping the fraction: 90.7 s gives
// 1970-01-01T00:01:30Z.
std::string internetDateTime(Nanoseconds sinceEpoch) {
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  // The text takes 20 characters and a terminator for a four-digit year, so 32 bytes are enough.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

NativeOAuthLogin::TransportReply json(std::int64_t status, const nlohmann::json& body) {
  return {body.dump(), status};
}

// Members are public so that the cases of a table can arrange them.
class NativeOAuthLoginTest : public ::testing::Test {
 public:
  // The trailing slash in the origin is deliberate: the request URLs checked later must not
  // contain a double slash. The transport holds its own share of the script, whereas the browser
  // callback points back at the fixture.
  NativeOAuthLoginTest() {
    login_ = std::make_unique<NativeOAuthLogin>(
        "https://api.example.jp/",
        [script = script_](HTTPRequest request) { return fakeSend(script, std::move(request)); },
        std::make_unique<FakeOAuthLoopback>(listener_),
        [this](const std::string& url) { return openBrowser(url); }, executor_);
  }

  bool openBrowser(const std::string& url) {
    // Noted before the refusal, so a page the browser would not open is recorded too.
    opened_.push_back(url);
    if (!browserAccepts_) return false;
    // Runs inside the login's own call to the browser, before the login awaits the code. Hooks
    // therefore post their effect to the executor instead of acting at once.
    if (onBrowser_) onBrowser_();
    return true;
  }

  // The expiry is taken from the manual clock, 300 s ahead of it, so the real time of the test run
  // does not matter.
  nlohmann::json startReply() const {
    return {{"flow_id", kFlowUpper},
            {"authorization_url", kGoogleURL},
            {"expires_at", internetDateTime(executor_.now(ClockKind::wall) + 300s)}};
  }
  static nlohmann::json tokenReply() {
    return {{"access_token", "access"},
            {"refresh_token", "refresh"},
            {"expires_in", 900},
            {"user_id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
            {"pilot_status", "ACTIVE"}};
  }
  void scriptStart(NativeOAuthLogin::TransportReply reply) {
    script_->replies.push_back([reply] { return reply; });
  }
  void scriptGoodStart() { scriptStart(json(200, startReply())); }
  // The browser comes back with the code as soon as the page is opened.
  void browserReturnsCode() {
    // The inner post delays the code until the browser call has returned and the login has moved
    // on to its wait.
    onBrowser_ = [this] { executor_.post([this] { listener_->deliver(kCode); }); };
  }

  // The login's failure, or a test failure when it succeeded.
  LoginFailure loginFailure() {
    // A failure of another type is not caught here and ends the test, which holds login() to its
    // promise to throw only LoginFailure.
    try {
      runTaskForTesting(executor_, login_->login(OAuthProvider::google));
    } catch (const LoginFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "the login succeeded";
    // Only there to give the caller something to inspect; the test has already been marked as
    // failed.
    return LoginFailure(Stage::listener, std::make_exception_ptr(std::logic_error("none")));
  }

  // Declared first so that it is destroyed last: login_ keeps a reference to it.
  ManualExecutor executor_;
  std::shared_ptr<ServiceScript> script_ = std::make_shared<ServiceScript>();
  // Shared with the fake that the login owns, so the counts can be read without reaching into the
  // login.
  std::shared_ptr<FakeOAuthLoopback::State> listener_ =
      std::make_shared<FakeOAuthLoopback::State>();
  std::vector<std::string> opened_;
  bool browserAccepts_ = true;
  std::function<void()> onBrowser_;
  std::unique_ptr<NativeOAuthLogin> login_;
};

// Nothing for an error of another type, so comparing the result with a Kind is then false instead
// of throwing.
std::optional<Kind> oauthKind(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<OAuthFailure>(error)) return failure->kind();
  return std::nullopt;
}

TEST_F(NativeOAuthLoginTest, RunsTheWholeLoginAndClosesTheListener) {
  scriptGoodStart();
  script_->replies.push_back([] { return json(200, tokenReply()); });
  browserReturnsCode();

  const OAuthTokens tokens = runTaskForTesting(executor_, login_->login(OAuthProvider::google));
  EXPECT_EQ(tokens.access, "access");
  // The token reply spells this ID in upper case; the login hands it out in lower case.
  EXPECT_EQ(tokens.userID, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(listener_->expected, std::vector<std::string>{kFlow});
  EXPECT_EQ(opened_, std::vector<std::string>{kGoogleURL});
  // At least one, not exactly one: the number of stops is left open, as stopping again is allowed.
  EXPECT_GE(listener_->cancels, 1) << "the listener must be closed after the login";

  // Must be an ASSERT: the references below would index past the end if a request were missing.
  ASSERT_EQ(script_->requests.size(), 2u);
  const HTTPRequest& start = script_->requests[0];
  const HTTPRequest& exchange = script_->requests[1];
  EXPECT_EQ(start.method, "POST");
  EXPECT_EQ(start.url, "https://api.example.jp/v1/auth/start");
  EXPECT_EQ(exchange.url, "https://api.example.jp/v1/auth/exchange");
  // The keys stand in alphabetical order because the body is canonical JSON. The challenge has 43
  // characters, the unpadded base64url length of a 32-byte SHA-256 digest: 256 bits at 6 per
  // character, rounded up.
  const std::regex startBody(
      "\\{\"callback_kind\":\"MAC_LOOPBACK\",\"client_challenge\":\"[A-Za-z0-9_-]{43}\","
      "\"loopback_port\":49152,\"provider\":\"GOOGLE\"\\}");
  EXPECT_TRUE(std::regex_match(start.body, startBody)) << start.body;
  const nlohmann::json exchanged = nlohmann::json::parse(exchange.body);
  EXPECT_EQ(exchanged["flow_id"], kFlow);
  EXPECT_EQ(exchanged["one_time_code"], kCode);
  EXPECT_EQ(exchanged["code_verifier"].get<std::string>().size(), 43u);
  const std::regex upperUUID("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  for (const HTTPRequest& request : script_->requests) {
    EXPECT_EQ(request.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(request.headers.get("Accept"), "application/json");
    EXPECT_EQ(request.headers.get("Cache-Control"), "no-store");
    EXPECT_FALSE(request.headers.contains("Authorization"));
    // A missing header becomes an empty string, which fails the pattern instead of breaking the
    // test.
    EXPECT_TRUE(std::regex_match(request.headers.get("Idempotency-Key").value_or(""), upperUUID));
    EXPECT_EQ(request.idleTimeout, Nanoseconds(60s));
  }
  EXPECT_NE(start.headers.get("Idempotency-Key"), exchange.headers.get("Idempotency-Key"));
}

TEST_F(NativeOAuthLoginTest, RefusesASecondLoginWithoutTouchingTheListener) {
  scriptGoodStart();
  script_->replies.push_back([] { return json(200, tokenReply()); });
  browserReturnsCode();
  runTaskForTesting(executor_, login_->login(OAuthProvider::google));
  // Taken after the first login, so the comparison below shows only what the refused call did.
  const int starts = listener_->starts;
  const int cancels = listener_->cancels;
  const LoginFailure failure = loginFailure();
  EXPECT_EQ(failure.stage(), Stage::listener);
  EXPECT_EQ(oauthKind(failure.underlying()), Kind::configuration);
  EXPECT_EQ(listener_->starts, starts);
  EXPECT_EQ(listener_->cancels, cancels);
}

// Runs a table of failures through one fixture. Each case arranges the outside world, then names
// the expected stage and a test for the underlying error, since not every cause is an
// OAuthFailure.
TEST_F(NativeOAuthLoginTest, NamesTheStepThatFailed) {
  struct Case {
    const char* name;
    std::function<void(NativeOAuthLoginTest&)> arrange;
    Stage stage;
    std::function<bool(const std::exception_ptr&)> cause;
  };
  auto isOAuth = [](Kind kind) {
    return [kind](const std::exception_ptr& error) { return oauthKind(error) == kind; };
  };
  auto isHTTP = [](std::int64_t status) {
    return [status](const std::exception_ptr& error) {
      return HTTPFailure::statusOf(error) == status;
    };
  };
  const std::vector<Case> cases = {
      {"listener cannot start",
       [](auto& t) {
         // The message lets the cause check prove that this very error came through and was not
         // replaced by a login error.
         t.listener_->startError = std::make_exception_ptr(std::runtime_error("bind"));
       },
       Stage::listener,
       [](const std::exception_ptr& error) {
         const auto* failure = exceptionAs<std::runtime_error>(error);
         return failure != nullptr && std::string(failure->what()) == "bind";
       }},
      {"start refused",
       [](auto& t) {
         t.scriptStart(json(503, {{"code", "SERVICE_UNAVAILABLE"}}));
       },
       Stage::start, isHTTP(503)},
      {"start redirected",
       [](auto& t) {
         // Shows that a redirect is reported as a failure with its own status, even with an empty
         // body.
         t.scriptStart({"", 302});
       },
       Stage::start, isHTTP(302)},
      {"start not reachable",
       [](auto& t) {
         t.script_->replies.push_back([]() -> NativeOAuthLogin::TransportReply {
           throw TransportError(TransportErrorKind::cannotConnectToHost);
         });
       },
       Stage::start,
       [](const std::exception_ptr& error) {
         const auto* failure = exceptionAs<TransportError>(error);
         return failure != nullptr && failure->kind() == TransportErrorKind::cannotConnectToHost;
       }},
      {"start reply not an object",
       [](auto& t) {
         // Well-formed JSON, so it gets past the parser and fails on the check for an object.
         t.scriptStart({"[]", 200});
       },
       Stage::start, isOAuth(Kind::invalidResponse)},
      {"start reply with an extra key",
       [](auto& t) {
         nlohmann::json reply = t.startReply();
         // Everything else in the reply is valid, so the unknown key alone must cause the refusal.
         reply["state"] = "x";
         t.scriptStart(json(200, reply));
       },
       Stage::start, isOAuth(Kind::invalidResponse)},
      {"start offer expired",
       [](auto& t) {
         nlohmann::json reply = t.startReply();
         // One second in the past is enough, as the times are written in whole seconds.
         reply["expires_at"] = internetDateTime(t.executor_.now(ClockKind::wall) - 1s);
         t.scriptStart(json(200, reply));
       },
       Stage::start, isOAuth(Kind::expired)},
      {"browser refuses",
       [](auto& t) {
         t.scriptGoodStart();
         t.browserAccepts_ = false;
       },
       Stage::browser, isOAuth(Kind::browserUnavailable)},
      {"cancelled while the page is open",
       [](auto& t) {
         t.scriptGoodStart();
         // Posted so that the cancellation arrives while the login awaits the callback, which is
         // why the expected stage is callback and not browser.
         t.onBrowser_ = [&t] { t.executor_.post([&t] { t.login_->cancel(); }); };
       },
       Stage::callback, isOAuth(Kind::cancelled)},
      {"listener expired",
       [](auto& t) {
         t.scriptGoodStart();
         t.onBrowser_ = [&t] {
           t.executor_.post([&t] {
             t.listener_->failure =
                 std::make_exception_ptr(LoopbackFailure(LoopbackFailure::Kind::expired));
             // The slot is emptied before the wait is rejected, so the stop that run() makes
             // afterwards finds no wait left to answer.
             std::exchange(t.listener_->waiting, std::nullopt)->reject(t.listener_->failure);
           });
         };
       },
       Stage::callback, isOAuth(Kind::expired)},
      {"exchange refused",
       [](auto& t) {
         t.scriptGoodStart();
         t.browserReturnsCode();
         // Queued behind the start reply, because replies are consumed in the order of the
         // requests.
         t.script_->replies.push_back([] { return json(400, {{"code", "INVALID_EXCHANGE"}}); });
       },
       Stage::exchange, isHTTP(400)},
      {"exchange reply invalid",
       [](auto& t) {
         t.scriptGoodStart();
         t.browserReturnsCode();
         nlohmann::json reply = tokenReply();
         // The only difference from the good reply is 899 in place of 900, which must be refused.
         reply["expires_in"] = 899;
         t.script_->replies.push_back([reply] { return json(200, reply); });
       },
       Stage::exchange, isOAuth(Kind::invalidResponse)},
      {"exchange reply over 64 KiB",
       [](auto& t) {
         t.scriptGoodStart();
         t.browserReturnsCode();
         nlohmann::json reply = tokenReply();
         // 70000 characters in this field alone exceed maximumReplyBytes, which is 65536.
         reply["access_token"] = std::string(70000, 'a');
         t.script_->replies.push_back([reply] { return json(200, reply); });
       },
       Stage::exchange,
       [](const std::exception_ptr& error) {
         return exceptionIs<BridgeFailure>(error);  // the strict reader refused it
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeOAuthLoginTest& fresh = *this;
    // The cases share one fixture, so whatever a case may have changed is put back first: leftover
    // replies or a leftover hook would leak into the next one.
    fresh.script_->replies.clear();
    fresh.script_->requests.clear();
    *fresh.listener_ = FakeOAuthLoopback::State{};
    fresh.browserAccepts_ = true;
    fresh.onBrowser_ = nullptr;
    // A new object for each case, since a login can be used only once. It is built after the
    // listener state has been reset.
    fresh.login_ = std::make_unique<NativeOAuthLogin>(
        "https://api.example.jp",
        [script = fresh.script_](HTTPRequest request) {
          return fakeSend(script, std::move(request));
        },
        std::make_unique<FakeOAuthLoopback>(fresh.listener_),
        [this](const std::string& url) { return openBrowser(url); }, executor_);
    c.arrange(fresh);
    const LoginFailure failure = loginFailure();
    EXPECT_EQ(failure.stage(), c.stage);
    EXPECT_TRUE(c.cause(failure.underlying()));
    // A listener that was not started needs no stop, so the check applies only after a start.
    if (listener_->starts > 0) {
      EXPECT_GE(listener_->cancels, 1) << "the listener stays open after the failure";
    }
  }
}

TEST_F(NativeOAuthLoginTest, CancellingTheTaskEndsTheWaitForTheBrowser) {
  scriptGoodStart();
  TaskScope scope(executor_);
  std::exception_ptr error;
  bool finished = false;
  // The lambda captures nothing and takes all it needs as parameters, which live in the coroutine
  // frame. The references point to locals of this test, so these must outlive the task.
  auto watch = [](Task<OAuthTokens> task, std::exception_ptr& error, bool& finished) -> Task<void> {
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  };
  TaskHandle handle = scope.spawn(watch(login_->login(OAuthProvider::google), error, finished));
  // No browser hook is set, so the login runs up to its wait for the callback and stays there. The
  // two assertions below confirm that state before the cancellation.
  executor_.runUntilIdle();
  ASSERT_EQ(opened_.size(), 1u);
  ASSERT_FALSE(finished);
  handle.cancel();
  // Needed a second time: the cancel handler only posts its work to the executor, so nothing has
  // ended yet when cancel() returns.
  executor_.runUntilIdle();
  ASSERT_TRUE(finished);
  const auto* failure = exceptionAs<LoginFailure>(error);
  ASSERT_NE(failure, nullptr) << "not a LoginFailure";
  EXPECT_EQ(failure->stage(), Stage::callback);
  EXPECT_EQ(oauthKind(failure->underlying()), Kind::cancelled);
  EXPECT_GE(listener_->cancels, 1);
}

// Only constructs and destroys the object; login() is not called, so the transport and the browser
// here are mere fillers.
TEST(NativeOAuthLogin, RefusesAnOriginTheSessionClientRefuses) {
  ManualExecutor executor;
  auto make = [&](const char* origin) {
    NativeOAuthLogin login(
        origin,
        [](HTTPRequest) -> Task<NativeOAuthLogin::TransportReply> {
          co_return NativeOAuthLogin::TransportReply{};
        },
        std::make_unique<FakeOAuthLoopback>(std::make_shared<FakeOAuthLoopback::State>()),
        [](const std::string&) { return true; }, executor);
  };
  EXPECT_THROW(make("http://api.example.jp"), SessionFailure);
  // A path is refused even with https, since the login appends its own paths to the origin.
  EXPECT_THROW(make("https://api.example.jp/v1"), SessionFailure);
  EXPECT_NO_THROW(make("https://api.example.jp"));
}

}  // namespace
}  // namespace norvale
