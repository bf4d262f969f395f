#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/account/rules/AccountProjection.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/NativeSessionClient.h"
#include "features/session/rules/RefreshVault.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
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

constexpr const char* kUser = "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f";

// The client on a private main context iterated by the test, through the
// libsoup transport, against the service double on its own thread.
class NativeSessionClientIntegrationTest : public ::testing::Test {
 protected:
  NativeSessionClientIntegrationTest() {
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    // A read that needs a live access token, answering with its user.
    auto accounts = accounts_;
    double_.service().route("GET", "/v1/users/me", [accounts](const Request& request) {
      const auto user = accounts->userOf(request);
      if (!user) return Reply::error(401, "UNAUTHENTICATED");
      return Reply::json(200, {{"user_id", *user}});
    });
    auto vault = std::make_unique<MemoryRefreshVault>();
    vault_ = vault.get();
    client_ = std::make_unique<NativeSessionClient>(double_.baseURL(), kUser, std::move(vault),
                                                    *transport_, executor_);
  }
  ~NativeSessionClientIntegrationTest() override {
    client_.reset();
    transport_.reset();
    // Let the callbacks of finished exchanges run while their executor lives.
    loop_.drain(100);
  }

  template <class T>
  T run(Task<T> task, std::chrono::milliseconds limit = 10s) {
    return loop_.run(executor_, std::move(task), limit);
  }

  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  std::unique_ptr<SoupHTTPTransport> transport_ = std::make_unique<SoupHTTPTransport>(executor_);
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  MemoryRefreshVault* vault_ = nullptr;
  std::unique_ptr<NativeSessionClient> client_;
};

TEST_F(NativeSessionClientIntegrationTest, MakesAnAuthorisedJSONCall) {
  accounts_->addAccessToken("fixture-access", kUser);
  client_->startFixture("fixture-access", "fixture-refresh", 900);
  EXPECT_EQ(run(client_->call("/v1/users/me", "GET")), (json{{"user_id", kUser}}));

  const auto requests = double_.service().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer fixture-access");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-store");
}

// The double's profile reply must be one the account projection takes: the
// same exact key set and limits the app checks.
TEST_F(NativeSessionClientIntegrationTest, ProfileReplyIsOneTheAccountProjectionTakes) {
  accounts_->addAccessToken("fixture-access", kUser);
  accounts_->setProfile(kUser, "検証 ユーザー", "tester@example.com");
  client_->startFixture("fixture-access", "fixture-refresh", 900);
  const json reply = run(client_->call("/v1/users/me/profile", "GET"));

  AccountProjection projection;
  const auto ticket = projection.begin(*crypto::UUID::parse(kUser));
  ASSERT_TRUE(projection.accept(reply, ticket)) << reply.dump();
  ASSERT_TRUE(projection.account().has_value());
  EXPECT_EQ((*projection.account())["displayName"], "検証 ユーザー");
}

TEST_F(NativeSessionClientIntegrationTest, RefreshesAndRepeatsAReadRefusedWith401) {
  accounts_->addRefreshToken("fixture-refresh", kUser, "ACTIVE");
  client_->startFixture("early-expired-access", "fixture-refresh", 900);
  EXPECT_EQ(run(client_->call("/v1/users/me", "GET")), (json{{"user_id", kUser}}));

  const auto requests = double_.service().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/v1/users/me");
  EXPECT_EQ(requests[1].path, "/v1/auth/refresh");
  EXPECT_FALSE(requests[1].header("Authorization"));
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(vault_->read(), "refresh-1");
  EXPECT_FALSE(accounts_->hasRefreshToken("fixture-refresh"));
  EXPECT_TRUE(client_->pilotActive());
  EXPECT_EQ(client_->state(), SessionState::active);
}

TEST_F(NativeSessionClientIntegrationTest, LogsOutAtTheService) {
  accounts_->addRefreshToken("fixture-refresh", kUser);
  vault_->write("fixture-refresh");
  EXPECT_TRUE(run(client_->restoreLogin()));
  EXPECT_EQ(run(client_->logout()), (LogoutResult{true, true}));
  EXPECT_FALSE(accounts_->hasRefreshToken("refresh-1"));
  EXPECT_EQ(client_->state(), SessionState::signedOut);
}

}  // namespace
}  // namespace norvale
