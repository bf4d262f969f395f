/*
 * Checks APIClient alone, over a fake transport, a fake secret store and a manually driven
 * executor: which parameters it refuses, which session it starts and where the refresh token
 * lands, what it tells its owner, and what close() leaves behind. Tests build a client with
 * make(), queue replies or errors on `fake_`, and drive one call at a time with
 * runTaskForTesting(). The store belongs to the fixture, not to the client, so it can still be
 * inspected after a refused construction or a close.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/KeychainFailure.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/FakeHTTPTransport.h"
#include "platform/net/TransportError.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using Reply = FakeHTTPTransport::Reply;
using Kind = SessionFailure::Kind;

constexpr const char* kOrigin = "https://api.example.test";
constexpr const char* kUser = "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f";

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// Clients are locals of the tests, so they are gone before the executor and the store held here,
// as APIClient requires.
class APIClientTest : public ::testing::Test {
 protected:
  // A valid starting point from which each test changes only what it is about. With `production`
  // false and no login tokens, it starts the fixture session and stores "fixture-refresh".
  APIClient::Parameters fixture() const {
    return {.url = kOrigin,
            .userID = kUser,
            .access = "fixture-access",
            .refresh = "fixture-refresh",
            .expiresIn = 900,
            .storage = "keychain"};
  }

  // The client over a fresh fake transport, kept reachable through `fake_`.
  std::unique_ptr<APIClient> make(APIClient::Parameters parameters) {
    auto transport = std::make_unique<FakeHTTPTransport>();
    // Taken before the move, since the client owns the transport afterwards. The pointer is good
    // only until that client is closed or destroyed, and the next make() replaces it.
    fake_ = transport.get();
    return std::make_unique<APIClient>(std::move(parameters),
                                       APIClient::Services{std::move(transport), nullptr, store_},
                                       executor_);
  }

  // Gives the kind of refusal, or nullopt when a client was made. That client is destroyed at
  // once, so `fake_` must not be used after this. Only SessionFailure is turned into a result;
  // other errors reach the test.
  std::optional<Kind> refusal(APIClient::Parameters parameters) {
    try {
      make(std::move(parameters));
    } catch (const SessionFailure& failure) {
      return failure.kind();
    }
    return std::nullopt;
  }

  // The account is the normalised origin, "|" and the lower-case user, the same text as
  // deviceScopeKey(); only the service name separates production items from fixture items.
  std::string stored(const char* service) const {
    return text(store_->storedValue({service, std::string(kOrigin) + "|" + kUser}));
  }

  ManualExecutor executor_;
  std::shared_ptr<FakeGenericPasswordStore> store_ = std::make_shared<FakeGenericPasswordStore>();
  // Borrowed from the latest client; null until make() is called.
  FakeHTTPTransport* fake_ = nullptr;
};

TEST_F(APIClientTest, RefusesAStorageKindOtherThanExactlyKeychainOrMemory) {
  for (const char* storage : {"keychain", "memory"}) {
    APIClient::Parameters parameters = fixture();
    parameters.storage = storage;
    EXPECT_EQ(refusal(parameters), std::nullopt) << storage;
  }
  // The match is exact: a different case, an empty string and a trailing space are all refused,
  // not normalised.
  for (const char* storage : {"Keychain", "MEMORY", "", "file", "memory "}) {
    APIClient::Parameters parameters = fixture();
    parameters.storage = storage;
    EXPECT_EQ(refusal(parameters), Kind::invalidConfiguration) << storage;
  }
}

TEST_F(APIClientTest, RefusesAnOriginOrUserTheSessionCannotUse) {
  // Each pair has one thing wrong: the scheme, a path, user information in the URL, or a user id
  // that is no UUID or lacks its hyphens.
  const std::pair<const char*, const char*> refused[] = {
      {"http://api.example.test", kUser},  // plain http only for the loopback address
      {"https://api.example.test/v1", kUser},
      {"https://user@api.example.test", kUser},
      {kOrigin, "not-a-uuid"},
      {kOrigin, "6f1c2a4e8b3d4c5e9f701a2b3c4d5e6f"},
  };
  for (const auto& [url, user] : refused) {
    APIClient::Parameters parameters = fixture();
    parameters.url = url;
    parameters.userID = user;
    EXPECT_EQ(refusal(parameters), Kind::invalidConfiguration) << url << " " << user;
  }
  // The refusal comes before the refresh token is saved, so a bad configuration leaves nothing in
  // the store.
  EXPECT_EQ(store_->itemCount(), 0u);
}

TEST_F(APIClientTest, ScopesDeviceDataByNormalisedOriginAndLowerCaseUser) {
  APIClient::Parameters parameters = fixture();
  parameters.url = "HTTPS://API.Example.TEST/";
  parameters.userID = "6F1C2A4E-8B3D-4C5E-9F70-1A2B3C4D5E6F";
  const auto client = make(parameters);
  EXPECT_EQ(client->normalizedOrigin(), kOrigin);
  EXPECT_EQ(client->deviceScopeKey(), std::string(kOrigin) + "|" + kUser);
  EXPECT_EQ(client->native().userID(), kUser);
}

// Two independent choices: `production` picks the vault service, and the presence of login tokens
// decides what the session starts from. A login in a fixture client therefore stores
// "login-refresh" under the fixture service, while production without tokens stores nothing and
// stays signed out.
TEST_F(APIClientTest, StartsTheSessionItsParametersName) {
  // Carries the same user as the parameters; tokens of another user are refused, as
  // PassesTheStartsErrorsThrough checks.
  const OAuthTokens login{"login-access", "login-refresh", kUser, "ACTIVE"};
  struct Case {
    const char* name;
    bool production;
    std::optional<OAuthTokens> tokens;
    SessionState state;
    std::string productionItem;
    std::string fixtureItem;
  };
  const Case cases[] = {
      {"fixture launch", false, std::nullopt, SessionState::active, "<none>", "fixture-refresh"},
      {"completed login", true, login, SessionState::active, "login-refresh", "<none>"},
      {"login in a fixture client", false, login, SessionState::active, "<none>", "login-refresh"},
      {"production restore", true, std::nullopt, SessionState::signedOut, "<none>", "<none>"},
  };
  for (const Case& c : cases) {
    // A new store for each case, so an item saved by the previous one cannot be mistaken for this
    // one's.
    store_ = std::make_shared<FakeGenericPasswordStore>();
    APIClient::Parameters parameters = fixture();
    parameters.production = c.production;
    parameters.loginTokens = c.tokens;
    const auto client = make(parameters);
    EXPECT_EQ(client->state(), c.state) << c.name;
    EXPECT_EQ(stored(APIClient::productionRefreshService), c.productionItem) << c.name;
    EXPECT_EQ(stored(APIClient::fixtureRefreshService), c.fixtureItem) << c.name;
    // Starting a session is purely local: no case sends a request from the constructor.
    EXPECT_TRUE(fake_->requests().empty()) << c.name;
  }
}

TEST_F(APIClientTest, KeepsAMemorySessionOutOfTheSecretStore) {
  APIClient::Parameters parameters = fixture();
  parameters.storage = "memory";
  const auto client = make(parameters);
  EXPECT_EQ(client->state(), SessionState::active);
  EXPECT_EQ(store_->itemCount(), 0u);
  // An item added and then deleted would also leave a count of zero; this shows that no add was
  // attempted.
  EXPECT_EQ(store_->callCount(FakeGenericPasswordStore::Operation::add), 0u);
}

TEST_F(APIClientTest, PassesTheStartsErrorsThrough) {
  APIClient::Parameters tooLong = fixture();
  // One second above the 900 that fixture() uses and the other tests see accepted.
  tooLong.expiresIn = 901;
  EXPECT_EQ(refusal(tooLong), Kind::invalidConfiguration);

  // Both user ids are well formed, so the parameters pass; it is the mismatch between them that
  // makes the tokens invalid.
  APIClient::Parameters otherUser = fixture();
  otherUser.production = true;
  otherUser.loginTokens =
      OAuthTokens{"login-access", "login-refresh", "0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5", "NONE"};
  EXPECT_EQ(refusal(otherUser), Kind::invalidTokens);

  // Both ways of writing an item are made to fail, so the save fails whichever of them is tried
  // first.
  store_->setForcedStatus(FakeGenericPasswordStore::Operation::update,
                          KeychainFailure::missingEntitlement);
  store_->setForcedStatus(FakeGenericPasswordStore::Operation::add,
                          KeychainFailure::missingEntitlement);
  // Does not go through refusal(), because the test needs the KeychainFailure itself with its
  // status unchanged.
  try {
    make(fixture());
    FAIL() << "a client was made over a failing store";
  } catch (const KeychainFailure& failure) {
    EXPECT_EQ(failure.status(), KeychainFailure::missingEntitlement);
  }
}

TEST_F(APIClientTest, ServiceCallsWaitOnIdleTimeAndAreCappedInTotal) {
  const auto client = make(fixture());
  fake_->enqueue(Reply{200, {}, "{}", {}, 0, {}});
  runTaskForTesting(executor_, client->call("/v1/meetings", "GET"));
  ASSERT_EQ(fake_->requests().size(), 1u);
  // The 60 s limit is on silence and the 30 s limit on the whole exchange, so a reply that keeps
  // trickling in is still cut off.
  EXPECT_EQ(fake_->requests()[0].idleTimeout, std::chrono::seconds(60));
  EXPECT_EQ(fake_->requests()[0].totalTimeout, std::chrono::seconds(30));
}

// A reply can count as a transport failure too: a 503 with no service code is reported like a
// refused connection, while a 404 carrying a code is the service's own answer and is only thrown.
TEST_F(APIClientTest, TellsTheOwnerOfTransportFailuresOnlyThenRethrows) {
  const auto client = make(fixture());
  std::vector<std::exception_ptr> told;
  client->onConnectionFailure = [&](std::exception_ptr error) { told.push_back(error); };

  struct Case {
    const char* name;
    std::optional<Reply> reply;  // absent: the connection is refused
    bool transport;
  };
  const Case cases[] = {
      {"connection refused", std::nullopt, true},
      {"service outage without a code", Reply{503, {}, "", {}, 0, {}}, true},
      {"refusal of the service", Reply{404, {}, R"({"code":"NOT_FOUND"})", {}, 0, {}}, false},
  };
  for (const Case& c : cases) {
    // The callback and its list serve all the cases, so each must start from an empty list for the
    // counts to hold.
    told.clear();
    if (c.reply)
      fake_->enqueue(*c.reply);
    else
      fake_->enqueueError(
          std::make_exception_ptr(TransportError(TransportErrorKind::cannotConnectToHost)));
    std::exception_ptr thrown;
    try {
      runTaskForTesting(executor_, client->call("/v1/meetings", "GET"));
    } catch (...) {
      thrown = std::current_exception();
    }
    ASSERT_TRUE(thrown) << c.name;
    ASSERT_EQ(told.size(), c.transport ? 1u : 0u) << c.name;
    if (c.transport) {
      // Equal exception pointers refer to the same exception object: the owner sees the very error
      // the caller gets, not a copy or a wrapper.
      EXPECT_EQ(told[0], thrown) << c.name;
    }
  }
}

// Success means that the call returned. The 404 shows the service is reachable, yet it is not
// counted, because the call threw.
TEST_F(APIClientTest, TellsTheOwnerOfEachAnsweredCallOnly) {
  const auto client = make(fixture());
  int answered = 0;
  client->onConnectionSuccess = [&] { ++answered; };
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // absent: the connection is refused
    int answered;
  };
  const Case cases[] = {
      {"answered", Reply{200, {}, "{}", {}, 0, {}}, 1},
      {"connection refused", std::nullopt, 0},
      {"service outage", Reply{503, {}, "", {}, 0, {}}, 0},
      {"refusal of the service", Reply{404, {}, R"({"code":"NOT_FOUND"})", {}, 0, {}}, 0},
  };
  for (const Case& c : cases) {
    answered = 0;
    if (c.reply)
      fake_->enqueue(*c.reply);
    else
      fake_->enqueueError(
          std::make_exception_ptr(TransportError(TransportErrorKind::cannotConnectToHost)));
    try {
      runTaskForTesting(executor_, client->call("/v1/meetings", "GET"));
    } catch (...) {
      // The call's own outcome is not what this case checks; `answered` is.
    }
    EXPECT_EQ(answered, c.answered) << c.name;
  }
  // close() must drop this callback too; otherwise the closed client would keep whatever the
  // owner's function captured.
  client->close();
  EXPECT_FALSE(client->onConnectionSuccess);
}

TEST_F(APIClientTest, SurvivesAnOwnerThatEndsTheClientWhenTold) {
  auto client = make(fixture());
  // Runs synchronously inside call() and destroys the client, so call() must not use the client
  // again once the callback returns.
  client->onConnectionFailure = [&](std::exception_ptr) { client.reset(); };
  fake_->enqueueError(std::make_exception_ptr(TransportError(TransportErrorKind::timedOut)));
  // The caller still gets the original timeout, not SessionFailure::ended, although the client was
  // gone before the rethrow.
  EXPECT_THROW(runTaskForTesting(executor_, client->call("/v1/meetings", "GET")), TransportError);
  EXPECT_EQ(client, nullptr);
}

TEST_F(APIClientTest, CloseDetachesTheOwnerAndEndsTheSessionButKeepsTheStoredToken) {
  const auto client = make(fixture());
  // close() drops the transport, and with it `fake_`.
  int states = 0;
  // Installed after the session has started, so the count covers only what happens from here on.
  client->native().setOnState([&](SessionState) { ++states; });
  client->onConnectionFailure = [](std::exception_ptr) { FAIL() << "told after close"; };

  client->close();
  // The state does become signedOut, but the handler is cleared before the session client closes,
  // so the owner hears nothing of it.
  EXPECT_EQ(states, 0);
  EXPECT_FALSE(client->onConnectionFailure);
  EXPECT_EQ(client->state(), SessionState::signedOut);
  // Closing is not signing out: the refresh token stays in the store for a later session.
  EXPECT_EQ(stored(APIClient::fixtureRefreshService), "fixture-refresh");
  try {
    runTaskForTesting(executor_, client->call("/v1/meetings", "GET"));
    FAIL() << "a closed client called the service";
  } catch (const SessionFailure& failure) {
    // A call begun after close() ends as ended, and the failing callback set above also shows that
    // it is not reported as a connection failure.
    EXPECT_EQ(failure.kind(), Kind::ended);
  }
  client->close();  // a second close changes nothing
  EXPECT_EQ(client->state(), SessionState::signedOut);
}

}  // namespace
}  // namespace norvale
