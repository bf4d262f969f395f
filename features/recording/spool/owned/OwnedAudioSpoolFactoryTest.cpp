/*
 * Runs one sweep from the factory down to the spool files, with a real HTTP client talking to a
 * service double on another thread. Two sessions are stored alike and differ only in the retention
 * the service reports, so that reply decides which one is purged. Replies are handled on the
 * test's own loop, which has to be iterated after the tick for anything to happen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/recording/spool/MemoryAudioSpoolKeyStore.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/SpoolServiceDate.h"
#include "features/recording/spool/SpoolTestingForTesting.h"
#include "features/recording/spool/owned/OwnedAudioSpoolFactory.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kSweepUser = "5b0e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";

// The sweeper of the application's spool against the service double through a
// real client: an ended session past its retention is purged, one still kept
// by the service is not.
TEST(OwnedAudioSpoolFactory, SweepsTheClientsOwnSpoolsThroughTheService) {
  servicedouble::ServiceDoubleThread service;
  auto accounts = servicedouble::installSessionRoutes(service.service());
  accounts->addAccessToken("access-of-user", kSweepUser);
  GLibTestLoop loop;
  GLibExecutor executor{loop.context()};
  auto client = std::make_shared<APIClient>(
      APIClient::Parameters{.url = service.baseURL(),
                            .userID = kSweepUser,
                            .access = "access-of-user",
                            .refresh = "refresh-of-user",
                            .storage = "memory"},
      APIClient::Services{std::make_unique<SoupHTTPTransport>(executor), nullptr, nullptr},
      executor);

  files::TemporaryDirectoryForTesting scratch;
  // SpoolFileRules::admitRoot refuses a root containing symbolic links, so the scratch path is
  // resolved first. The folder itself is not created yet.
  const auto root = std::filesystem::canonical(scratch.path()) / "NorvaleJP-AudioSpool";
  auto keys = std::make_shared<MemoryAudioSpoolKeyStore>();
  // The sweeper's clock stands still at 100, so a slow run cannot use up a lease. The factory's
  // callback refers to this variable, which therefore has to outlive the sweeper.
  double now = 100;
  // Each key store the factory makes wraps the same memory store, so a key the sweeper removes is
  // also missing from `keys` at the end.
  OwnedAudioSpoolFactory factory(
      executor, root, [keys] { return std::make_unique<SharedMemoryKeyStoreForTesting>(keys); },
      [&now] { return now; });

  // Before the folder exists no sweeper can be made.
  EXPECT_EQ(factory.owned(
                client, [] { return true; }, [] { return std::set<std::string>{}; }),
            nullptr);

  // This is the same key the factory builds its scope from, so the spools stored below belong to
  // the sweeper's client.
  const RetainedSpoolScope scope(client->deviceScopeKey());
  const auto expired = *crypto::UUID::parse("11111111-0000-4000-8000-000000000001");
  const auto kept = *crypto::UUID::parse("11111111-0000-4000-8000-000000000002");
  for (const auto& session : {expired, kept}) {
    // The local deadline is 1 + 3599.999 = 3600.999, well after both the 2.0 used here and the
    // sweeper's 100. Neither session has therefore expired by its stored lease.
    RetainedAudioSpool spool(RetainedAudioSpool::Options{
        .root = root,
        .sessionID = session,
        .keyStore = keys,
        .scope = scope,
        .authorization = SpoolRetentionAuthorization(session, 0, 3600, 1, false, 1, 1),
        .monotonicNow = [] { return 2.0; }});
    const std::vector<std::uint8_t> pcm(480, 3);
    spool.store(pcm, RetainedChunkMetadata::make(session, 0, AudioSource::microphone, session, 0, 0,
                                                 pcm, 1));
  }
  const auto reply = [](const crypto::UUID& session, const char* retention) {
    return servicedouble::ScriptedReply::respond(
        servicedouble::Reply::json(200, json{{"id", session.lowercaseString()},
                                             {"state", "ENDED"},
                                             {"server_now", "2026-03-01T00:00:00Z"},
                                             {"retention_until", retention},
                                             {"capture_generation", 1},
                                             {"lease_version", 2}}));
  };
  // Retention ended 28 days before the reply's server_now, so the lease is negative and no time
  // remains.
  service.service().script("GET", "/v1/capture-sessions/" + expired.lowercaseString(),
                           reply(expired, "2026-02-01T00:00:00Z"));
  // One second of retention remains: the deadline rule cuts it to 0.999 s after the request, still
  // ahead of a clock that does not move.
  service.service().script("GET", "/v1/capture-sessions/" + kept.lowercaseString(),
                           reply(kept, "2026-03-01T00:00:01Z"));

  auto sweeper = factory.owned(
      client, [] { return true; }, [] { return std::set<std::string>{}; });
  ASSERT_NE(sweeper, nullptr);
  sweeper->tick();
  EXPECT_TRUE(loop.iterateUntil(
      [&] { return !std::filesystem::exists(root / expired.lowercaseString()); }, 10s));
  // The kept session's folder exists from the start, so checking it at once would prove nothing.
  // Waiting for two requests and then draining the loop gives its reply time to be acted on.
  loop.iterateUntil([&] { return service.service().requests().size() >= 2; }, 10s);
  loop.drain(50);
  EXPECT_TRUE(std::filesystem::exists(root / kept.lowercaseString() / "0.sealed"));
  EXPECT_FALSE(keys->read(expired).has_value());
  EXPECT_TRUE(keys->read(kept).has_value());

  // The sweeper closes before the client it asks through, and the last drain lets pending work
  // finish while the loop and executor still exist.
  sweeper->close();
  client->close();
  client.reset();
  loop.drain(100);
}

}  // namespace
}  // namespace norvale
