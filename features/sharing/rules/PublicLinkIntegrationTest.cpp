#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/crypto/UUID.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/sharing/rules/PublicLinkInvalid.h"
#include "features/sharing/rules/PublicLinkWire.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/AllRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SharingRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";

// Public link reads and changes over the real client (libsoup) against the
// service double on its own thread.
class PublicLinkIntegrationTest : public ::testing::Test {
 protected:
  PublicLinkIntegrationTest() {
    stores_ = servicedouble::installAllRoutes(double_.service());
    stores_.accounts->addAccessToken("access", kUser);
    meeting_ = stores_.meetings->addMeeting(kWorkspace, kUser, "定例");
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = "access",
                              .refresh = "refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, keychain_},
        executor_);
    // A service that is not the production one links on its own origin only.
    origins_ = {double_.baseURL()};
  }
  ~PublicLinkIntegrationTest() override {
    client_->close();
    loop_.drain(100);
  }

  json send(const std::string& method, std::optional<json> body, std::optional<std::string> key) {
    return loop_.run(
        executor_,
        client_->call(PublicLinkWire::path(meeting_), method, std::move(body), std::move(key), {}),
        10s);
  }
  PublicLinkState read() {
    return PublicLinkWire::parse(send("GET", std::nullopt, std::nullopt), false, origins_);
  }
  PublicLinkIntent intentFor(const PublicLinkState& state, PublicLinkAudience audience) {
    return PublicLinkIntent{state.id, audience, state.version,
                            crypto::UUID::random().lowercaseString()};
  }

  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores_;
  std::shared_ptr<FakeGenericPasswordStore> keychain_ =
      std::make_shared<FakeGenericPasswordStore>();
  std::unique_ptr<APIClient> client_;
  std::string meeting_;
  std::vector<std::string> origins_;
};

TEST_F(PublicLinkIntegrationTest, ALostChangeReplyIsConfirmedByTheIdenticalResend) {
  const PublicLinkState never = read();
  EXPECT_EQ(never.version, 0);
  EXPECT_FALSE(never.id);

  const PublicLinkIntent intent = intentFor(never, PublicLinkAudience::workspace);
  double_.service().script("PUT", PublicLinkWire::path(meeting_),
                           servicedouble::ScriptedReply::dropAfterHandling());
  try {
    send("PUT", intent.body(), intent.key);
  } catch (const std::exception&) {
    // The outcome is unknown: the change may have been applied. (Over a
    // kept-alive connection the transport may instead have sent it again
    // itself, with its body and key, and got the stored reply.)
  }
  EXPECT_EQ(stores_.sharing->changeCount(), 1);

  // The same change, same key and bytes: the stored reply confirms it, and
  // nothing is applied twice.
  const PublicLinkState confirmed =
      PublicLinkWire::acceptChange(send("PUT", intent.body(), intent.key), intent, origins_);
  EXPECT_EQ(stores_.sharing->changeCount(), 1);
  EXPECT_EQ(confirmed.version, 1);
  EXPECT_EQ(confirmed.audience, PublicLinkAudience::workspace);
  ASSERT_TRUE(confirmed.url);
  EXPECT_TRUE(confirmed.url->starts_with(double_.baseURL() + "/share#token="));
  EXPECT_EQ(confirmed.url->size(), double_.baseURL().size() + 13 + 43);

  // Back to invited people only: the link text goes; the id stays.
  const PublicLinkIntent off = intentFor(confirmed, PublicLinkAudience::privateOnly);
  const PublicLinkState closed =
      PublicLinkWire::acceptChange(send("PUT", off.body(), off.key), off, origins_);
  EXPECT_FALSE(closed.url);
  EXPECT_EQ(closed.version, 2);
  EXPECT_TRUE(closed.id && confirmed.id && *closed.id == *confirmed.id);
  EXPECT_EQ(read().version, 2);

  // A change on a stale version is refused by the service.
  const PublicLinkIntent stale = intentFor(confirmed, PublicLinkAudience::publicLink);
  try {
    send("PUT", stale.body(), stale.key);
    ADD_FAILURE() << "a stale change must be refused";
  } catch (const HTTPFailure& failure) {
    EXPECT_EQ(failure.status(), 409);
  }
}

TEST_F(PublicLinkIntegrationTest, RefusesMalformedChangesAndNonManagers) {
  const json bodies[] = {
      json{{"audience", "WORKSPACE"}, {"expected_version", 0}, {"extra", 1}},
      json{{"audience", "workspace"}, {"expected_version", 0}},
      json{{"audience", "WORKSPACE"}, {"expected_version", "0"}},
      json{{"audience", "WORKSPACE"}},
  };
  for (const json& body : bodies) {
    try {
      send("PUT", body, crypto::UUID::random().lowercaseString());
      ADD_FAILURE() << body.dump();
    } catch (const HTTPFailure& failure) {
      EXPECT_EQ(failure.status(), 400) << body.dump();
    }
  }
  stores_.meetings->setAccess(meeting_, kUser, json{{"edit_note", true}}, false);
  try {
    read();
    ADD_FAILURE() << "a non-manager reads no link";
  } catch (const HTTPFailure& failure) {
    EXPECT_EQ(failure.status(), 403);
  }
  EXPECT_EQ(stores_.sharing->changeCount(), 0);
}

}  // namespace
}  // namespace norvale
