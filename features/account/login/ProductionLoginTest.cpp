#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "base/check/ExceptionAs.h"
#include "features/account/login/LoginFailure.h"
#include "features/account/login/OAuthFailure.h"
#include "features/account/login/ProductionLogin.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/browser/BrowserOpener.h"
#include "platform/loopback/FakeOAuthLoopback.h"
#include "platform/net/FakeHTTPTransport.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Stage = LoginFailure::Stage;

const std::string kProductionCode = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

class FakeBrowser final : public BrowserOpener {
 public:
  bool open(const std::string& url) override {
    opened.push_back(url);
    if (accepts && onOpen) onOpen();
    return accepts;
  }
  std::vector<std::string> opened;
  bool accepts = true;
  std::function<void()> onOpen;
};

FakeHTTPTransport::Reply reply(int status, std::string body,
                               std::optional<std::int64_t> expectedLength = std::nullopt,
                               std::size_t pieceSize = 0) {
  FakeHTTPTransport::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.expectedLength = expectedLength;
  reply.pieceSize = pieceSize;
  return reply;
}

std::string productionDateTime(Nanoseconds sinceEpoch) {
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

class ProductionLoginTest : public ::testing::Test {
 protected:
  ProductionLoginTest() {
    auto transport = std::make_unique<FakeHTTPTransport>();
    transport_ = transport.get();
    production_ = std::make_unique<ProductionLogin>(
        "https://API.example.jp:443", std::move(transport),
        [this] {
          listener_ = std::make_shared<FakeOAuthLoopback::State>();
          return std::make_unique<FakeOAuthLoopback>(listener_);
        },
        browser_, executor_);
    browser_.onOpen = [this] { executor_.post([this] { listener_->deliver(kProductionCode); }); };
  }

  std::string startBody() const {
    return nlohmann::json{{"flow_id", "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b"},
                          {"authorization_url", "https://accounts.google.com/o/oauth2/v2/auth?c=1"},
                          {"expires_at", productionDateTime(executor_.now(ClockKind::wall) + 300s)}}
        .dump();
  }
  static std::string tokenBody() {
    return nlohmann::json{{"access_token", "access"},
                          {"refresh_token", "refresh"},
                          {"expires_in", 900},
                          {"user_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                          {"pilot_status", "NONE"}}
        .dump();
  }

  LoginFailure failure() {
    try {
      runTaskForTesting(executor_, production_->start(OAuthProvider::google));
    } catch (const LoginFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "the login succeeded";
    return LoginFailure(Stage::listener, std::make_exception_ptr(std::logic_error("none")));
  }

  ManualExecutor executor_;
  // The listener of the latest start; every start makes a new one.
  std::shared_ptr<FakeOAuthLoopback::State> listener_;
  FakeBrowser browser_;
  FakeHTTPTransport* transport_;
  std::unique_ptr<ProductionLogin> production_;
};

std::optional<HTTPFailure> httpFailure(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) return *failure;
  return std::nullopt;
}

TEST_F(ProductionLoginTest, LogsInWithAReplyOfExactlyTheLimitAndForgetsTheLogin) {
  std::string start = startBody();
  start.append(ProductionLogin::maximumSuccessBytes - start.size(), ' ');
  transport_->enqueue(reply(200, start, -1, 1000));
  transport_->enqueue(reply(200, tokenBody()));
  EXPECT_EQ(production_->origin(), "https://api.example.jp");

  const OAuthTokens tokens =
      runTaskForTesting(executor_, production_->start(OAuthProvider::google));
  EXPECT_EQ(tokens.pilotStatus, "NONE");
  EXPECT_EQ(production_->login(), nullptr);
  ASSERT_EQ(transport_->requests().size(), 2u);
  for (const HTTPRequest& request : transport_->requests()) {
    EXPECT_TRUE(request.url.starts_with("https://api.example.jp/v1/auth/"));
    EXPECT_EQ(request.idleTimeout, ProductionLogin::requestTimeout);
    EXPECT_EQ(request.totalTimeout, ProductionLogin::resourceTimeout);
  }
  EXPECT_EQ(browser_.opened.size(), 1u);
}

TEST_F(ProductionLoginTest, RefusesSuccessBodiesOverTheLimit) {
  struct Case {
    const char* name;
    FakeHTTPTransport::Reply reply;
  };
  const std::string oversized(ProductionLogin::maximumSuccessBytes + 1, ' ');
  const std::vector<Case> cases = {
      {"announced", reply(200, oversized)},
      {"streamed without a length", reply(200, oversized, -1, 4096)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_->enqueue(c.reply);
    const LoginFailure login = failure();
    EXPECT_EQ(login.stage(), Stage::start);
    const auto http = httpFailure(login.underlying());
    ASSERT_TRUE(http.has_value());
    EXPECT_EQ(http->status(), 0);
    EXPECT_EQ(production_->login(), nullptr);
  }
  EXPECT_EQ(transport_->stoppedBodies(), 2u);
}

TEST_F(ProductionLoginTest, PassesRefusalsOnAsTheServiceSentThem) {
  {
    SCOPED_TRACE("redirect");
    FakeHTTPTransport::Reply redirect = reply(302, "");
    redirect.headers.add("Location", "https://elsewhere.example/");
    transport_->enqueue(redirect);
    const LoginFailure login = failure();
    EXPECT_EQ(login.stage(), Stage::start);
    EXPECT_EQ(httpFailure(login.underlying())->status(), 302);
  }
  {
    SCOPED_TRACE("refused exchange");
    transport_->enqueue(reply(200, startBody()));
    transport_->enqueue(reply(
        400, R"({"code":"INVALID_EXCHANGE","request_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"));
    const LoginFailure login = failure();
    EXPECT_EQ(login.stage(), Stage::exchange);
    const auto http = httpFailure(login.underlying());
    ASSERT_TRUE(http.has_value());
    EXPECT_EQ(http->status(), 400);
    EXPECT_EQ(http->safeCode(), "INVALID_EXCHANGE");
    EXPECT_EQ(http->requestID(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  }
}

TEST_F(ProductionLoginTest, FailsAtTheBrowserStepWhenNoBrowserOpens) {
  browser_.accepts = false;
  transport_->enqueue(reply(200, startBody()));
  const LoginFailure login = failure();
  EXPECT_EQ(login.stage(), Stage::browser);
  const std::exception_ptr underlying = login.underlying();
  const auto* cause = exceptionAs<OAuthFailure>(underlying);
  ASSERT_NE(cause, nullptr) << "unexpected cause";
  EXPECT_EQ(cause->kind(), OAuthFailure::Kind::browserUnavailable);
  EXPECT_GE(listener_->cancels, 1);
  EXPECT_EQ(production_->login(), nullptr);
}

struct Attempt {
  bool done = false;
  std::optional<OAuthTokens> tokens;
  std::exception_ptr error;
};

Task<void> attempt(Task<OAuthTokens> login, Attempt& attempt) {
  try {
    attempt.tokens = co_await std::move(login);
  } catch (...) {
    attempt.error = std::current_exception();
  }
  attempt.done = true;
}

// The owner drops the object while an attempt waits (for the service, for
// the browser): the attempt ends as cancelled, later, and nothing of the
// dropped object runs again.
TEST_F(ProductionLoginTest, DroppingTheObjectMidLoginEndsTheAttemptAsCancelled) {
  struct Case {
    const char* name;
    std::function<void()> script;
  };
  const std::vector<Case> cases = {
      {"start request in flight", [this] { transport_->enqueueHang(); }},
      {"waiting for the browser's callback",
       [this] {
         transport_->enqueue(reply(200, startBody()));
         browser_.onOpen = nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_unique<FakeHTTPTransport>();
    transport_ = transport.get();
    production_ = std::make_unique<ProductionLogin>(
        "https://api.example.jp", std::move(transport),
        [this] {
          listener_ = std::make_shared<FakeOAuthLoopback::State>();
          return std::make_unique<FakeOAuthLoopback>(listener_);
        },
        browser_, executor_);
    c.script();
    Attempt running;
    TaskScope scope(executor_);
    scope.spawn(attempt(production_->start(OAuthProvider::google), running));
    executor_.runUntilIdle();
    ASSERT_NE(production_->login(), nullptr);
    ASSERT_FALSE(running.done);

    production_.reset();
    ASSERT_TRUE(executor_.runUntil([&] { return running.done; }, 1s));
    EXPECT_THROW(std::rethrow_exception(running.error), CancellationError);
    executor_.advance(60s);
  }
}

// A second start replaces the login in progress, which ends cancelled; the
// new one runs on with a listener of its own.
TEST_F(ProductionLoginTest, StartingAgainReplacesTheLoginInProgress) {
  transport_->enqueue(reply(200, startBody()));
  browser_.onOpen = nullptr;
  Attempt first, second;
  TaskScope scope(executor_);
  scope.spawn(attempt(production_->start(OAuthProvider::google), first));
  executor_.runUntilIdle();
  NativeOAuthLogin* const earlier = production_->login();
  ASSERT_NE(earlier, nullptr);
  const auto earlierListener = listener_;

  transport_->enqueue(reply(200, startBody()));
  transport_->enqueue(reply(200, tokenBody()));
  browser_.onOpen = [this] { executor_.post([this] { listener_->deliver(kProductionCode); }); };
  scope.spawn(attempt(production_->start(OAuthProvider::google), second));
  executor_.runUntil([&] { return first.done; }, 1s);
  ASSERT_TRUE(first.done);
  EXPECT_GE(earlierListener->cancels, 1);
  const auto* earlierFailure = exceptionAs<LoginFailure>(first.error);
  ASSERT_NE(earlierFailure, nullptr) << "the earlier login did not fail as a login";
  EXPECT_EQ(earlierFailure->stage(), Stage::callback);
  const std::exception_ptr earlierCause = earlierFailure->underlying();
  const auto* cause = exceptionAs<OAuthFailure>(earlierCause);
  ASSERT_NE(cause, nullptr) << "the earlier login did not end cancelled";
  EXPECT_EQ(cause->kind(), OAuthFailure::Kind::cancelled);

  ASSERT_TRUE(executor_.runUntil([&] { return second.done; }, 10s));
  ASSERT_TRUE(second.tokens.has_value());
  EXPECT_NE(listener_, earlierListener);
  EXPECT_EQ(production_->login(), nullptr);
  EXPECT_EQ(browser_.opened.size(), 2u);
}

}  // namespace
}  // namespace norvale
