/*
 * Follows one meeting's version number through a conflict, with requests that really travel from
 * the client to the service double. The meeting is created at version 1, a competing save takes it
 * to 2, a save still expecting 1 is refused with 409, and a reloaded draft saves as 3. The fixture
 * builds the service, its account and the client for each test, and the requests the double
 * recorded are read at the end to check the key.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/crypto/UUID.h"
#include "features/meetings/rules/MeetingMetadataDraft.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/AllRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";

// Metadata saves over the real client (libsoup) against the service double
// on its own thread.
class MeetingMetadataIntegrationTest : public ::testing::Test {
 protected:
  MeetingMetadataIntegrationTest() {
    // The routes, the token and the user's access to the workspace are in place before the client
    // is made. The token and user ID given to the client must be the ones registered here.
    stores_ = servicedouble::installAllRoutes(double_.service());
    stores_.accounts->addAccessToken("access", kUser);
    stores_.meetings->allowWorkspace(kUser, kWorkspace);
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = "access",
                              .refresh = "refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, keychain_},
        executor_);
  }
  ~MeetingMetadataIntegrationTest() override {
    // The client is closed while the loop and executor still exist, and the loop is then drained.
    // Members are destroyed only after this body has run, client_ first and loop_ last.
    client_->close();
    loop_.drain(100);
  }

  json send(const std::string& path, const std::string& method, std::optional<json> body,
            std::optional<std::string> key) {
    // Runs the loop until the call ends, for up to 10 s. A refused request comes out as a thrown
    // HTTPFailure, which the conflict step below relies on.
    return loop_.run(executor_, client_->call(path, method, std::move(body), std::move(key), {}),
                     10s);
  }
  static std::string upperKey() { return crypto::UUID::random().uppercaseString(); }

  // The order of these members matters: executor_ takes its context from loop_, so loop_ must be
  // constructed first, and reverse destruction keeps both alive until client_ is gone.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores_;
  std::shared_ptr<FakeGenericPasswordStore> keychain_ =
      std::make_shared<FakeGenericPasswordStore>();
  std::unique_ptr<APIClient> client_;
};

TEST_F(MeetingMetadataIntegrationTest, SavesAttendeesAndReloadsAfterAConflict) {
  const json created =
      send("/v1/meetings", "POST", json{{"workspace_id", kWorkspace}, {"title", ""}},
           crypto::UUID::random().lowercaseString());
  const std::string path = "/v1/meetings/" + created.at("id").get<std::string>();
  const MeetingMetadataDraft opened(send(path, "GET", std::nullopt, std::nullopt));
  ASSERT_EQ(opened.expectedVersion(), 1);

  // Someone else saves first: the sheet's draft is now a version behind.
  MeetingMetadataDraft elsewhere = opened;
  // The copy also expects version 1, which is still current, so this save is accepted. opened is
  // const and stays at 1.
  elsewhere.setSelfAttended(true);
  const MeetingMetadataDraft current(send(path, "PATCH", elsewhere.body(), upperKey()));
  EXPECT_EQ(current.expectedVersion(), 2);
  EXPECT_TRUE(current.selfAttended());

  try {
    // This body carries expected_version 1 while the service is at 2.
    send(path, "PATCH", opened.attendeesBody({" 佐藤 "}), upperKey());
    ADD_FAILURE() << "a save on a stale version must conflict";
  } catch (const HTTPFailure& failure) {
    EXPECT_EQ(failure.status(), 409);
    EXPECT_EQ(failure.safeCode(), "MEETING_VERSION_CONFLICT");
  }
  // Reload, then the same labels save on the new version; the attendees-only
  // body leaves self_attended as the other save set it.
  const MeetingMetadataDraft reloaded(send(path, "GET", std::nullopt, std::nullopt));
  // Each upperKey() call makes a new key, so this one is held for the search at the end. The
  // earlier PATCH requests carried other keys and cannot match it.
  const std::string key = upperKey();
  const json body = reloaded.attendeesBody({" 佐藤 "});
  // Five keys are the six of body() less "self_attended".
  EXPECT_EQ(body.size(), 5u);
  const MeetingMetadataDraft saved(send(path, "PATCH", body, key));
  // The version goes from 2 to 3, so the refused save did not use up a number.
  EXPECT_EQ(saved.expectedVersion(), 3);
  EXPECT_EQ(saved.participantLabels(), std::vector<std::string>{"佐藤"});
  EXPECT_TRUE(saved.selfAttended());
  // The upper-case key went out as it was made.
  bool keySeen = false;
  for (const auto& request : double_.service().requests()) {
    if (request.method == "PATCH" && request.path == path &&
        request.header("Idempotency-Key") == key)
      keySeen = true;
  }
  EXPECT_TRUE(keySeen);
}

}  // namespace
}  // namespace norvale
