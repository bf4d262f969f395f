/*
 * Drives a spool sweeper step by step and checks which sessions it asks the service about and
 * which spools and keys it removes. Nothing runs on its own: tick() may start a sweep, the manual
 * executor carries it on, each service request sits in a queue until the test resolves or rejects
 * it, and time is a plain number the test moves. The first tests use a scripted spool store that
 * only records purges. The later ones build real folders in a temporary directory, with keys in a
 * shared in-memory store, and look at what is left on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/recording/spool/MemoryAudioSpoolKeyStore.h"
#include "features/recording/spool/NativeAudioSpoolSweeper.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedSpoolStore.h"
#include "features/recording/spool/SpoolServiceDate.h"
#include "features/recording/spool/SpoolTestingForTesting.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// The fixed part is 24 characters and %012d adds 12, so with the terminator the text just fills
// the 37 bytes; number 21 ends in "000000000021". The letters in "5eed" matter too: they make the
// upper-case and lower-case spellings of an id differ.
crypto::UUID sweptSession(int number) {
  char text[37];
  std::snprintf(text, sizeof text, "5eed0000-0000-4000-8000-%012d", number);
  return *crypto::UUID::parse(text);
}

// The service's answer for an ended session whose retention ran out.
json endedReply(const crypto::UUID& session) {
  // The service's clock stands half a second past the retention limit, so this reply authorizes a
  // purge as it is. Tests overwrite single fields to get the other answers.
  return json{{"id", session.lowercaseString()},
              {"state", "ENDED"},
              {"server_now", "2026-03-01T00:00:00.5Z"},
              {"retention_until", "2026-03-01T00:00:00Z"},
              {"capture_generation", 2},
              {"lease_version", 3}};
}

// The service as the sweeper sees it: requests wait until the test answers.
struct SweeperService {
  // One entry is added per request and none is taken away when it is answered, while `waiting`
  // loses its front. The oldest unanswered request therefore has its path at paths.size() -
  // waiting.size().
  std::vector<std::string> paths;
  std::deque<Completion<json>> waiting;
};

// The path is recorded before the coroutine suspends, so a test can check a request that has no
// answer yet.
Task<json> serviceGet(SweeperService* service, std::string path) {
  service->paths.push_back(std::move(path));
  auto reply = CompletionAwaiter<json>([service](Completion<json> completion, const TaskContext&) {
    service->waiting.push_back(completion);
    // Nothing here takes a completion out of the queue again, so a test can still deliver a reply
    // after it has closed the sweeper.
    return std::function<void()>{};
  });
  co_return co_await reply;
}

// Spools with manifests only: each page offers the same `candidates`
// sessions, every one still current; purges are recorded.
struct ScriptedSpools final : RetainedSpoolStore {
  // Holds references to the fixture's variables, because the sweeper takes ownership of this
  // object: the test can still change the number of candidates and read the counts. Those
  // variables must outlive the sweeper.
  ScriptedSpools(const int& candidates, int& pagesAsked, std::vector<std::string>& purged)
      : candidates(candidates), pagesAsked(pagesAsked), purged(purged) {}

  std::vector<RetainedSpoolCandidate> nextPage() override {
    ++pagesAsked;
    std::vector<RetainedSpoolCandidate> page;
    for (int i = 0; i < candidates; ++i) page.push_back({sweptSession(i), 0});
    return page;
  }
  // Being current is never the reason a candidate is skipped here, so a spool that stays does so
  // because of protection, a stop or a failed request.
  bool candidateIsCurrent(const crypto::UUID&) override { return true; }
  void purge(const SpoolRetentionAuthorization& authorization) override {
    purged.push_back(authorization.sessionID().lowercaseString());
  }
  // With this answer and the empty key list below, the sweeper has no cause to call either remove
  // method; a call marks the test as failed without stopping it.
  bool withoutManifestIsCurrent(const crypto::UUID&) override { return false; }
  void removeWithoutManifest(const crypto::UUID&) override {
    ADD_FAILURE() << "no spool lacks its manifest";
  }
  std::vector<crypto::UUID> keysWithoutFolder() override { return {}; }
  void removeKeyWithoutFolder(const crypto::UUID&) override {
    ADD_FAILURE() << "no key lacks its folder";
  }

  const int& candidates;
  int& pagesAsked;
  std::vector<std::string>& purged;
};

class NativeAudioSpoolSweeperTest : public testing::Test {
 protected:
  // Each lambda reads the fixture when it is called, not when the sweeper is built, so a test can
  // change the clock, the protected sessions or `current` in the middle of a sweep.
  NativeAudioSpoolSweeper::Inputs inputs() {
    NativeAudioSpoolSweeper::Inputs made;
    made.get = [this](std::string path) { return serviceGet(&service, std::move(path)); };
    made.current = [this] { return current; };
    made.protectedSessions = [this] { return protectedSessions; };
    made.spools = std::make_unique<ScriptedSpools>(candidates, pagesAsked, purged);
    made.now = [this] { return now; };
    return made;
  }

  // Answers every waiting request with its session's ended reply.
  void answerAll() {
    // Running the executor after an answer may queue the next request, so the loop ends only when
    // the sweep asks nothing more.
    while (!service.waiting.empty()) {
      // With three paths recorded and one request waiting this is index 2. The session is copied
      // out before the executor runs, since a new request can grow the vector and leave this
      // reference dangling.
      const std::string& path = service.paths[service.paths.size() - service.waiting.size()];
      // A request path ends in the session id, whose text form is 36 characters long.
      const auto session = *crypto::UUID::parse(path.substr(path.size() - 36));
      service.waiting.front().resolve(endedReply(session));
      service.waiting.pop_front();
      executor.runUntilIdle();
    }
  }

  ManualExecutor executor;
  SweeperService service;
  bool current = true;
  std::set<std::string> protectedSessions;
  int candidates = 3;
  int pagesAsked = 0;
  std::vector<std::string> purged;
  // In seconds. The starting value has no meaning of its own; tests only add to it or compare with
  // it.
  double now = 1000;
};

TEST_F(NativeAudioSpoolSweeperTest, OnlyAnEndedSessionPastItsRetentionAuthorizesAPurge) {
  const auto session = sweptSession(1);
  // The 7 stands for the moment the request was sent and must come back unchanged as
  // requestSent().
  const auto accepted =
      NativeAudioSpoolSweeper::expiredAuthorization(endedReply(session), session, 7);
  EXPECT_TRUE(accepted.finalized());
  EXPECT_EQ(accepted.requestSent(), 7);
  EXPECT_EQ(accepted.captureGeneration(), 2);
  EXPECT_EQ(accepted.leaseVersion(), 3);
  // Dates are seconds from 2001, about 7.9e8 for 2026, where neighbouring doubles lie about 1.2e-7
  // apart; the tolerance leaves room for that.
  EXPECT_NEAR(accepted.serverNow() - accepted.expiresAt(), 0.5, 1e-6);

  // Each case changes one field of a reply that would be accepted, so a wrong result points at
  // that field. "09:00:01+09:00" is 00:00:01Z, one second past the limit, and passes. The
  // over-long date names the same instant, so its form alone gets it refused. For whole numbers
  // 2^53 - 1 is the last value accepted.
  const struct {
    const char* name;
    const char* key;
    json value;  // null: the key is removed
    bool accepted;
  } cases[] = {
      {"abnormal end", "state", "ENDED_ABNORMAL", true},
      {"still active", "state", "ACTIVE", false},
      {"upper-case id", "id", session.uppercaseString(), false},
      {"no id", "id", nullptr, false},
      {"one millisecond early", "server_now", "2026-02-28T23:59:59.999Z", false},
      {"exactly at the limit", "server_now", "2026-03-01T00:00:00Z", true},
      {"an offset", "server_now", "2026-03-01T09:00:01+09:00", true},
      {"a date over 64 bytes", "server_now",
       "2026-03-01T00:00:01.000000000000000000000000000000000000000000000Z", false},
      {"not a date", "retention_until", "yesterday", false},
      {"generation true", "capture_generation", true, false},
      {"generation 0", "capture_generation", 0, false},
      {"generation 1.5", "capture_generation", 1.5, false},
      {"generation 2^53", "capture_generation", 9007199254740992ull, false},
      {"lease version 2^53 - 1", "lease_version", 9007199254740991ull, true},
      {"lease version as text", "lease_version", "3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh reply for each case, so no change carries over to the next.
    json reply = endedReply(session);
    // Erasing the key tests an absent field; assigning null would test a field that is present
    // with a null value.
    if (c.value.is_null()) {
      reply.erase(c.key);
    } else {
      reply[c.key] = c.value;
    }
    // Only an invalidState failure counts as a refusal. Another kind leaves the flag false and
    // fails a case that expects one, and any other exception type leaves the test body and fails
    // the test.
    bool refused = false;
    try {
      NativeAudioSpoolSweeper::expiredAuthorization(reply, session, 7);
    } catch (const AudioCaptureFailure& failure) {
      refused = failure.kind() == AudioCaptureFailure::Kind::invalidState;
    }
    EXPECT_EQ(refused, !c.accepted);
  }
}

TEST_F(NativeAudioSpoolSweeperTest, ServiceDatesToTheNanosecond) {
  // Fixes the zero of the scale at the start of 2001 in UTC. The next line is the same instant
  // written with a nine-hour offset.
  EXPECT_EQ(SpoolServiceDate::parse("2001-01-01T00:00:00Z"), 0.0);
  EXPECT_EQ(SpoolServiceDate::parse("2001-01-01T09:00:00+09:00"), 0.0);
  // The tolerance is a thousand times smaller than the nanosecond under test, so a parser that
  // dropped the last digit would fail.
  EXPECT_NEAR(*SpoolServiceDate::parse("2001-01-01T00:00:01.000000001Z"), 1.000000001, 1e-12);
  // In order: no zone, a day the month does not have, a space for the "T", hour 24, a decimal
  // point without digits, and text after the zone.
  for (const char* text :
       {"2001-01-01T00:00:00", "2001-02-30T00:00:00Z", "2001-01-01 00:00:00Z",
        "2001-01-01T24:00:00Z", "2001-01-01T00:00:00.Z", "2001-01-01T00:00:00Zjunk"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SpoolServiceDate::parse(text).has_value());
  }
}

TEST_F(NativeAudioSpoolSweeperTest, SweepsAtMostOncePerMinuteAndOneAtATime) {
  NativeAudioSpoolSweeper sweeper(executor, inputs());
  // tick() is followed by a run of the executor, after which one request waits although there are
  // three candidates: they are asked about one after the other.
  sweeper.tick();
  executor.runUntilIdle();
  ASSERT_EQ(service.waiting.size(), 1u);
  sweeper.tick();  // a sweep waits for its reply: nothing new starts
  // The clock now reads 1061, more than a minute after the start, so only the unfinished sweep can
  // hold back a second one.
  now += 61;
  sweeper.tick();
  executor.runUntilIdle();
  EXPECT_EQ(service.paths.size(), 1u);
  answerAll();
  EXPECT_EQ(purged.size(), 3u);
  EXPECT_EQ(service.paths[0], "/v1/capture-sessions/" + sweptSession(0).lowercaseString());
  EXPECT_FALSE(sweeper.isSweeping());

  // 59 s after the last start nothing happens; at 60 s the next sweep runs.
  now = 1000 + 59;
  sweeper.tick();
  executor.runUntilIdle();
  EXPECT_EQ(service.paths.size(), 3u);
  now = 1000 + 60;
  sweeper.tick();
  executor.runUntilIdle();
  // The fourth request is the first of the second sweep, which has asked for a page of its own.
  EXPECT_EQ(service.paths.size(), 4u);
  EXPECT_EQ(pagesAsked, 2);
}

TEST_F(NativeAudioSpoolSweeperTest, ProtectedSessionsAreNeverAskedAboutOrPurged) {
  protectedSessions = {sweptSession(0).lowercaseString()};
  NativeAudioSpoolSweeper sweeper(executor, inputs());
  // Session 0 is passed over without a request, so the first path already names session 1.
  sweeper.tick();
  executor.runUntilIdle();
  ASSERT_EQ(service.paths.size(), 1u);
  EXPECT_EQ(service.paths[0], "/v1/capture-sessions/" + sweptSession(1).lowercaseString());
  // A recording takes session 1 up while its request runs.
  protectedSessions.insert(sweptSession(1).lowercaseString());
  // The reply for session 1 says its retention is over, yet it is not purged: the protected set
  // has to be read again after a reply, not only before the request. Session 2 is then handled as
  // usual.
  answerAll();
  EXPECT_EQ(purged, std::vector<std::string>{sweptSession(2).lowercaseString()});
}

TEST_F(NativeAudioSpoolSweeperTest, ACloseOrALostSessionStopsTheSweepAtItsNextStep) {
  // Both ways of stopping go through the same steps and differ only at the end: a closed sweeper
  // never starts again, while one whose session is current again does.
  for (const bool byClose : {true, false}) {
    SCOPED_TRACE(byClose ? "closed" : "no longer current");
    // Paths and waiting requests are reset together, which keeps the index rule between them true
    // for the second pass.
    service = {};
    purged.clear();
    current = true;
    NativeAudioSpoolSweeper sweeper(executor, inputs());
    sweeper.tick();
    executor.runUntilIdle();
    ASSERT_EQ(service.waiting.size(), 1u);
    if (byClose) {
      sweeper.close();
    } else {
      current = false;
    }
    // A reply still arriving changes nothing.
    service.waiting.front().resolve(endedReply(sweptSession(0)));
    service.waiting.clear();
    executor.runUntilIdle();
    EXPECT_TRUE(purged.empty());
    // Two candidates are still left, so the count would rise if the sweep had gone on after the
    // reply.
    EXPECT_EQ(service.paths.size(), 1u);
    EXPECT_FALSE(sweeper.isSweeping());
    // A full minute is added, so the interval cannot be what keeps the closed sweeper idle.
    now += 60;
    current = true;
    sweeper.tick();
    executor.runUntilIdle();
    EXPECT_EQ(service.paths.size(), byClose ? 1u : 2u);
  }
}

TEST_F(NativeAudioSpoolSweeperTest, ABatchIsEightCandidatesOfAPageOfAtMostThirtyTwo) {
  // Of the 20 candidates one sweep handles 8 and keeps 12 for later, without asking for a second
  // page.
  candidates = 20;
  NativeAudioSpoolSweeper sweeper(executor, inputs());
  sweeper.tick();
  executor.runUntilIdle();
  answerAll();
  EXPECT_EQ(purged.size(), 8u);
  EXPECT_EQ(sweeper.backlogSize(), 12u);
  EXPECT_EQ(pagesAsked, 1);

  // Failures drop one candidate each and the sweep goes on.
  purged.clear();
  // No request is waiting at this point, so the paths can be cleared without upsetting the index
  // used by answerAll().
  service.paths.clear();
  now += 60;
  sweeper.tick();
  executor.runUntilIdle();
  // The second sweep takes eight of the twelve left over and the first of them fails: seven
  // purges, and 12 - 8 = 4 remain. The failed one does not return to the backlog.
  service.waiting.front().reject(std::make_exception_ptr(std::runtime_error("503")));
  service.waiting.pop_front();
  // The rejected request leaves both lists. answerAll() counts from the end of the paths, so it
  // still finds the right one.
  service.paths.erase(service.paths.begin());
  executor.runUntilIdle();
  answerAll();
  EXPECT_EQ(purged.size(), 7u);
  EXPECT_EQ(sweeper.backlogSize(), 4u);
}

TEST_F(NativeAudioSpoolSweeperTest, OwnedSweeperPurgesRealSpoolsAndSurvivesARecreatedRoot) {
  files::TemporaryDirectoryForTesting scratch;
  // The temporary directory may be reached through a link, and the spool refuses roots with links,
  // so the path is resolved first.
  const auto root = std::filesystem::canonical(scratch.path()) / "NorvaleJP-AudioSpool";
  const RetainedSpoolScope scope("https://api.example.jp|0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b");
  auto keys = std::make_shared<MemoryAudioSpoolKeyStore>();
  // The spool is a local of the lambda and is destroyed on return, so the session lock it took is
  // not held when the sweeper comes to the folder. Its clock stands at 0, equal to the
  // authorization's request time, which keeps the time window open while it writes.
  const auto makeSpool = [&](const crypto::UUID& session) {
    const double at = *SpoolServiceDate::parse("2026-02-28T00:00:00Z");
    RetainedAudioSpool spool(RetainedAudioSpool::Options{
        .root = root,
        .sessionID = session,
        .keyStore = keys,
        .scope = scope,
        .authorization = SpoolRetentionAuthorization(
            session, at, *SpoolServiceDate::parse("2026-03-01T00:00:00Z"), 0, true, 1, 1),
        .monotonicNow = [] { return 0.0; }});
    // 480 bytes are 240 samples of two bytes each; store() refuses a PCM whose length does not
    // match its sample count.
    const std::vector<std::uint8_t> pcm(480, 1);
    spool.store(
        pcm, RetainedChunkMetadata::make(session, 0, AudioSource::system, session, 0, 0, pcm, 1));
  };

  // A factory that gives no key store makes owned() throw instead of returning a sweeper.
  EXPECT_THROW(NativeAudioSpoolSweeper::owned(
                   executor, root, scope, [] { return nullptr; },
                   [this](std::string path) { return serviceGet(&service, std::move(path)); },
                   [] { return true; }, [] { return std::set<std::string>{}; }),
               AudioCaptureFailure);

  makeSpool(sweptSession(1));
  // A spool written before binding existed, and one of another user.
  makeSpool(sweptSession(3));
  {
    // Taking the scope hash out of the manifest leaves a spool bound to no user. Opening with
    // trunc rewrites the existing file, so its permissions stay as the spool set them.
    const auto path = root / sweptSession(3).lowercaseString() / "manifest.json";
    std::ifstream in(path);
    json manifest = json::parse(in);
    in.close();
    manifest.erase("scopeHash");
    std::ofstream(path, std::ios::trunc) << manifest.dump();
  }
  {
    // Differs from the sweeper's scope in the text after the bar. Its expiry is second 60 of the
    // scale that starts in 2001, long past, so a late expiry is not what spares it.
    RetainedAudioSpool other(RetainedAudioSpool::Options{
        .root = root,
        .sessionID = sweptSession(4),
        .keyStore = keys,
        .scope = RetainedSpoolScope("https://api.example.jp|99999999-7a1c-4b7e-9a55-1c2d3e4f5a6b"),
        .authorization = SpoolRetentionAuthorization(sweptSession(4), 0, 60, 0, false, 1, 1),
        .monotonicNow = [] { return 0.0; }});
  }
  // The factory wraps the same `keys` object the spools wrote to, so the removals the sweeper
  // makes can be seen here.
  auto sweeper = NativeAudioSpoolSweeper::owned(
      executor, root, scope, [&] { return std::make_unique<SharedMemoryKeyStoreForTesting>(keys); },
      [this](std::string path) { return serviceGet(&service, std::move(path)); },
      [] { return true; }, [] { return std::set<std::string>{}; }, [this] { return now; });
  sweeper->tick();
  executor.runUntilIdle();
  answerAll();
  EXPECT_FALSE(std::filesystem::exists(root / sweptSession(1).lowercaseString()));
  EXPECT_FALSE(std::filesystem::exists(root / sweptSession(3).lowercaseString()));
  EXPECT_TRUE(std::filesystem::exists(root / sweptSession(4).lowercaseString()));
  // The other user's session is never named to the service: the spool is passed over before any
  // request, not after a refusal.
  for (const auto& path : service.paths)
    EXPECT_EQ(path.find(sweptSession(4).lowercaseString()), std::string::npos);
  EXPECT_EQ(keys->keys.size(), 1u);  // the other user's
  std::filesystem::remove_all(root / sweptSession(4).lowercaseString());
  keys->keys.clear();

  // The root goes and comes back with another spool: the first sweep after
  // that fails on the old root, the next one works on the new.
  std::filesystem::remove_all(root);
  // Building a spool makes the root again at the same path, but as a new directory, different from
  // the one the sweeper has worked with so far.
  makeSpool(sweptSession(2));
  for (int sweep = 0; sweep < 3; ++sweep) {
    // A full minute per turn, so the interval holds back none of the three ticks.
    now += 60;
    sweeper->tick();
    executor.runUntilIdle();
    answerAll();
  }
  EXPECT_FALSE(std::filesystem::exists(root / sweptSession(2).lowercaseString()));
  EXPECT_TRUE(keys->keys.empty());
}

// A recording killed early leaves its spool unfinished (its manifest never
// finalised, a temporary its last write cut short), and a recovery later set
// one unreadable chunk aside under its damaged name. The service keeps the
// session's audio until its "retention_until": once its own clock has reached
// that instant the sweeper removes the folder with every file in it and the
// key; a millisecond before, it leaves both.
TEST_F(NativeAudioSpoolSweeperTest, AKilledRecordingsSpoolGoesWithItsDamagedChunkOnceRetained) {
  files::TemporaryDirectoryForTesting scratch;
  const auto root = std::filesystem::canonical(scratch.path()) / "NorvaleJP-AudioSpool";
  const RetainedSpoolScope scope("https://api.example.jp|0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b");
  auto keys = std::make_shared<MemoryAudioSpoolKeyStore>();
  struct Case {
    int number;
    const char* retentionUntil;  // the service's clock reads 2026-03-08T00:00:00Z
    bool purged;
  };
  // Against the service's clock these limits lie one second before, exactly at, and one
  // millisecond after. Reaching the limit is enough.
  const std::vector<Case> cases = {{21, "2026-03-07T23:59:59Z", true},
                                   {22, "2026-03-08T00:00:00Z", true},
                                   {23, "2026-03-08T00:00:00.001Z", false}};
  for (const Case& c : cases) {
    const crypto::UUID session = sweptSession(c.number);
    const double at = *SpoolServiceDate::parse("2026-03-01T00:00:00Z");
    // Not finalized and with an expiry one minute after its start. By the service's clock that
    // expiry is past for all three spools, so session 23 can only be kept because of the limit in
    // the service's reply.
    RetainedAudioSpool spool(RetainedAudioSpool::Options{
        .root = root,
        .sessionID = session,
        .keyStore = keys,
        .scope = scope,
        .authorization = SpoolRetentionAuthorization(session, at, at + 60, 0, false, 1, 1),
        .monotonicNow = [] { return 0.0; }});
    // The two chunks get different bytes, 1 and 2, and so different digests; sequence * 240 moves
    // on by the 240 samples that 480 bytes hold.
    for (std::uint64_t sequence : {0, 1}) {
      const std::vector<std::uint8_t> pcm(480, static_cast<std::uint8_t>(sequence + 1));
      spool.store(pcm, RetainedChunkMetadata::make(session, sequence, AudioSource::microphone,
                                                   session, sequence * 240, 0, pcm, 1));
    }
    // Chunk 1 now has its damaged name while chunk 0 stays an ordinary chunk. This has to happen
    // while the spool is alive, as it needs an open authorization.
    spool.quarantine(1);
    const auto folder = root / session.lowercaseString();
    const auto leftover = folder / ".ABCDEF01-2345-4678-89AB-CDEF01234567.tmp";
    std::ofstream(leftover) << "x";
    // The mode is set outright, so the umask of the test run does not decide it.
    std::filesystem::permissions(
        leftover, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Seen to exist before the sweep, so that its absence afterwards shows a removal.
    ASSERT_TRUE(std::filesystem::exists(folder / RetainedAudioSpool::quarantineName(1)));
  }
  auto sweeper = NativeAudioSpoolSweeper::owned(
      executor, root, scope, [&] { return std::make_unique<SharedMemoryKeyStoreForTesting>(keys); },
      [this](std::string path) { return serviceGet(&service, std::move(path)); },
      [] { return true; }, [] { return std::set<std::string>{}; }, [this] { return now; });
  sweeper->tick();
  executor.runUntilIdle();
  // The same loop as answerAll(), but with a reply chosen by session, since each case has its own
  // retention limit.
  while (!service.waiting.empty()) {
    const std::string& path = service.paths[service.paths.size() - service.waiting.size()];
    const auto session = *crypto::UUID::parse(path.substr(path.size() - 36));
    const auto asked = std::find_if(cases.begin(), cases.end(), [&](const Case& c) {
      return sweptSession(c.number) == session;
    });
    // Stops at a request for a session that has no case, before the iterator is dereferenced.
    ASSERT_NE(asked, cases.end()) << path;
    json reply = endedReply(session);
    reply["state"] = "ENDED_ABNORMAL";
    reply["server_now"] = "2026-03-08T00:00:00Z";
    reply["retention_until"] = asked->retentionUntil;
    service.waiting.front().resolve(reply);
    service.waiting.pop_front();
    executor.runUntilIdle();
  }
  // Each session is asked about once, including the one that stays.
  EXPECT_EQ(service.paths.size(), cases.size());
  for (const Case& c : cases) {
    const std::string id = sweptSession(c.number).lowercaseString();
    SCOPED_TRACE(c.retentionUntil);
    EXPECT_EQ(std::filesystem::exists(root / id), !c.purged);
    EXPECT_EQ(std::filesystem::exists(root / id / RetainedAudioSpool::quarantineName(1)),
              !c.purged);
    // Folder and key must agree: both gone or both there.
    EXPECT_EQ(keys->keys.count(id), c.purged ? 0u : 1u);
  }
}

// A kill right after a recording began can leave its session folder without
// a manifest, its key beside it. The sweeper finds such a folder, asks the
// service, and removes folder and key once the session has ended (its
// retention still running: the folder holds no audio); a session still
// active, or one the service does not know, keeps both.
TEST_F(NativeAudioSpoolSweeperTest, AFolderWithoutAManifestGoesOnceItsSessionEnded) {
  files::TemporaryDirectoryForTesting scratch;
  const auto root = std::filesystem::canonical(scratch.path()) / "NorvaleJP-AudioSpool";
  const RetainedSpoolScope scope("https://api.example.jp|0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b");
  auto keys = std::make_shared<MemoryAudioSpoolKeyStore>();
  // No spool object is built in this test, so root and folders are made by hand, with access for
  // the owner only, whatever the umask is.
  std::filesystem::create_directory(root);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  for (int number : {1, 2, 3}) {
    const auto folder = root / sweptSession(number).lowercaseString();
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const auto leftover = folder / ".ABCDEF01-2345-4678-89AB-CDEF01234567.tmp";
    std::ofstream(leftover) << "x";
    std::filesystem::permissions(
        leftover, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The key is filed under the lower-case id, the same spelling as the folder's name.
    keys->keys[sweptSession(number).lowercaseString()].assign(32, 7);
  }
  auto sweeper = NativeAudioSpoolSweeper::owned(
      executor, root, scope, [&] { return std::make_unique<SharedMemoryKeyStoreForTesting>(keys); },
      [this](std::string path) { return serviceGet(&service, std::move(path)); },
      [] { return true; }, [] { return std::set<std::string>{}; }, [this] { return now; });
  sweeper->tick();
  executor.runUntilIdle();
  while (!service.waiting.empty()) {
    const std::string& path = service.paths[service.paths.size() - service.waiting.size()];
    const auto session = *crypto::UUID::parse(path.substr(path.size() - 36));
    // Session 3 gets an error, session 2 an active state, and session 1 the ended state left in
    // from endedReply().
    if (session == sweptSession(3)) {
      service.waiting.front().reject(std::make_exception_ptr(std::runtime_error("404")));
    } else {
      json reply = endedReply(session);
      reply["retention_until"] = "2026-03-08T00:00:00Z";
      if (session == sweptSession(2)) reply["state"] = "ACTIVE";
      service.waiting.front().resolve(reply);
    }
    service.waiting.pop_front();
    executor.runUntilIdle();
  }
  // A failed request does not end the sweep: all three folders are asked about, whatever the order
  // they are found in.
  EXPECT_EQ(service.paths.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(root / sweptSession(1).lowercaseString()));
  EXPECT_EQ(keys->keys.count(sweptSession(1).lowercaseString()), 0u);
  for (int kept : {2, 3}) {
    EXPECT_TRUE(std::filesystem::exists(root / sweptSession(kept).lowercaseString())) << kept;
    EXPECT_EQ(keys->keys.count(sweptSession(kept).lowercaseString()), 1u) << kept;
  }
}

// A key can outlive its session folder (a crash between the purge's two
// removals, or a folder deleted by hand). The sweeper lists the store's keys,
// asks the service about those without a folder and removes a key only once
// its session ended; a missing root says nothing about its folders.
TEST_F(NativeAudioSpoolSweeperTest, AKeyWithoutItsFolderGoesOnceItsSessionEnded) {
  files::TemporaryDirectoryForTesting scratch;
  const auto root = std::filesystem::canonical(scratch.path()) / "NorvaleJP-AudioSpool";
  const RetainedSpoolScope scope("https://api.example.jp|0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b");
  auto keys = std::make_shared<MemoryAudioSpoolKeyStore>();
  std::filesystem::create_directory(root);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  struct Orphan {
    int number;
    std::string answer;  // "ENDED", "ACTIVE", "refused" or "" when never asked
    bool folderAppears;  // a recording made the folder while the request ran
    bool keyKept;
  };
  // Session 8 is held by the protected set, so it gets no request. Session 9 ended, but its folder
  // appears before the reply arrives, so its key must stay: the sweeper has to look for the folder
  // again after the answer.
  const std::vector<Orphan> orphans = {
      {5, "ENDED", false, false}, {6, "ACTIVE", false, true}, {7, "refused", false, true},
      {8, "", false, true},       {9, "ENDED", true, true},
  };
  for (const Orphan& orphan : orphans)
    keys->keys[sweptSession(orphan.number).lowercaseString()].assign(32, 7);
  const std::set<std::string> held = {sweptSession(8).lowercaseString()};
  auto sweeper = NativeAudioSpoolSweeper::owned(
      executor, root, scope, [&] { return std::make_unique<SharedMemoryKeyStoreForTesting>(keys); },
      [this](std::string path) { return serviceGet(&service, std::move(path)); },
      [] { return true; }, [&] { return held; }, [this] { return now; });
  sweeper->tick();
  executor.runUntilIdle();
  // Collected as a set, because the order in which the keys are listed is not part of what is
  // tested.
  std::set<std::string> asked;
  while (!service.waiting.empty()) {
    const std::string& path = service.paths[service.paths.size() - service.waiting.size()];
    const auto session = *crypto::UUID::parse(path.substr(path.size() - 36));
    asked.insert(session.lowercaseString());
    const auto orphan = std::find_if(orphans.begin(), orphans.end(), [&](const Orphan& o) {
      return sweptSession(o.number) == session;
    });
    ASSERT_NE(orphan, orphans.end()) << path;
    // Made before the completion is resolved, so the folder is there when the sweep goes on.
    if (orphan->folderAppears) std::filesystem::create_directory(root / session.lowercaseString());
    if (orphan->answer == "refused") {
      service.waiting.front().reject(std::make_exception_ptr(std::runtime_error("404")));
    } else {
      json reply = endedReply(session);
      reply["state"] = orphan->answer;
      service.waiting.front().resolve(reply);
    }
    service.waiting.pop_front();
    executor.runUntilIdle();
  }
  for (const Orphan& orphan : orphans) {
    const std::string id = sweptSession(orphan.number).lowercaseString();
    SCOPED_TRACE(id);
    EXPECT_EQ(asked.contains(id), !orphan.answer.empty());
    EXPECT_EQ(keys->keys.contains(id), orphan.keyKept);
  }

  // Without the root nothing is asked and every key stays.
  std::filesystem::remove_all(root);
  keys->keys[sweptSession(10).lowercaseString()].assign(32, 7);
  // Session 10 has a key and no folder, as session 5 had. The difference is the absent root, so
  // across two sweeps the number of requests must not grow.
  const std::size_t before = service.paths.size();
  for (int sweep = 0; sweep < 2; ++sweep) {
    now += 60;
    sweeper->tick();
    executor.runUntilIdle();
  }
  EXPECT_EQ(service.paths.size(), before);
  EXPECT_TRUE(keys->keys.contains(sweptSession(10).lowercaseString()));
}

}  // namespace
}  // namespace norvale
