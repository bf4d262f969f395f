/*
 * These tests drive the retained audio spool against a real temporary directory, an in-memory key
 * store and a clock that stands still until a test moves it. The fixture builds options and
 * grants, and its helpers create, reopen and fill a spool, so that a test can then change the
 * files, the keys, the clock or the authorization between two operations. Outcomes are judged by
 * the failure kind that comes back, by what remains on disk and in the key store, and by whether
 * the handle is locked. A handle usually has to be gone before its session is reopened, because
 * another holder of the session directory makes opening fail.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/recording/spool/KeychainAudioSpoolKeyStore.h"
#include "features/recording/spool/MemoryAudioSpoolKeyStore.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/SpoolFailures.h"
#include "features/recording/spool/SpoolFileRules.h"
#include "features/recording/spool/SpoolTestingForTesting.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

// The first id contains hex letters, so its two spellings differ: the directory and the key entry
// use the lowercase form, the manifest the uppercase one. The parse results are dereferenced
// unchecked, so these literals have to stay well-formed UUIDs.
const crypto::UUID storeSession = *crypto::UUID::parse("5d1c0a3e-2b4f-4c6d-8e9f-0a1b2c3d4e5f");
const crypto::UUID otherSession = *crypto::UUID::parse("11111111-2222-4333-8444-555555555555");
const crypto::UUID storeSegment = *crypto::UUID::parse("99999999-8888-4777-8666-555555555555");
// The service's clock, unrelated to the fixture's `now`. Expiries are expressed on this clock and
// sending times on the monotonic one; a deadline comes from adding the remaining lease to the
// sending time.
constexpr double serverNow = 800000000;

// A file that cannot be opened reads as an empty string, not as an error.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An existing file is truncated in place, so a rewritten chunk or manifest keeps its mode and
// owner and a later refusal comes from its contents. The temporary stream closes at the end of the
// statement, so the text is written out before the next step.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Members are public: the table cases below reach them through a reference.
class RetainedAudioSpoolTest : public testing::Test {
 public:
  RetainedAudioSpoolTest()
      : root(std::filesystem::canonical(scratch.path()) / "NorvaleJP-AudioSpool"),
        keys(std::make_shared<MemoryAudioSpoolKeyStore>()),
        scope(RetainedSpoolScope("https://api.example.jp|0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b")) {}

  // Sent at `sent`, keeping the audio `lease` seconds past the service's now.
  SpoolRetentionAuthorization grant(double sent, double lease, bool finalized = false,
                                    std::int64_t generation = 1, std::int64_t leaseVersion = 1,
                                    const crypto::UUID& session = storeSession) const {
    // With `sent` 50 and `lease` 100, the expiry is serverNow + 100 and the resulting deadline
    // 149.999 on the monotonic clock, as the renewal test checks.
    return SpoolRetentionAuthorization(session, serverNow, serverNow + lease, sent, finalized,
                                       generation, leaseVersion);
  }

  RetainedAudioSpool::Options options(std::optional<SpoolRetentionAuthorization> authorization,
                                      bool existingOnly = false) {
    // The clock callback captures the fixture and reads `now` at each call, so assigning `now` in
    // a test moves time for spools that are already open. The fixture has to outlive them.
    RetainedAudioSpool::Options made{.root = root,
                                     .sessionID = storeSession,
                                     .keyStore = keys,
                                     .scope = scope,
                                     .authorization = authorization,
                                     .monotonicNow = [this] { return now; },
                                     .existingOnly = existingOnly};
    return made;
  }

  // Makes a new spool, or opens the one already there when the session has a manifest. The grant
  // is sent at the current `now`, so it is valid wherever a test has moved the clock.
  std::unique_ptr<RetainedAudioSpool> create() {
    return std::make_unique<RetainedAudioSpool>(options(grant(now, 3600)));
  }

  // Opens what is on disk and creates nothing. The key comes from the shared `keys`, so a test can
  // swap it between closing and reopening.
  std::unique_ptr<RetainedAudioSpool> reopen(bool allowLegacy = false) {
    auto made = options(grant(now, 3600), true);
    made.allowLegacyBinding = allowLegacy;
    return std::make_unique<RetainedAudioSpool>(std::move(made));
  }

  // The same size and seed give the same bytes, so expected audio can be rebuilt instead of kept.
  // Values wrap at 256: seed 0 gives 0, 7, 14 and so on, and repeats only after 256 bytes.
  static std::vector<std::uint8_t> pcm(std::size_t bytes, std::uint8_t seed) {
    std::vector<std::uint8_t> out(bytes);
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
  }

  RetainedChunkMetadata storeChunk(RetainedAudioSpool& spool, std::uint64_t sequence,
                                   std::size_t bytes = 4800) {
    // The sequence is the seed, so what chunk 17 should hold is `pcm(size, 17)`. The default 4800
    // bytes are 2400 samples of two bytes, which is why the start position advances by 2400 and
    // the start time by 100 ms per sequence.
    const auto audio = pcm(bytes, static_cast<std::uint8_t>(sequence));
    const auto metadata =
        RetainedChunkMetadata::make(storeSession, sequence, AudioSource::microphone, storeSegment,
                                    sequence * 2400, sequence * 100000000, audio, 1);
    spool.store(audio, metadata);
    return metadata;
  }

  std::filesystem::path sessionDirectory() const { return root / storeSession.lowercaseString(); }
  std::filesystem::path chunk(std::uint64_t sequence) const {
    return sessionDirectory() / RetainedAudioSpool::chunkName(sequence);
  }

  // Declared before `root`, because members are initialized in declaration order and `root` is
  // derived from this directory's path. That path is made canonical since a root reached through a
  // link is refused.
  files::TemporaryDirectoryForTesting scratch;
  std::filesystem::path root;
  // Shared with the spools, so the stored keys survive a closed handle and the tests can inspect,
  // replace or clear them directly.
  std::shared_ptr<MemoryAudioSpoolKeyStore> keys;
  RetainedSpoolScope scope;
  // Monotonic seconds. It moves only when a test assigns it.
  double now = 50;
};

TEST_F(RetainedAudioSpoolTest, StoresReadsAcknowledgesAndDestroysSealedChunks) {
  auto spool = create();
  ASSERT_EQ(keys->keys.size(), 1u);
  const auto manifest = nlohmann::json::parse(readText(sessionDirectory() / "manifest.json"));
  // The whole object is compared, so an additional member in the manifest fails the test as much
  // as a missing one.
  EXPECT_EQ(manifest, (nlohmann::json{{"sessionID", storeSession.uppercaseString()},
                                      {"expiresAt", serverNow + 3600},
                                      {"finalized", false},
                                      {"scopeHash", scope.hash()}}));

  const auto first = storeChunk(*spool, 0);
  const auto second = storeChunk(*spool, 17, 240000);
  EXPECT_EQ(spool->pendingSequences(), (std::vector<std::uint64_t>{0, 17}));
  // `lstat` reports on the entry itself, so a link in the chunk's place would not pass with its
  // target's mode. The size limit leaves room for Base64: 240000 bytes become at least 320000
  // characters, before metadata.
  struct stat status {};
  ASSERT_EQ(::lstat(chunk(17).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_LE(status.st_size, 330000);
  // Nothing of the PCM lies on disk in clear.
  const std::string sealed = readText(chunk(0));
  const auto audio = pcm(4800, 0);
  EXPECT_EQ(sealed.find(std::string(audio.begin(), audio.begin() + 64)), std::string::npos);

  // A chunk read back carries the metadata it was stored with, and its audio equals a fresh
  // `pcm(240000, 17)`.
  const auto [metadata, bytes] = spool->read(17);
  EXPECT_EQ(metadata, second);
  EXPECT_EQ(bytes, pcm(240000, 17));

  // A receipt that is not durable, or of other audio, removes nothing.
  EXPECT_EQ(spoolFailureOf([&] { spool->acknowledge(0, first.sha256, false); }),
            Kind::invalidReceipt);
  EXPECT_EQ(spoolFailureOf([&] { spool->acknowledge(0, second.sha256, true); }),
            Kind::invalidReceipt);
  spool->acknowledge(0, first.sha256, true);
  EXPECT_EQ(spool->pendingSequences(), (std::vector<std::uint64_t>{17}));

  // The same sequence is never stored twice; the first chunk stays.
  const std::string before = readText(chunk(17));
  // The second attempt has other audio and another length, so an overwrite would show in the byte
  // comparison that follows.
  EXPECT_EQ(spoolFailureOf([&] { storeChunk(*spool, 17, 200); }), Kind::spoolFailure);
  EXPECT_EQ(readText(chunk(17)), before);

  // Destroying removes the key along with the directory, although chunk 17 was never acknowledged.
  spool->destroy();
  EXPECT_FALSE(std::filesystem::exists(sessionDirectory()));
  EXPECT_TRUE(keys->keys.empty());
}

TEST_F(RetainedAudioSpoolTest, StoreRefusesMetadataThatDoesNotDescribeThePCM) {
  auto spool = create();
  const auto audio = pcm(400, 1);
  const auto good = RetainedChunkMetadata::make(storeSession, 1, AudioSource::system, storeSegment,
                                                0, 0, audio, 2);
  // Four copies of valid metadata, each wrong in one field, so each refusal has a single cause.
  // This local hides the session constant of the same name; the segment's id serves as the foreign
  // session.
  auto otherSession = good;
  otherSession.sessionID = storeSegment;
  auto shortCount = good;
  // 400 bytes hold 200 two-byte samples, so 199 is off by one.
  shortCount.sampleCount = 199;
  auto digest = good;
  // The replacement is another hex digit, so the digest stays well formed and is wrong only in
  // value.
  digest.sha256[0] = digest.sha256[0] == 'a' ? 'b' : 'a';
  auto generation = good;
  generation.captureGeneration = 0;
  for (const auto& metadata : {otherSession, shortCount, digest, generation}) {
    EXPECT_EQ(spoolFailureOf([&] { spool->store(audio, metadata); }), Kind::invalidPCM);
  }
  EXPECT_TRUE(spool->pendingSequences().empty());
}

// PCM that its metadata's digest does not describe is refused as such
// whatever else is wrong with the store, and leaves nothing behind: no chunk,
// no temporary.
TEST_F(RetainedAudioSpoolTest, AMismatchedDigestWinsOverOtherFailuresAndLeavesNoFile) {
  auto spool = create();
  storeChunk(*spool, 1);
  // Lists every entry in the session directory, so leftover temporaries are noticed as well as
  // chunks. Sorting is needed because directory iteration has no defined order.
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(sessionDirectory()))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto before = names();
  const auto audio = pcm(4800, 9);
  // Each row pairs the wrong digest with a second condition. A limit of 1 byte would on its own be
  // a capacity failure and sequence 1 is already stored, yet `invalidPCM` has to be the answer in
  // both, so the digest is judged ahead of either outcome.
  const struct {
    const char* name;
    std::uint64_t sequence;
    std::optional<std::int64_t> maximumPendingBytes;
  } cases[] = {
      {"alone", 2, std::nullopt},
      {"with room enough", 2, std::int64_t{1} << 40},
      {"over capacity", 2, 1},
      {"on a taken sequence", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto metadata = RetainedChunkMetadata::make(storeSession, c.sequence, AudioSource::system,
                                                storeSegment, 0, 0, audio, 1);
    metadata.sha256[5] = metadata.sha256[5] == '0' ? '1' : '0';
    EXPECT_EQ(spoolFailureOf([&] { spool->store(audio, metadata, c.maximumPendingBytes); }),
              Kind::invalidPCM);
    EXPECT_EQ(names(), before);
  }
  // The handle is not locked by any of it.
  storeChunk(*spool, 2);
  EXPECT_EQ(spool->pendingSequences(), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(RetainedAudioSpoolTest, CapacityMayBeReachedButNotExceeded) {
  auto spool = create();
  storeChunk(*spool, 1);
  // Capacity counts the sealed file's size, not the PCM's. With both envelopes of this size, the
  // total after the second store is exactly twice it: one byte less is refused, the exact total
  // accepted.
  const auto existing = static_cast<std::int64_t>(std::filesystem::file_size(chunk(1)));
  const auto audio = pcm(4800, 2);
  // Metadata of the same width as chunk 1's, so the envelopes are equally long.
  const auto metadata = RetainedChunkMetadata::make(storeSession, 2, AudioSource::microphone,
                                                    storeSegment, 4800, 200000000, audio, 1);
  EXPECT_EQ(spoolFailureOf([&] { spool->store(audio, metadata, 2 * existing - 1); }),
            Kind::spoolCapacity);
  EXPECT_FALSE(std::filesystem::exists(chunk(2)));
  spool->store(audio, metadata, 2 * existing);
  EXPECT_EQ(spool->pendingFileBytes(), 2 * existing);
  EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(chunk(2))), existing);
  // Acknowledging frees the chunk's bytes, so the pending total falls back to the first file
  // alone.
  spool->acknowledge(2, metadata.sha256, true);
  EXPECT_EQ(spool->pendingFileBytes(), existing);
}

TEST_F(RetainedAudioSpoolTest, CreationNeverTakesOverAnExistingKey) {
  // A key without a manifest: creation has to fail, leave the key's bytes as they were and write
  // no manifest, since replacing a key would make whatever was sealed under it unreadable.
  const std::vector<std::uint8_t> foreign(32, 0xAB);
  keys->keys[storeSession.lowercaseString()] = foreign;
  EXPECT_EQ(spoolFailureOf([&] { create(); }), Kind::spoolFailure);
  EXPECT_EQ(keys->keys[storeSession.lowercaseString()], foreign);
  EXPECT_FALSE(std::filesystem::exists(sessionDirectory() / "manifest.json"));

  keys->keys.clear();
  auto spool = create();
  storeChunk(*spool, 3);
  // Closes the handle before the session is opened a second time, while its files and key stay.
  spool.reset();
  // A second creation finds the manifest and opens the spool under its key.
  auto again = create();
  EXPECT_EQ(again->pendingSequences(), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(keys->keys.size(), 1u);
}

TEST_F(RetainedAudioSpoolTest, OpeningRules) {
  // Only an existing spool is opened with existingOnly.
  EXPECT_EQ(spoolFailureOf([&] { reopen(); }), Kind::spoolFailure);
  EXPECT_FALSE(std::filesystem::exists(root));
  // The steps build the layout one level at a time: a root without a session is still a
  // `spoolFailure`, while a session directory without a manifest is `invalidState`. Modes are set
  // to owner-only explicitly because `create_directory` leaves them to the umask, and a folder
  // open to others fails for that reason instead.
  std::filesystem::create_directory(root);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  EXPECT_EQ(spoolFailureOf([&] { reopen(); }), Kind::spoolFailure);
  std::filesystem::create_directory(sessionDirectory());
  std::filesystem::permissions(sessionDirectory(), std::filesystem::perms::owner_all);
  EXPECT_EQ(spoolFailureOf([&] { reopen(); }), Kind::invalidState);
  // A refused opening leaves neither files nor a key behind.
  EXPECT_TRUE(std::filesystem::is_empty(sessionDirectory()));
  EXPECT_TRUE(keys->keys.empty());

  // Creating needs an authorization for this session, within its window.
  EXPECT_EQ(spoolFailureOf([&] { RetainedAudioSpool spool(options(std::nullopt)); }),
            Kind::invalidState);
  EXPECT_EQ(spoolFailureOf([&] {
              RetainedAudioSpool spool(options(grant(now, 60, false, 1, 1, otherSession)));
            }),
            Kind::invalidState);
  EXPECT_EQ(spoolFailureOf([&] { RetainedAudioSpool spool(options(grant(now + 1, 60))); }),
            Kind::invalidState);
  // The grant is sent at 140 with a 60 s lease, so its deadline is 199.999 and has passed at 200.
  // The sending time alone would be acceptable, hence `expired` and not `invalidState`.
  now = 200;
  EXPECT_EQ(spoolFailureOf([&] { RetainedAudioSpool spool(options(grant(now - 60, 60))); }),
            Kind::expired);
  auto discard = options(grant(now, 60));
  discard.policy = AudioRetentionPolicy::discard;
  EXPECT_EQ(spoolFailureOf([&] { RetainedAudioSpool spool(std::move(discard)); }),
            Kind::invalidState);
  EXPECT_TRUE(keys->keys.empty());

  // A root reached through a link is refused.
  const auto linked = std::filesystem::canonical(scratch.path()) / "linked";
  std::filesystem::create_directory_symlink(root, linked);
  auto throughLink = options(grant(now, 60));
  throughLink.root = linked;
  EXPECT_EQ(spoolFailureOf([&] { RetainedAudioSpool spool(std::move(throughLink)); }),
            Kind::spoolFailure);
}

TEST_F(RetainedAudioSpoolTest, AuthorizationAnswersAndLocks) {
  // Each case starts from a spool created under an active 3600 s grant sent
  // at 50 (generation 2, lease version 2), reopened without authorization
  // and authorized once more under `first` before `second` is tried.
  struct Case {
    const char* name;
    bool finalizeFirst;  // the spool's manifest is final before `second`
    std::function<SpoolRetentionAuthorization(RetainedAudioSpoolTest&)> second;
    std::optional<Kind> failure;
  };
  // Rows vary generation and lease version separately from the accepted pair (2, 2): both (1, 3)
  // and (3, 1) are refused, so a rise in one does not make up for a fall in the other. An
  // unchanged lease version must keep its expiry.
  const Case cases[] = {
      {"a renewal with a later expiry", false,
       [](auto& t) { return t.grant(60, 7200, false, 2, 3); }, std::nullopt},
      {"another session", false,
       [](auto& t) { return t.grant(60, 3600, false, 2, 2, otherSession); }, Kind::invalidState},
      {"an older generation", false, [](auto& t) { return t.grant(60, 3600, false, 1, 3); },
       Kind::invalidState},
      {"an older lease version despite a newer generation", false,
       [](auto& t) { return t.grant(60, 3600, false, 3, 1); }, Kind::invalidState},
      {"the same lease version with another expiry", false,
       [](auto& t) { return t.grant(60, 7200, false, 2, 2); }, Kind::invalidState},
      {"sent after now", false, [](auto& t) { return t.grant(t.now + 1, 3600, false, 2, 3); },
       Kind::invalidState},
      {"already past its deadline", false,
       [](auto& t) { return t.grant(t.now - 10, 5, false, 2, 3); }, Kind::expired},
      {"not final after a final manifest", true,
       [](auto& t) { return t.grant(60, 600, false, 2, 4); }, Kind::invalidState},
      {"final with another expiry after a final manifest", true,
       [](auto& t) { return t.grant(60, 601, true, 2, 4); }, Kind::invalidState},
      {"final with the same expiry after a final manifest", true,
       [](auto& t) { return t.grant(60, 600, true, 2, 4); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys are cleared together with the directory: a key left without its manifest would make the
    // next creation fail.
    keys->keys.clear();
    std::filesystem::remove_all(root);
    now = 50;
    { RetainedAudioSpool created(options(grant(50, 3600, false, 2, 2))); }
    now = 100;
    // Opening without an authorization succeeds, but chunk operations answer `invalidState` until
    // one is given. That refusal does not lock the handle, as the `authorize` below still has to
    // work.
    auto spool = std::make_unique<RetainedAudioSpool>(options(std::nullopt, true));
    EXPECT_EQ(spoolFailureOf([&] { spool->pendingSequences(); }), Kind::invalidState);
    // The final grant shortens the expiry from serverNow + 3600 to serverNow + 600 and raises the
    // lease version to 3. Rows that follow it use version 4, so they are judged by finality and
    // expiry, not by an old version.
    spool->authorize(c.finalizeFirst ? grant(60, 600, true, 2, 3) : grant(60, 3600, false, 2, 2));
    const auto failure = spoolFailureOf([&] { spool->authorize(c.second(*this)); });
    EXPECT_EQ(failure, c.failure);
    // A refused authorization locks the handle and an accepted one leaves it usable.
    EXPECT_EQ(spool->isLocked(), c.failure.has_value());
    if (c.failure) {
      // Locked for good: even a valid authorization is refused.
      EXPECT_EQ(spoolFailureOf([&] { spool->authorize(grant(60, 3600, false, 9, 9)); }),
                Kind::invalidState);
      EXPECT_EQ(spoolFailureOf([&] { storeChunk(*spool, 1); }), Kind::invalidState);
    } else {
      storeChunk(*spool, 1);
      // The manifest on disk has to match the one in memory after the renewal, or a later opening
      // would work from older terms.
      const auto written = RetainedSpoolManifest::decode([&] {
        const std::string text = readText(sessionDirectory() / "manifest.json");
        return std::vector<std::uint8_t>(text.begin(), text.end());
      }());
      EXPECT_EQ(written, spool->manifest());
    }
  }
}

TEST_F(RetainedAudioSpoolTest, ARenewalForTheSameExpiryNeverMovesTheDeadlineLater) {
  auto spool = std::make_unique<RetainedAudioSpool>(options(grant(50, 100, false, 1, 1)));
  // The deadline lies 0.001 s before the lease's end: 50 + 100 - 0.001 = 149.999.
  EXPECT_NEAR(spool->deadline(), 50 + 99.999, 1e-9);
  now = 60;
  // Same expiry, sent later: its own deadline would be 60 + 89.999 + ...
  spool->authorize(
      SpoolRetentionAuthorization(storeSession, serverNow - 50, serverNow + 100, 60, false, 1, 2));
  // By this grant alone 150 s remain from 60, which would give 209.999. The expiry is unchanged,
  // so the earlier deadline of 149.999 is kept.
  EXPECT_NEAR(spool->deadline(), 149.999, 1e-9);
  // A later expiry moves it.
  spool->authorize(grant(60, 200, false, 1, 3));
  // Here the expiry grows from serverNow + 100 to serverNow + 200, so the new value applies: 60 +
  // 199.999.
  EXPECT_NEAR(spool->deadline(), 259.999, 1e-9);
}

TEST_F(RetainedAudioSpoolTest, AtTheDeadlineEveryChunkOperationExpiresAndLocks) {
  auto spool = create();
  const auto metadata = storeChunk(*spool, 0);
  // Set to the deadline exactly, since that instant already counts as expired.
  now = spool->deadline();
  EXPECT_EQ(spoolFailureOf([&] { spool->read(0); }), Kind::expired);
  EXPECT_TRUE(spool->isLocked());
  // Only the call that meets the deadline reports `expired`. It locks the handle, and the later
  // calls answer `invalidState` because of the lock.
  EXPECT_EQ(spoolFailureOf([&] { spool->pendingSequences(); }), Kind::invalidState);
  EXPECT_EQ(spoolFailureOf([&] { spool->acknowledge(0, metadata.sha256, true); }),
            Kind::invalidState);
  // Expiry by itself deletes nothing. Removal takes `destroy`, which works on a locked handle too.
  EXPECT_TRUE(std::filesystem::exists(chunk(0)));
  spool->destroy();
  EXPECT_FALSE(std::filesystem::exists(sessionDirectory()));

  // A clock that cannot be read fails as invalidState and locks as well.
  auto fresh = create();
  // Comparisons with NaN are false, so a plain check of `now` against the deadline would not see
  // this as expired; the reading needs a test of its own.
  now = NAN;
  EXPECT_EQ(spoolFailureOf([&] { fresh->pendingSequences(); }), Kind::invalidState);
  EXPECT_TRUE(fresh->isLocked());
}

TEST_F(RetainedAudioSpoolTest, LegacyManifestsAreBoundOnlyWhenAllowed) {
  {
    auto spool = create();
    storeChunk(*spool, 0);
  }
  const auto manifestPath = sessionDirectory() / "manifest.json";
  auto legacy = nlohmann::json::parse(readText(manifestPath));
  // Without the hash the manifest no longer says which scope it belongs to, which is what makes it
  // legacy here.
  legacy.erase("scopeHash");
  writeText(manifestPath, legacy.dump());

  // The opening itself succeeds; the missing binding is refused when the authorization arrives.
  auto refused = std::make_unique<RetainedAudioSpool>(options(std::nullopt, true));
  EXPECT_EQ(spoolFailureOf([&] { refused->authorize(grant(now, 3600)); }), Kind::invalidState);
  EXPECT_TRUE(refused->isLocked());

  // The refused handle still exists at this point, so its failure must not keep the session from
  // being opened again. The successful opening also writes the scope hash into the manifest, as
  // the last check confirms.
  auto bound = reopen(true);
  EXPECT_EQ(bound->read(0).second, pcm(4800, 0));
  EXPECT_EQ(nlohmann::json::parse(readText(manifestPath))["scopeHash"], scope.hash());
}

TEST_F(RetainedAudioSpoolTest, TamperedSpoolsFailWithoutReadingThroughLinks) {
  struct Case {
    const char* name;
    std::function<void(RetainedAudioSpoolTest&)> tamper;
    bool failsAtOpen;  // else reading chunk 0 fails
  };
  // Parses chunk 0, applies one edit and writes it back. Reserialized JSON is acceptable in
  // itself, so only the edit can cause the failure.
  const auto editEnvelope = [](RetainedAudioSpoolTest& t,
                               const std::function<void(nlohmann::json&)>& edit) {
    auto envelope = nlohmann::json::parse(readText(t.chunk(0)));
    edit(envelope);
    writeText(t.chunk(0), envelope.dump());
  };
  const auto editManifest = [](RetainedAudioSpoolTest& t,
                               const std::function<void(nlohmann::json&)>& edit) {
    const auto path = t.sessionDirectory() / "manifest.json";
    auto manifest = nlohmann::json::parse(readText(path));
    edit(manifest);
    writeText(path, manifest.dump());
  };
  // The metadata is readable in the envelope, so the rows that edit it leave the ciphertext alone:
  // reading must still notice that the two no longer belong together. Rows marked true break the
  // manifest or the directory and fail at opening; the others open normally, even with a wrong
  // key, and fail when chunk 0 is read. Giving a chunk to another owner takes root privileges, so
  // that row needs a run that has them.
  const Case cases[] = {
      {"edited monoStartNS",
       [&](auto& t) { editEnvelope(t, [](auto& e) { e["metadata"]["monoStartNS"] = 1; }); }, false},
      {"edited source",
       [&](auto& t) { editEnvelope(t, [](auto& e) { e["metadata"]["source"] = "SYSTEM"; }); },
       false},
      {"a flipped ciphertext character",
       [&](auto& t) {
         editEnvelope(t, [](auto& e) {
           std::string text = e["ciphertext"];
           // Both letters belong to the Base64 alphabet, so the text still decodes and the change
           // has to be caught when the audio is unsealed.
           text[20] = text[20] == 'A' ? 'B' : 'A';
           e["ciphertext"] = text;
         });
       },
       false},
      {"ciphertext that is not strict Base64",
       [&](auto& t) {
         // Some decoders skip line breaks. The trailing newline checks that this one does not.
         editEnvelope(t, [](auto& e) { e["ciphertext"] = std::string(e["ciphertext"]) + "\n"; });
       },
       false},
      {"a ciphertext too short for nonce and tag",
       [&](auto& t) { editEnvelope(t, [](auto& e) { e["ciphertext"] = "AAAA"; }); }, false},
      {"an envelope that is not JSON", [](auto& t) { writeText(t.chunk(0), "{\"metadata\":"); },
       false},
      {"a second ciphertext after the metadata",
       [](auto& t) {
         std::string text = readText(t.chunk(0));
         // Drops the closing brace, so the text can go on with a duplicate member and still end as
         // a complete object.
         text.pop_back();
         writeText(t.chunk(0), text + ",\"ciphertext\":\"AAAA\"}");
       },
       false},
      {"the metadata with nothing after it",
       [](auto& t) {
         std::string text = readText(t.chunk(0));
         text.pop_back();
         writeText(t.chunk(0), text);
       },
       false},
      {"another sequence's envelope",
       [](auto& t) {
         // The moved envelope is intact and sealed under the right key; only its sequence, 1,
         // disagrees with the file name.
         std::filesystem::remove(t.chunk(0));
         std::filesystem::rename(t.chunk(1), t.chunk(0));
       },
       false},
      {"a wrong key",
       [](auto& t) { t.keys->keys[storeSession.lowercaseString()].assign(32, 0x55); }, false},
      {"a chunk that is a link",
       [](auto& t) {
         std::filesystem::remove(t.chunk(0));
         std::filesystem::create_symlink(t.chunk(1), t.chunk(0));
       },
       false},
      {"a chunk with a second link",
       [](auto& t) { ASSERT_EQ(::link(t.chunk(0).c_str(), (t.root / "copy").c_str()), 0); }, false},
      {"a group-readable chunk", [](auto& t) { ::chmod(t.chunk(0).c_str(), 0640); }, false},
      {"a chunk of another owner",
       [](auto& t) { ASSERT_EQ(::lchown(t.chunk(0).c_str(), 65534, 65534), 0); }, false},
      {"an oversized chunk", [](auto& t) { std::filesystem::resize_file(t.chunk(0), 330001); },
       false},
      {"a manifest of another session",
       [&](auto& t) {
         editManifest(t, [](auto& m) { m["sessionID"] = otherSession.uppercaseString(); });
       },
       true},
      {"a manifest of another scope",
       [&](auto& t) { editManifest(t, [](auto& m) { m["scopeHash"] = std::string(64, 'a'); }); },
       true},
      {"a manifest without its expiry",
       [&](auto& t) { editManifest(t, [](auto& m) { m.erase("expiresAt"); }); }, true},
      {"a manifest that is a link",
       [](auto& t) {
         const auto path = t.sessionDirectory() / "manifest.json";
         // The link leads to the original, valid manifest, so it must be refused for being a link
         // and not for its contents.
         std::filesystem::rename(path, t.root / "elsewhere.json");
         std::filesystem::create_symlink(t.root / "elsewhere.json", path);
       },
       true},
      {"a session directory open to others",
       [](auto& t) { ::chmod(t.sessionDirectory().c_str(), 0750); }, true},
      {"a session directory that is a link",
       [](auto& t) {
         const auto moved = t.root / "moved";
         std::filesystem::rename(t.sessionDirectory(), moved);
         std::filesystem::create_directory_symlink(moved, t.sessionDirectory());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root);
    keys->keys.clear();
    {
      // The handle is closed at the end of this block, so the damage is done to a spool nobody
      // holds and is met by a new one.
      auto spool = create();
      storeChunk(*spool, 0);
      storeChunk(*spool, 1);
    }
    c.tamper(*this);
    // Declared outside the lambda so that a successfully opened spool lives on for the read below.
    std::unique_ptr<RetainedAudioSpool> spool;
    const auto openFailure = spoolFailureOf([&] { spool = reopen(); });
    if (c.failsAtOpen) {
      EXPECT_EQ(openFailure, Kind::spoolFailure);
      continue;
    }
    ASSERT_EQ(openFailure, std::nullopt);
    EXPECT_EQ(spoolFailureOf([&] { spool->read(0); }), Kind::spoolFailure);
  }
}

// The store writes one form of the envelope; any other JSON text of the
// same value reads the same audio.
TEST_F(RetainedAudioSpoolTest, AnEnvelopeInAnotherJSONFormReadsTheSame) {
  const std::vector<std::pair<const char*, std::function<std::string(const nlohmann::json&)>>>
      forms = {
          {"indented", [](const nlohmann::json& e) { return e.dump(1); }},
          {"metadata first",
           [](const nlohmann::json& e) {
             return "{\"metadata\":" + e["metadata"].dump() +
                    ",\"ciphertext\":" + e["ciphertext"].dump() + "}";
           }},
          {"slashes escaped",
           [](const nlohmann::json& e) {
             std::string ciphertext;
             // JSON allows "/" to be written as "\/" with the same value, so the text on disk
             // differs from the decoded ciphertext.
             for (char c : e["ciphertext"].get<std::string>()) {
               if (c == '/') ciphertext += '\\';
               ciphertext += c;
             }
             return "{\"ciphertext\":\"" + ciphertext + "\",\"metadata\":" + e["metadata"].dump() +
                    "}";
           }},
      };
  for (const auto& [name, write] : forms) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(root);
    keys->keys.clear();
    // 240000 bytes: a base64 text long enough to hold a "/".
    const RetainedChunkMetadata stored = storeChunk(*create(), 0, 240000);
    const auto envelope = nlohmann::json::parse(readText(chunk(0)));
    // Without a slash the escaping form would change nothing and pass without testing anything.
    ASSERT_NE(envelope["ciphertext"].get<std::string>().find('/'), std::string::npos);
    writeText(chunk(0), write(envelope));
    auto spool = reopen();
    const auto [metadata, bytes] = spool->read(0);
    EXPECT_EQ(metadata, stored);
    EXPECT_EQ(bytes, pcm(240000, 0));
  }
}

// The cause a spool failure carries, or nothing when `call` fails
// otherwise or not at all.
template <typename Call>
std::optional<spool::FailureCause> spoolCauseOf(Call call) {
  // The specific handler has to come first, as the catch-all would otherwise take the failure and
  // its cause would be lost.
  try {
    call();
  } catch (const spool::SpoolFailure& failure) {
    return failure.cause();
  } catch (...) {
    // Any other failure is "no spool cause", which the case then reports.
  }
  return std::nullopt;
}

// Each way the spool's storage fails says which it was, so the user is told
// what to put right.
TEST_F(RetainedAudioSpoolTest, EverySpoolFailureNamesItsCause) {
  struct Case {
    const char* name;
    std::function<void(RetainedAudioSpoolTest&)> fail;
    spool::FailureCause cause;
  };
  const Case cases[] = {
      {"a full disk",
       [](RetainedAudioSpoolTest& t) {
         // The spool is created before the fault is installed, so its manifest is written
         // normally. The fault then strikes after 100 bytes, well inside a 4800-byte chunk, and
         // ends with the lambda even when the store throws.
         auto spool = t.create();
         ScopedSpoolWriteFaultsForTesting full({.failAfterBytes = 100, .writeError = ENOSPC});
         t.storeChunk(*spool, 0);
       },
       spool::FailureCause::diskFull},
      {"a chunk cut in half",
       [](RetainedAudioSpoolTest& t) {
         auto spool = t.create();
         t.storeChunk(*spool, 0);
         std::filesystem::resize_file(t.chunk(0), std::filesystem::file_size(t.chunk(0)) / 2);
         spool->read(0);
       },
       spool::FailureCause::damagedFile},
      {"an unreachable secret store",
       [](RetainedAudioSpoolTest& t) {
         // Creating a spool has to store a new key, so an unavailable store stops it in the
         // constructor.
         auto store = std::make_shared<FakeGenericPasswordStore>();
         store->setUnavailable(true);
         auto made = t.options(t.grant(t.now, 3600));
         made.keyStore = std::make_shared<KeychainAudioSpoolKeyStore>(store, "service");
         RetainedAudioSpool spool(std::move(made));
       },
       spool::FailureCause::secretStore},
      {"a session another instance holds",
       [](RetainedAudioSpoolTest& t) {
         t.create().reset();
         // An flock belongs to the open file description, so this second descriptor conflicts with
         // the spool's own even within one process.
         const int held = ::open(t.sessionDirectory().c_str(), O_RDONLY | O_DIRECTORY);
         ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
         try {
           t.reopen();
         } catch (...) {
           ::close(held);
           // The descriptor is closed on both paths, which releases the lock, and the failure is
           // passed on so that its cause can be read.
           throw;
         }
         ::close(held);
       },
       spool::FailureCause::heldElsewhere},
      {"a folder open to others",
       [](RetainedAudioSpoolTest& t) {
         // The mode is set explicitly afterwards, so the folder is readable by others whatever the
         // umask is.
         std::filesystem::create_directory(t.root);
         ::chmod(t.root.c_str(), 0755);
         t.create();
       },
       spool::FailureCause::folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root);
    keys->keys.clear();
    EXPECT_EQ(spoolCauseOf([&] { c.fail(*this); }), std::optional(c.cause));
  }
}

TEST_F(RetainedAudioSpoolTest, ListingIgnoresOtherFilesAndRefusesBadChunkNames) {
  auto spool = create();
  storeChunk(*spool, 2);
  // Neither name ends in ".sealed", so both are passed over in the listing.
  writeText(sessionDirectory() / "ABCDEF01-2345-4678-89AB-CDEF01234567.manifest-new", "{}");
  writeText(sessionDirectory() / ".ABCDEF01-2345-4678-89AB-CDEF01234567.tmp", "partial");
  EXPECT_EQ(spool->pendingSequences(), (std::vector<std::uint64_t>{2}));
  // Besides text that is no number, these include second spellings of a valid one, such as "01"
  // for 1, and 2^53, one past the largest integer up to which a double holds each value exactly.
  for (const char* name : {".sealed", "abc.sealed", "-1.sealed", "+1.sealed", "01.sealed",
                           "9007199254740992.sealed"}) {
    SCOPED_TRACE(name);
    writeText(sessionDirectory() / name, "");
    // The same handle is used for each name and keeps answering `spoolFailure`, so a bad name does
    // not lock it; a locked one would answer `invalidState`.
    EXPECT_EQ(spoolFailureOf([&] { spool->pendingSequences(); }), Kind::spoolFailure);
    std::filesystem::remove(sessionDirectory() / name);
  }
}

TEST_F(RetainedAudioSpoolTest, DestroyRefusesADirectorySwappedBehindTheHandle) {
  auto spool = create();
  storeChunk(*spool, 0);
  const auto moved = root / "moved";
  // The open handle still refers to the moved directory while the path now names a different one.
  // Destroying by path alone would delete the newcomer, so neither directory may lose a file.
  std::filesystem::rename(sessionDirectory(), moved);
  std::filesystem::create_directory(sessionDirectory());
  std::filesystem::permissions(sessionDirectory(), std::filesystem::perms::owner_all);
  writeText(sessionDirectory() / "keep", "someone else's");
  EXPECT_EQ(spoolFailureOf([&] { spool->destroy(); }), Kind::spoolFailure);
  EXPECT_TRUE(std::filesystem::exists(sessionDirectory() / "keep"));
  EXPECT_TRUE(std::filesystem::exists(moved / "0.sealed"));
}

}  // namespace
}  // namespace norvale
