/*
 * Pins the spool's records, request headers, scope hash, key store, retention lease, clock and
 * file rules to literal values and to inputs they must refuse. Refusals run through
 * spoolFailureOf, which gives the failure kind of a callable or nullopt when it succeeds, so one
 * comparison covers both outcomes. Tables name their rows with SCOPED_TRACE, so a failed row can
 * be told from its neighbours. The file tests share a fixture that owns a scratch directory and
 * one descriptor for it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/crypto/Sha256.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/recording/spool/KeychainAudioSpoolKeyStore.h"
#include "features/recording/spool/RetainedChunkMetadata.h"
#include "features/recording/spool/RetainedChunkRequest.h"
#include "features/recording/spool/RetainedSpoolScope.h"
#include "features/recording/spool/SpoolFileRules.h"
#include "features/recording/spool/SpoolRetentionAuthorization.h"
#include "features/recording/spool/SpoolTestingForTesting.h"
#include "features/recording/spool/TrustedSpoolClock.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

// Both ids are written in lower case, so a test can tell output that keeps lower case (paths,
// headers) from output that turns it to upper case (JSON, idempotency keys).
const crypto::UUID recordsSession = *crypto::UUID::parse("0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b");
const crypto::UUID recordsSegment = *crypto::UUID::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

TEST(RetainedChunkMetadata, BuildsFromPCMWithinItsLimits) {
  // 240000 bytes is the largest chunk accepted, and at two bytes a sample it gives the 120000
  // samples expected below.
  const std::vector<std::uint8_t> full(240000, 7);
  // The sequence is 2^53 - 1, the top of the accepted range, so both upper limits are met in a
  // single call that must succeed.
  const auto metadata = RetainedChunkMetadata::make(
      recordsSession, 9007199254740991ull, AudioSource::system, recordsSegment, 5, 6, full, 1);
  EXPECT_EQ(metadata.sampleCount, 120000);
  EXPECT_EQ(metadata.sha256, crypto::sha256Hex(full));

  // The sequence and generation rows carry 2 bytes, one valid sample, so their refusal cannot come
  // from the audio. Every row reports invalidPCM, even where the fault is in a number.
  const struct {
    const char* name;
    std::size_t bytes;
    std::uint64_t sequence;
    std::int64_t generation;
  } refused[] = {
      {"240001 bytes", 240001, 0, 1},
      {"odd length", 3, 0, 1},
      {"empty", 0, 0, 1},
      {"sequence 2^53", 2, 9007199254740992ull, 1},
      {"generation 0", 2, 0, 0},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> pcm(c.bytes, 1);
    EXPECT_EQ(spoolFailureOf([&] {
                RetainedChunkMetadata::make(recordsSession, c.sequence, AudioSource::microphone,
                                            recordsSegment, 0, 0, pcm, c.generation);
              }),
              Kind::invalidPCM);
  }
}

// The text is compared byte for byte: keys in alphabetical order, no spaces, ids in upper case. A
// change of order or spacing fails here even if the JSON still means the same. The 4 bytes give
// sampleCount 2, and 1ull << 60 must print in full as 1152921504606846976.
TEST(RetainedChunkMetadata, AssociatedDataIsCanonicalAndReadsBack) {
  const std::vector<std::uint8_t> pcm = {1, 2, 3, 4};
  const auto metadata = RetainedChunkMetadata::make(recordsSession, 17, AudioSource::microphone,
                                                    recordsSegment, 1ull << 60, 42, pcm, 3);
  EXPECT_EQ(metadata.associatedData(),
            "{\"captureGeneration\":3,\"monoStartNS\":42,\"sampleCount\":2,"
            "\"segmentID\":\"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE\",\"sequence\":17,"
            "\"sessionID\":\"0F6B8D0E-7A1C-4B7E-9A55-1C2D3E4F5A6B\",\"sha256\":\"" +
                metadata.sha256 +
                "\",\"source\":\"MIC\",\"sourceFirstSample\":1152921504606846976}");
  // The way back through JSON must lose nothing, including the first sample of 2^60, which lies
  // above the 2^53 limit that applies to sequences.
  EXPECT_EQ(RetainedChunkMetadata::fromJSON(metadata.toJSON()), metadata);

  // Each of these makes the record unreadable.
  const struct {
    const char* key;
    // The number's JSON type counts as well as its value: 1.0 is refused as a sequence although it
    // equals 1, and "42" is refused as a time because it is a string.
    nlohmann::json value;  // null: the key is removed
  } broken[] = {
      {"sequence", nullptr},    {"sequence", 1.0},
      {"sequence", -1},         {"sequence", 9007199254740992ull},
      {"source", "mic"},        {"sha256", "ABC"},
      {"captureGeneration", 0}, {"sessionID", "not-a-uuid"},
      {"monoStartNS", "42"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    // Each row starts from a new copy of the valid record, so exactly one key differs and an
    // earlier row's damage cannot carry over.
    nlohmann::json object = metadata.toJSON();
    if (c.value.is_null()) {
      object.erase(c.key);
    } else {
      object[c.key] = c.value;
    }
    EXPECT_EQ(spoolFailureOf([&] { RetainedChunkMetadata::fromJSON(object); }), Kind::spoolFailure);
  }
}

// The first sample is 2^64 - 1, the largest unsigned 64-bit value, so a detour through a signed or
// floating type would show in the header. The 6 bytes of audio make the sample count 3.
TEST(RetainedChunkRequest, PathKeyAndHeadersOfOneChunk) {
  const std::vector<std::uint8_t> pcm = {1, 2, 3, 4, 5, 6};
  const auto chunk =
      RetainedChunkMetadata::make(recordsSession, 17, AudioSource::system, recordsSegment,
                                  18446744073709551615ull, 9000000000, pcm, 4);
  // The path writes the session id in lower case while the idempotency key below writes it in
  // upper case; the two forms are not interchangeable.
  EXPECT_EQ(RetainedChunkRequest::path(chunk),
            "/v1/capture-sessions/0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b/chunks/17");
  EXPECT_EQ(RetainedChunkRequest::idempotencyKey(chunk),
            "chunk-0F6B8D0E-7A1C-4B7E-9A55-1C2D3E4F5A6B-17");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"X-Content-SHA256", crypto::sha256Hex(pcm)},
      {"X-Source", "SYSTEM"},
      {"X-Segment-Id", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"},
      {"X-First-Sample", "18446744073709551615"},
      {"X-Sample-Count", "3"},
      {"X-Mono-Start-Ns", "9000000000"},
      {"X-Capture-Generation", "4"},
      {"X-Lease-Version", "12"},
  };
  // Comparing vectors of pairs fixes the order of the headers as well as their names and values.
  // The lease version is passed in separately because the chunk does not carry it.
  EXPECT_EQ(RetainedChunkRequest::headers(chunk, 12), expected);
  auto microphone = chunk;
  microphone.source = AudioSource::microphone;
  // Index 1 is X-Source, by the order checked just above.
  EXPECT_EQ(RetainedChunkRequest::headers(microphone, 12)[1].second, "MIC");
}

// Spellings of one origin must give one hash, or a spool written under one spelling would look
// foreign under another. The bar that parts origin from user is already at the front of `user`.
TEST(RetainedSpoolScope, CanonicalOriginsShareOneHash) {
  const std::string user = "|0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b";
  const RetainedSpoolScope plain("https://api.example.jp" + user);
  // The expected hash is built here from its literal input, so a change to the prefix, the newline
  // or the separator is caught: spools written earlier carry hashes of exactly this text.
  EXPECT_EQ(
      plain.hash(),
      crypto::sha256Hex(std::string("quorel.audio-spool.scope.v1\nhttps://api.example.jp") + user));
  // Upper-case scheme and host, the default port 443 and the trailing slash all fall away, leaving
  // the same origin as `plain`.
  EXPECT_EQ(RetainedSpoolScope("HTTPS://API.Example.JP:443/" + user), plain);
  EXPECT_EQ(RetainedSpoolScope("http://127.0.0.1:80" + user),
            RetainedSpoolScope("http://127.0.0.1" + user));
  // 4317 is not the default port of http, so it stays in the hashed text.
  EXPECT_EQ(
      RetainedSpoolScope("http://127.0.0.1:4317" + user).hash(),
      crypto::sha256Hex(std::string("quorel.audio-spool.scope.v1\nhttp://127.0.0.1:4317") + user));
  EXPECT_FALSE(RetainedSpoolScope("https://api.example.jp:8443" + user) == plain);

  for (const std::string& key : {
           "http://api.example.jp" + user,
           "http://localhost" + user,
           "https://api.example.jp:0" + user,
           "https://api.example.jp:65536" + user,
           "https://api.example.jp/v1" + user,
           "https://api.example.jp/?" + user,
           "https://api.example.jp#" + user,
           "https://me@api.example.jp" + user,
           "https://me:pw@api.example.jp" + user,
           "ftp://api.example.jp" + user,
           "https://" + user,
           "api.example.jp" + user,
           "https://api.example.jp" + user + "|x",
           std::string("https://api.example.jp|0F6B8D0E-7A1C-4B7E-9A55-1C2D3E4F5A6B"),
           std::string("https://api.example.jp|not-a-uuid"),
           std::string("https://api.example.jp"),
       }) {
    SCOPED_TRACE(key);
    EXPECT_EQ(spoolFailureOf([&] { RetainedSpoolScope scope(key); }), Kind::invalidState);
  }
}

// The fake store records calls and can be made to fail, so the test sees both what the key store
// returns and what reached the layer below.
TEST(KeychainAudioSpoolKeyStore, KeysAreAddedOnceAndEveryStoreFailureIsASpoolFailure) {
  auto secrets = std::make_shared<FakeGenericPasswordStore>();
  KeychainAudioSpoolKeyStore store(secrets, KeychainAudioSpoolKeyStore::applicationService);
  // The item is spelled out by hand to fix the service and account a key is filed under; the
  // account is the session id in lower case.
  const GenericPasswordItem item{"jp.norvale-jp.audio-spool",
                                 "0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b"};

  // A key that was never written reads as an empty optional, which callers can tell from a failure
  // to read.
  EXPECT_FALSE(store.read(recordsSession).has_value());
  EXPECT_EQ(spoolFailureOf([&] { store.write(std::vector<std::uint8_t>(31, 1), recordsSession); }),
            Kind::spoolFailure);
  // A key of 31 bytes is turned away before the secret store is asked to add anything, so the
  // count is still zero.
  EXPECT_EQ(secrets->callCount(FakeGenericPasswordStore::Operation::add), 0u);

  const std::vector<std::uint8_t> key(32, 9);
  store.write(key, recordsSession);
  EXPECT_EQ(secrets->storedValue(item), key);
  EXPECT_EQ(store.read(recordsSession), key);
  // A second key for the session is refused and the first one stays.
  EXPECT_EQ(spoolFailureOf([&] { store.write(std::vector<std::uint8_t>(32, 1), recordsSession); }),
            Kind::spoolFailure);
  EXPECT_EQ(secrets->storedValue(item), key);

  store.remove(recordsSession);
  // Looking in the fake itself, not through read, shows that the entry is gone from the layer
  // below.
  EXPECT_FALSE(secrets->storedValue(item).has_value());
  store.remove(recordsSession);  // a missing key is removed without a fault

  // A stored value of another length is not a key.
  secrets->add(item, std::vector<std::uint8_t>(16, 1));
  // 16 bytes were placed behind the key store's back. Reading them fails instead of returning a
  // short key or reporting that none exists.
  EXPECT_EQ(spoolFailureOf([&] { store.read(recordsSession); }), Kind::spoolFailure);

  // With remove forced to fail, the failure must reach the caller, unlike the missing key above,
  // which counts as removed.
  secrets->setForcedStatus(FakeGenericPasswordStore::Operation::remove, -25293);
  EXPECT_EQ(spoolFailureOf([&] { store.remove(recordsSession); }), Kind::spoolFailure);
  // Cleared so that the failures below come from the store being unavailable, not from this
  // status.
  secrets->setForcedStatus(FakeGenericPasswordStore::Operation::remove, std::nullopt);

  secrets->setUnavailable(true);
  EXPECT_EQ(spoolFailureOf([&] { store.read(recordsSession); }), Kind::spoolFailure);
  EXPECT_EQ(spoolFailureOf([&] { store.write(key, recordsSession); }), Kind::spoolFailure);
  EXPECT_EQ(spoolFailureOf([&] { store.remove(recordsSession); }), Kind::spoolFailure);
}

// The deadline is counted from the moment the request was sent, on the local clock, while the
// length of the lease comes from the two server times.
TEST(SpoolRetentionAuthorization, DeadlineIsTheLeaseInWholeMillisecondsLessOne) {
  // 12:00:00 and 12:00:10.0005 on some day, in seconds since 2001.
  const double noon = 800000000 + 12 * 3600;
  const SpoolRetentionAuthorization granted(recordsSession, noon, noon + 10.0005, 100, false, 1, 1);
  // The lease is 10.0005 s, or 10000.5 ms. Rounded down that is 10000, less one is 9999, and 100 +
  // 9.999 gives 109.999.
  EXPECT_NEAR(granted.deadline(), 109.999, 1e-9);
  // An expiry already past leaves no window.
  const SpoolRetentionAuthorization past(recordsSession, noon, noon - 5, 100, true, 1, 1);
  // The deadline falls back to the request time itself and does not land before it, as 100 - 5
  // would.
  EXPECT_EQ(past.deadline(), 100);
}

TEST(SpoolRetentionAuthorization, LeaseLimitsAndRefusedValues) {
  const double now = 800000000;
  const double infinity = std::numeric_limits<double>::infinity();
  // A finalized spool may be leased for at most 604800 seconds and an active one for 60 more; both
  // limits are inclusive. So 604800.5 passes only while active, and 604860.001 passes in neither
  // state.
  const struct {
    double lease;
    bool finalized;
    bool accepted;
  } leases[] = {
      {604800, true, true},       {604800, false, true},     {604800.5, true, false},
      {604800.5, false, true},    {604860, false, true},     {604860, true, false},
      {604860.001, false, false}, {604860.001, true, false}, {infinity, false, false},
  };
  for (const auto& c : leases) {
    SCOPED_TRACE(std::to_string(c.lease) + (c.finalized ? " finalized" : " active"));
    const auto failure = spoolFailureOf([&] {
      SpoolRetentionAuthorization(recordsSession, now, now + c.lease, 0, c.finalized, 1, 1);
    });
    // An accepted lease must give nullopt, so the test fails both when a good lease is refused and
    // when a bad one gets through.
    EXPECT_EQ(failure, c.accepted ? std::nullopt : std::optional(Kind::invalidState));
  }

  // The lease is a valid 10 seconds in each row, so the refusal comes from the named value. NaN
  // has rows of its own because every ordered comparison with it is false, and a range test can
  // miss it.
  const struct {
    const char* name;
    double serverNow;
    double requestSent;
    std::int64_t generation;
    std::int64_t leaseVersion;
  } refused[] = {
      {"lease version 0", now, 0, 1, 0},        {"generation 0", now, 0, 0, 1},
      {"negative request time", now, -1, 1, 1}, {"request time 10^12", now, 1e12, 1, 1},
      {"NaN server time", NAN, 0, 1, 1},        {"NaN request time", now, NAN, 1, 1},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spoolFailureOf([&] {
                SpoolRetentionAuthorization(recordsSession, c.serverNow, now + 10, c.requestSent,
                                            false, c.generation, c.leaseVersion);
              }),
              Kind::invalidState);
  }
}

// Equal readings are allowed, since two calls in a row may fall within one tick of the clock.
TEST(TrustedSpoolClock, NeverGoesBackwards) {
  const double first = TrustedSpoolClock::now();
  const double second = TrustedSpoolClock::now();
  EXPECT_TRUE(std::isfinite(first));
  EXPECT_GE(second, first);
}

// Members are destroyed in reverse order, so the descriptor goes before the scratch directory it
// refers to. Each test gets a new fixture and therefore starts with an empty directory.
class SpoolFileRulesTest : public testing::Test {
 protected:
  std::filesystem::path path(const std::string& name) const { return scratch.path() / name; }

  // The stream is a temporary, so the content is flushed and the file closed before chmod runs.
  // The mode is set by chmod because the one given at creation depends on the process's umask.
  void writeFile(const std::string& name, const std::string& content, mode_t mode = 0600) {
    std::ofstream(path(name)) << content;
    ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
  }

  // Opening and reading sit in one callable, so a refusal by either step is reported the same way.
  std::optional<Kind> readFailure(const std::string& name, std::size_t maximum) {
    return spoolFailureOf([&] {
      auto fd = SpoolFileRules::openChild(directoryFD(), name);
      SpoolFileRules::readRegularFD(fd.get(), maximum);
    });
  }

  // Opened on first use and kept for the rest of the test. The fixture keeps ownership, and
  // callers must not close the number they get.
  int directoryFD() {
    if (!directory.valid()) directory = SpoolFileRules::openPrivateDirectory(scratch.path());
    return directory.get();
  }

  files::TemporaryDirectoryForTesting scratch;
  files::FileDescriptor directory;
};

// Each bad file differs from the good one in one respect: group access, a second hard link, being
// a symbolic link, or being a FIFO.
TEST_F(SpoolFileRulesTest, ReadsOnlyPrivateSingleLinkRegularFilesWithinTheLimit) {
  writeFile("good.sealed", "12345");
  writeFile("open.sealed", "12345", 0640);
  writeFile("linked.sealed", "12345");
  ASSERT_EQ(::link(path("linked.sealed").c_str(), path("second").c_str()), 0);
  // The link points to a file that would pass on its own, so its refusal is due to the link.
  ASSERT_EQ(::symlink("good.sealed", path("symlink.sealed").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so the check further down
  // also shows that the open does not hang.
  ASSERT_EQ(::mkfifo(path("fifo.sealed").c_str(), 0600), 0);

  // The limit is inclusive: 5 bytes pass with a maximum of 5 and fail below with a maximum of 4.
  EXPECT_EQ(readFailure("good.sealed", 5), std::nullopt);
  auto fd = SpoolFileRules::openChild(directoryFD(), "good.sealed");
  const auto bytes = SpoolFileRules::readRegularFD(fd.get(), 5);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "12345");

  EXPECT_EQ(readFailure("good.sealed", 4), Kind::spoolFailure);
  // A limit of 100 is far above the 5 bytes present, which rules out size as the reason for these
  // refusals.
  EXPECT_EQ(readFailure("open.sealed", 100), Kind::spoolFailure);
  EXPECT_EQ(readFailure("linked.sealed", 100), Kind::spoolFailure);
  EXPECT_EQ(readFailure("symlink.sealed", 100), Kind::spoolFailure);
  EXPECT_EQ(readFailure("fifo.sealed", 100), Kind::spoolFailure);
  EXPECT_EQ(readFailure("missing.sealed", 100), Kind::spoolFailure);
}

TEST_F(SpoolFileRulesTest, ExclusiveWriteNeverReplacesAndLeavesNothingBehindAfterAFault) {
  const std::string content(100000, 'x');
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size());
  {
    // Interrupted and partial writes are continued to the end.
    ScopedSpoolWriteFaultsForTesting faults({.maximumPerCall = 4093});
    // At no more than 4093 bytes a call, 100000 bytes need at least 25 writes. The inner block
    // ends the injected fault before the next checks.
    SpoolFileRules::writeExclusive(directoryFD(), "0.sealed", bytes);
  }
  struct stat status {};
  ASSERT_EQ(::lstat(path("0.sealed").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 100000);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_nlink, 1u);

  writeFile("1.sealed", "first");
  // The name is taken, so the write must fail and the old content must survive, which the stream
  // below reads back.
  EXPECT_EQ(
      spoolFailureOf([&] { SpoolFileRules::writeExclusive(directoryFD(), "1.sealed", bytes); }),
      Kind::spoolFailure);
  std::ifstream kept(path("1.sealed"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "first");

  // The link dangles on purpose. A write that followed it would create "nowhere", and the listing
  // at the end would show that name.
  ASSERT_EQ(::symlink("nowhere", path("2.sealed").c_str()), 0);
  EXPECT_EQ(
      spoolFailureOf([&] { SpoolFileRules::writeExclusive(directoryFD(), "2.sealed", bytes); }),
      Kind::spoolFailure);

  // One fault strikes halfway through the data, the other at the sync after it. Both use the same
  // name, and neither may leave a file there, not even one whose bytes are all written.
  for (const ScopedSpoolWriteFaultsForTesting::Faults& fault :
       {ScopedSpoolWriteFaultsForTesting::Faults{.failAfterBytes = 50000},
        ScopedSpoolWriteFaultsForTesting::Faults{.failSync = true}}) {
    ScopedSpoolWriteFaultsForTesting faults(fault);
    EXPECT_EQ(
        spoolFailureOf([&] { SpoolFileRules::writeExclusive(directoryFD(), "3.sealed", bytes); }),
        Kind::spoolFailure);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // The exact list rules out "3.sealed", the target of the dangling link and any temporary file
  // left behind.
  EXPECT_EQ(names, (std::vector<std::string>{"0.sealed", "1.sealed", "2.sealed"}));
}

// Covers making a private directory, accepting one that exists, and admitting a root path only if
// no link lies on it.
TEST_F(SpoolFileRulesTest, PrivateDirectoriesAndRootsWithoutLinks) {
  SpoolFileRules::privateDirectory(path("made"));
  struct stat status {};
  ASSERT_EQ(::lstat(path("made").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  SpoolFileRules::privateDirectory(path("made"));  // an existing one is accepted

  ASSERT_EQ(::mkdir(path("open").c_str(), 0755), 0);
  // mkdir's mode is cut down by the umask; with 077 the directory would come out as 0700 and be
  // accepted, so the mode is set again here.
  ASSERT_EQ(::chmod(path("open").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("made", path("link").c_str()), 0);
  writeFile("file", "");
  // In order: access for others, a link to a good directory, a plain file, and a parent that does
  // not exist and is not created on the way.
  for (const char* name : {"open", "link", "file", "missing/child"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(spoolFailureOf([&] { SpoolFileRules::privateDirectory(path(name)); }),
              Kind::spoolFailure);
  }

  // The system's temporary directory may itself lie behind a symbolic link, which admitRoot would
  // refuse, so the expected paths start from the resolved one.
  const std::filesystem::path real = std::filesystem::canonical(scratch.path());
  // The "." and the trailing slash are dropped, and "spool" need not exist yet.
  EXPECT_EQ(SpoolFileRules::admitRoot(real / "made" / "." / "spool/"), real / "made" / "spool");
  // A link is refused in the middle of the path here and as its last part below.
  EXPECT_EQ(spoolFailureOf([&] { SpoolFileRules::admitRoot(real / "link" / "spool"); }),
            Kind::spoolFailure);
  EXPECT_EQ(spoolFailureOf([&] { SpoolFileRules::admitRoot(real / "link"); }), Kind::spoolFailure);
  // A relative path is reported as invalidState, apart from the spoolFailure given for what is
  // found on disk.
  EXPECT_EQ(spoolFailureOf([&] { SpoolFileRules::admitRoot("relative/spool"); }),
            Kind::invalidState);
}

}  // namespace
}  // namespace norvale
