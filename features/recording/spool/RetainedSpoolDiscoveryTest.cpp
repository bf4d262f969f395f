/*
 * Runs discovery, listing and purge against real folders in a temporary directory, with the keys
 * held in memory. The fixture makes valid spools through RetainedAudioSpool; the tests then spoil
 * them on disk with renames, links, modes, edited manifests or locks, and check what is listed,
 * refused or deleted. A session's number forms the last twelve digits of its UUID, so results can
 * be read back as numbers. The key store in the fixture also records whether files were still
 * present when a key was removed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/recording/spool/MemoryAudioSpoolKeyStore.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedSpoolDiscovery.h"
#include "features/recording/spool/SpoolTestingForTesting.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

// The service's clock in these cases. Expiries are offsets from it: the default lease of 3600
// gives 800003600.
constexpr double discoveryServerNow = 800000000;

// Names each session by a number, so the cases read as "spool 3".
crypto::UUID numberedSession(int number) {
  // Room for the 36 characters of a UUID and the closing zero. The letters in the prefix matter:
  // without them the upper-case and lower-case names of a session would be the same, and the
  // renamed spool below would prove nothing.
  char text[37];
  std::snprintf(text, sizeof text, "abcdef00-0000-4000-8000-%012d", number);
  return *crypto::UUID::parse(text);
}

// Remembers, when a key is removed, whether its session's directory still
// held files, to show the order of a purge.
class OrderWitnessKeyStore final : public AudioSpoolKeyStore {
 public:
  explicit OrderWitnessKeyStore(std::filesystem::path root) : root_(std::move(root)) {}

  std::optional<std::vector<std::uint8_t>> read(const crypto::UUID& id) override {
    return memory.read(id);
  }
  void write(std::span<const std::uint8_t> key, const crypto::UUID& id) override {
    memory.write(key, id);
  }
  void remove(const crypto::UUID& id) override {
    // Looked at before the key is removed. The exists() test comes first because is_empty() throws
    // for a missing path; a folder that is gone and one that is empty both count as no files left.
    const auto directory = root_ / id.lowercaseString();
    filesLeftAtRemoval.push_back(std::filesystem::exists(directory) &&
                                 !std::filesystem::is_empty(directory));
    memory.remove(id);
  }
  std::vector<crypto::UUID> sessionsWithKeys() override { return memory.sessionsWithKeys(); }

  // Public so that a test can plant or count keys directly, without adding an entry to
  // filesLeftAtRemoval.
  MemoryAudioSpoolKeyStore memory;
  std::vector<bool> filesLeftAtRemoval;

 private:
  std::filesystem::path root_;
};

class RetainedSpoolDiscoveryTest : public testing::Test {
 public:
  // The temporary path is made canonical because a root reached through a link is refused. The
  // root itself is not created here; the first makeSpool does that, which lets a test start with a
  // missing root.
  RetainedSpoolDiscoveryTest()
      : root(std::filesystem::canonical(scratch.path()) / "NorvaleJP-AudioSpool"),
        keys(std::make_shared<OrderWitnessKeyStore>(root)),
        scope(RetainedSpoolScope("https://api.example.jp|0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b")) {}

  // A spool of `session` expiring `lease` s after the service's now, holding
  // `chunks` sealed chunks.
  void makeSpool(const crypto::UUID& session, int chunks, double lease = 3600,
                 bool finalized = false) {
    // The spool lives only until this function returns, so its lock on the folder is gone by the
    // time a test spoils the files or takes the lock itself.
    RetainedAudioSpool spool(RetainedAudioSpool::Options{
        .root = root,
        .sessionID = session,
        .keyStore = keys,
        .scope = scope,
        .authorization = SpoolRetentionAuthorization(
            session, discoveryServerNow, discoveryServerNow + lease, 0, finalized, 1, 1),
        .monotonicNow = [] { return 1.0; }});
    for (int i = 0; i < chunks; ++i) {
      // 480 bytes are 240 samples, so chunk i starts at sample i * 240: chunk 2 at 480. The fill
      // value differs by chunk, and so does the digest.
      const std::vector<std::uint8_t> pcm(480, static_cast<std::uint8_t>(i));
      spool.store(pcm, RetainedChunkMetadata::make(session, i, AudioSource::microphone, session,
                                                   i * 240, 0, pcm, 1));
    }
  }

  std::filesystem::path directoryOf(int number) const {
    return root / numberedSession(number).lowercaseString();
  }

  void editManifest(int number, const std::function<void(nlohmann::json&)>& edit) {
    const auto path = directoryOf(number) / "manifest.json";
    std::ifstream in(path);
    auto manifest = nlohmann::json::parse(in);
    in.close();
    edit(manifest);
    // Written over in place, so the file keeps its mode. The stream is a temporary and is closed
    // at the end of the statement, so the new text is complete when the next call reads it.
    std::ofstream(path, std::ios::trunc) << manifest.dump();
  }

  // The final authorization of an ended session whose retention ran out.
  SpoolRetentionAuthorization expiredGrant(int number, double expiresAt = discoveryServerNow + 3600,
                                           double serverNow = discoveryServerNow + 7200) const {
    // The default expiry equals the one makeSpool writes with its default lease, and the service's
    // now lies 3600 s after it. By default the grant therefore agrees with the manifest and the
    // retention is over.
    return SpoolRetentionAuthorization(numberedSession(number), serverNow, expiresAt, 0, true, 1,
                                       1);
  }

  int purge(int number, bool allowLegacy = false) {
    // The clock reads 5, later than the 0 the grant carries as the time of its request.
    return RetainedAudioSpool::purgeExpired(
        root, *keys, scope, expiredGrant(number), [] { return 5.0; }, allowLegacy);
  }

  std::vector<int> pendingNumbers(const std::set<std::string>& legacy = {}) {
    std::vector<int> numbers;
    for (const auto& d : RetainedAudioSpool::pendingDescriptors(root, scope, legacy)) {
      // Packs two numbers into one: spool 9 with two chunks becomes 902. The digits from position
      // 24 on are the session's number. This holds while a spool has fewer than 100 chunks.
      numbers.push_back(std::stoi(d.sessionID.lowercaseString().substr(24)) * 100 +
                        static_cast<int>(d.pendingChunks));
    }
    // Spools come in directory order, which the file system chooses.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  // Declared before `root`, whose initial value is taken from it, and destroyed after it.
  files::TemporaryDirectoryForTesting scratch;
  std::filesystem::path root;
  std::shared_ptr<OrderWitnessKeyStore> keys;
  RetainedSpoolScope scope;
};

TEST_F(RetainedSpoolDiscoveryTest, AMissingRootHasNothingPendingButCannotBeDiscovered) {
  EXPECT_TRUE(RetainedAudioSpool::pendingDescriptors(root, scope).empty());
  EXPECT_EQ(purge(1), 0);
  // A listing or a purge can answer for a missing root with nothing, but a question about one
  // session cannot, so it throws.
  EXPECT_EQ(
      spoolFailureOf([&] { RetainedAudioSpool::matchesScope(root, scope, numberedSession(1)); }),
      Kind::spoolFailure);
  EXPECT_EQ(spoolFailureOf([&] { RetainedSpoolDiscovery discovery(root, scope); }),
            Kind::spoolFailure);
}

TEST_F(RetainedSpoolDiscoveryTest, ARootReachedThroughALinkIsRefusedEverywhere) {
  makeSpool(numberedSession(1), 1);
  // Canonical again, so that the link made here is the only one in the path and must be the reason
  // for the refusals.
  const auto linked = std::filesystem::canonical(scratch.path()) / "linked";
  std::filesystem::create_directory_symlink(root, linked);
  EXPECT_EQ(spoolFailureOf([&] { RetainedAudioSpool::pendingDescriptors(linked, scope); }),
            Kind::spoolFailure);
  EXPECT_EQ(spoolFailureOf([&] {
              RetainedAudioSpool::purgeExpired(linked, *keys, scope, expiredGrant(1),
                                               [] { return 5.0; });
            }),
            Kind::spoolFailure);
  EXPECT_EQ(
      spoolFailureOf([&] { RetainedAudioSpool::matchesScope(linked, scope, numberedSession(1)); }),
      Kind::spoolFailure);
  EXPECT_EQ(spoolFailureOf([&] { RetainedSpoolDiscovery discovery(linked, scope); }),
            Kind::spoolFailure);
  // The refused purge went through the link to a real spool, whose chunk must still be there.
  EXPECT_TRUE(std::filesystem::exists(directoryOf(1) / "0.sealed"));
}

TEST_F(RetainedSpoolDiscoveryTest, PendingDescriptorsSkipEverySpoolThatIsNotPlainlyOurs) {
  // Two chunks each, so spoiling one chunk still leaves another. Spool 12 is sound but has none,
  // and so is not pending.
  for (int number = 1; number <= 11; ++number) makeSpool(numberedSession(number), 2);
  makeSpool(numberedSession(12), 0);
  // 1 stays as it is; each of the others is spoiled in one way.
  std::filesystem::rename(directoryOf(2),
                          root / numberedSession(2).uppercaseString());  // upper-case name
  // The real folder stays intact under another name, so spool 3 could be read if the link were
  // followed.
  std::filesystem::rename(directoryOf(3), root / "elsewhere");
  std::filesystem::create_directory_symlink(root / "elsewhere", directoryOf(3));
  ::chmod(directoryOf(4).c_str(), 0755);
  // Giving a folder to another user takes a privileged process; for an ordinary user the test
  // stops here.
  ASSERT_EQ(::chown(directoryOf(5).c_str(), 65534, 65534), 0);
  // The second name lies outside the session folder, so only the link count of the chunk gives it
  // away.
  ASSERT_EQ(::link((directoryOf(6) / "0.sealed").c_str(), (root / "hardlink").c_str()), 0);
  ::chmod((directoryOf(7) / "1.sealed").c_str(), 0604);
  // Spool 8 is bound to another scope, while spool 9 is bound to none and so is a legacy spool.
  // The two must be told apart: only the second can be accepted by naming its session.
  editManifest(8, [](auto& m) { m["scopeHash"] = std::string(64, '0'); });
  editManifest(9, [](auto& m) { m.erase("scopeHash"); });
  // A sound manifest in the wrong folder: it names session 1 but lies in the folder of session 10.
  editManifest(10, [](auto& m) { m["sessionID"] = numberedSession(1).uppercaseString(); });
  // The chunks stay, but without a manifest nothing binds them to a scope.
  std::filesystem::remove(directoryOf(11) / "manifest.json");
  std::filesystem::create_directory(root / "not-a-session");
  // A temporary left by a crashed write is not a chunk, and goes.
  const auto leftover = directoryOf(1) / ".ABCDEF01-2345-4678-89AB-CDEF01234567.tmp";
  std::ofstream(leftover) << "partial";
  ::chmod(leftover.c_str(), 0600);

  EXPECT_EQ(pendingNumbers(), (std::vector<int>{102}));
  EXPECT_FALSE(std::filesystem::exists(leftover));
  // The legacy spool counts once its session is recognised.
  EXPECT_EQ(pendingNumbers({numberedSession(9).lowercaseString()}), (std::vector<int>{102, 902}));

  RetainedSpoolDiscovery discovery(root, scope, {numberedSession(9).lowercaseString()});
  // The root holds 15 entries, fewer than a page may examine, and fewer than 32 candidates, so one
  // page reaches the end.
  const auto page = discovery.nextPage(32);
  EXPECT_TRUE(page.completedCycle);
  // Discovery does not look at chunks: spools 6 and 7 are candidates, and
  // so is spool 12, which has none.
  std::vector<std::string> candidates;
  for (const auto& candidate : page.descriptors) {
    candidates.push_back(candidate.sessionID.lowercaseString().substr(24));
  }
  std::sort(candidates.begin(), candidates.end());
  EXPECT_EQ(candidates, (std::vector<std::string>{"000000000001", "000000000006", "000000000007",
                                                  "000000000009", "000000000012"}));
  EXPECT_TRUE(discovery.matchesCurrentScope(numberedSession(1)));
  // Spool 9 was a candidate a moment ago through the set given to the constructor, but this
  // question does not consult that set.
  EXPECT_FALSE(discovery.matchesCurrentScope(numberedSession(9)));
  EXPECT_FALSE(discovery.matchesCurrentScope(numberedSession(8)));
  EXPECT_TRUE(RetainedAudioSpool::matchesScope(root, scope, numberedSession(1)));
  EXPECT_FALSE(RetainedAudioSpool::matchesScope(root, scope, numberedSession(9)));
  // The static form takes the recognised sessions as an argument, so here spool 9 does match.
  EXPECT_TRUE(RetainedAudioSpool::matchesScope(root, scope, numberedSession(9),
                                               {numberedSession(9).lowercaseString()}));
  EXPECT_FALSE(RetainedAudioSpool::matchesScope(root, scope, numberedSession(3)));

  // The sweeper's discovery takes every legacy spool and every folder
  // without a manifest (marked as such), and only those besides its own.
  RetainedSpoolDiscovery sweeping(root, scope, RetainedSpoolDiscovery::EveryLegacySpool{});
  std::vector<std::string> swept;
  for (const auto& candidate : sweeping.nextPage(32).descriptors) {
    swept.push_back(candidate.sessionID.lowercaseString().substr(24) +
                    (candidate.withoutManifest ? " without manifest" : ""));
  }
  std::sort(swept.begin(), swept.end());
  EXPECT_EQ(swept, (std::vector<std::string>{"000000000001", "000000000006", "000000000007",
                                             "000000000009", "000000000011 without manifest",
                                             "000000000012"}));
  EXPECT_TRUE(sweeping.isWithoutManifest(numberedSession(11)));
  // Spool 9 has a manifest that only lacks its scope hash, which is not the same as having no
  // manifest.
  EXPECT_FALSE(sweeping.isWithoutManifest(numberedSession(9)));
  EXPECT_TRUE(sweeping.matchesCurrentScope(numberedSession(9)));
  // Taking every legacy spool does not extend to spools bound to another scope.
  EXPECT_FALSE(sweeping.matchesCurrentScope(numberedSession(8)));
}

TEST_F(RetainedSpoolDiscoveryTest, PagesContinueAndStartOverAfterACompletedCycle) {
  // Spools without chunks are enough, as discovery reads only manifests. 300 is more than one page
  // may return or examine, so the cursor has to carry on between calls.
  for (int number = 0; number < 300; ++number) makeSpool(numberedSession(number), 0);
  RetainedSpoolDiscovery discovery(root, scope);
  // Both limits are checked before the cursor moves, so the cycle below still begins at the first
  // entry.
  EXPECT_EQ(spoolFailureOf([&] { discovery.nextPage(0); }), Kind::invalidState);
  EXPECT_EQ(spoolFailureOf([&] { discovery.nextPage(33); }), Kind::invalidState);

  std::set<std::string> seen;
  std::string firstOfCycle;
  int pages = 0;
  for (;;) {
    const auto page = discovery.nextPage(32);
    ++pages;
    for (const auto& candidate : page.descriptors) {
      if (firstOfCycle.empty()) firstOfCycle = candidate.sessionID.lowercaseString();
      // The insertion fails if a session is given twice, and the size check after the loop shows
      // that none was missed.
      EXPECT_TRUE(seen.insert(candidate.sessionID.lowercaseString()).second);
    }
    if (page.completedCycle) break;
    // Stops the test if the end is never reported.
    ASSERT_LT(pages, 20);
  }
  EXPECT_EQ(seen.size(), 300u);
  EXPECT_EQ(pages, 10);  // nine full pages and the twelve left
  // The completed cycle makes this call rewind. The folder has not changed in between, so the same
  // entry comes first.
  const auto again = discovery.nextPage(1);
  ASSERT_EQ(again.descriptors.size(), 1u);
  EXPECT_EQ(again.descriptors[0].sessionID.lowercaseString(), firstOfCycle);
}

TEST_F(RetainedSpoolDiscoveryTest, PurgeRemovesTheKeyBeforeAnyFile) {
  // Finalized and with the default lease, so the manifest has the same expiry as the grant that
  // purge() uses.
  makeSpool(numberedSession(1), 3, 3600, true);
  // Three chunks still give 1: the result counts the spool, not its files.
  EXPECT_EQ(purge(1), 1);
  // One entry means the key was removed once, and true that files were still there. Sealed chunks
  // cannot be opened without their key, so a purge cut short after this step leaves no readable
  // audio.
  EXPECT_EQ(keys->filesLeftAtRemoval, std::vector<bool>{true});
  EXPECT_FALSE(std::filesystem::exists(directoryOf(1)));
  EXPECT_TRUE(keys->memory.keys.empty());
  EXPECT_TRUE(std::filesystem::exists(root));

  // A spool that is already gone takes its forgotten key along.
  keys->memory.keys[numberedSession(2).lowercaseString()].assign(32, 1);
  EXPECT_EQ(purge(2), 0);
  EXPECT_TRUE(keys->memory.keys.empty());

  // So does a directory whose manifest was never written.
  std::filesystem::create_directory(directoryOf(3));
  // A new folder gets its mode from the umask and is often open to others, which would be refused
  // as not private. This sets it to 0700.
  std::filesystem::permissions(directoryOf(3), std::filesystem::perms::owner_all);
  const auto leftover = directoryOf(3) / ".ABCDEF01-2345-4678-89AB-CDEF01234567.tmp";
  std::ofstream(leftover) << "x";
  ::chmod(leftover.c_str(), 0600);
  // No manifest is left to compare with the grant, yet the folder and its temporary go, and the
  // result counts it as one.
  EXPECT_EQ(purge(3), 1);
  EXPECT_FALSE(std::filesystem::exists(directoryOf(3)));
}

// What another instance of the program does to a session it records: its
// lock on the session's folder, taken as that process would.
int holdAsAnotherInstance(const std::filesystem::path& directory) {
  // A flock belongs to the opened file, not to the process. A second open of the folder therefore
  // competes for the lock just as another process would, and the caller keeps the lock until it
  // closes the descriptor.
  const int held = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // LOCK_NB makes a held lock fail at once; without it the test would wait for itself for ever.
  if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0) return -1;
  return held;
}

// Two instances share the data folder: a session the other one holds is
// neither listed nor purged nor opened, and its in-flight temporary stays;
// once it lets go, the leftover goes and the spool is listed. A session a
// handle of this process holds is still listed here, and the other instance
// cannot take it.
TEST_F(RetainedSpoolDiscoveryTest, ASessionAnotherInstanceHoldsIsLeftAlone) {
  makeSpool(numberedSession(1), 2, 3600, true);
  const auto inFlight = directoryOf(1) / ".ABCDEF01-2345-4678-89AB-CDEF01234567.tmp";
  std::ofstream(inFlight) << "half a chunk";
  ::chmod(inFlight.c_str(), 0600);
  const int held = holdAsAnotherInstance(directoryOf(1));
  ASSERT_GE(held, 0);
  // A listing passes over the held session silently, while the purge and the opening below must
  // report it.
  EXPECT_EQ(pendingNumbers(), std::vector<int>{});
  EXPECT_TRUE(std::filesystem::exists(inFlight));
  // The spool is final and its retention is over, so the lock is the only thing in the way.
  EXPECT_EQ(spoolFailureOf([&] { purge(1); }), Kind::spoolFailure);
  EXPECT_EQ(keys->memory.keys.count(numberedSession(1).lowercaseString()), 1u);
  EXPECT_TRUE(std::filesystem::exists(directoryOf(1) / "0.sealed"));
  EXPECT_EQ(spoolFailureOf([&] {
              RetainedAudioSpool(RetainedAudioSpool::Options{.root = root,
                                                             .sessionID = numberedSession(1),
                                                             .keyStore = keys,
                                                             .scope = scope,
                                                             .existingOnly = true});
            }),
            Kind::spoolFailure);
  ::close(held);
  // Closing the descriptor released the lock, and the same listing now finds spool 1 and clears
  // its temporary.
  EXPECT_EQ(pendingNumbers(), std::vector<int>{102});
  EXPECT_FALSE(std::filesystem::exists(inFlight));

  makeSpool(numberedSession(2), 1);
  RetainedAudioSpool ours(RetainedAudioSpool::Options{.root = root,
                                                      .sessionID = numberedSession(2),
                                                      .keyStore = keys,
                                                      .scope = scope,
                                                      .existingOnly = true});
  // Spool 2 is locked as well, by `ours`, but a lock of this process does not hide a session from
  // its own listing.
  EXPECT_EQ(pendingNumbers(), (std::vector<int>{102, 201}));
  // Shows that the handle does hold the lock, and that the listing just made did not release it.
  EXPECT_EQ(holdAsAnotherInstance(directoryOf(2)), -1);
}

// Where a file system cannot rename without replacing, a chunk is linked
// under its name and its temporary unlinked; a crash between the two leaves
// the chunk with two links, which no listing or purge accepts. The
// temporary that is the chunk goes first, and the chunk is whole again.
TEST_F(RetainedSpoolDiscoveryTest, ATemporaryThatIsAChunksSecondLinkIsRemoved) {
  // Two spools, because the listing and the purge are each to be shown mending a chunk by
  // themselves.
  for (const int number : {1, 2}) {
    makeSpool(numberedSession(number), 1, 3600, true);
    ASSERT_EQ(::link((directoryOf(number) / "0.sealed").c_str(),
                     (directoryOf(number) / ".ABCDEF01-2345-4678-89AB-CDEF01234567.tmp").c_str()),
              0);
  }
  // Both chunks are counted, so the temporaries went before the chunks were examined; with two
  // links a chunk would have been refused.
  EXPECT_EQ(pendingNumbers(), (std::vector<int>{101, 201}));
  struct stat status {};
  ASSERT_EQ(::lstat((directoryOf(1) / "0.sealed").c_str(), &status), 0);
  // One link is left, and it is the chunk's own name: the data was not touched when the temporary
  // was unlinked.
  EXPECT_EQ(status.st_nlink, 1u);
  EXPECT_FALSE(
      std::filesystem::exists(directoryOf(1) / ".ABCDEF01-2345-4678-89AB-CDEF01234567.tmp"));

  // The listing above already mended spool 2, so the second link is made anew, under another
  // temporary name, for the purge to deal with.
  ASSERT_EQ(::link((directoryOf(2) / "0.sealed").c_str(),
                   (directoryOf(2) / ".ABCDEF01-2345-4678-89AB-CDEF01234568.tmp").c_str()),
            0);
  EXPECT_EQ(purge(2), 1);
  EXPECT_FALSE(std::filesystem::exists(directoryOf(2)));
}

TEST_F(RetainedSpoolDiscoveryTest, PurgeRefusesBeforeDeletingAnything) {
  // One refusal: `spoil` changes the spool on disk, `purge` makes the attempt, and `failure` is
  // the kind it must throw.
  struct Case {
    const char* name;
    std::function<void(RetainedSpoolDiscoveryTest&)> spoil;
    std::function<int(RetainedSpoolDiscoveryTest&)> purge;
    Kind failure;
  };
  // For the cases where the grant or the clock is at fault and the disk is left as it was.
  // Everything is captured by value, since the result is called long after this lambda has
  // returned.
  const auto purgeWith = [](SpoolRetentionAuthorization authorization, double now = 5) {
    return [authorization, now](RetainedSpoolDiscoveryTest& t) {
      return RetainedAudioSpool::purgeExpired(t.root, *t.keys, t.scope, authorization,
                                              [now] { return now; });
    };
  };
  const auto session = numberedSession(1);
  // The first three cases vary the grant, the rest the disk. A grant that does not fit gives
  // invalidState, and files that are not acceptable give spoolFailure. The expiry is tested at its
  // edge: now is 3599 against 3600.
  const Case cases[] = {
      {"not final", [](auto&) {},
       purgeWith(SpoolRetentionAuthorization(session, discoveryServerNow + 7200,
                                             discoveryServerNow + 3600, 0, false, 1, 1)),
       Kind::invalidState},
      {"the service's now one second before the expiry", [](auto&) {},
       purgeWith(SpoolRetentionAuthorization(session, discoveryServerNow + 3599,
                                             discoveryServerNow + 3600, 0, true, 1, 1)),
       Kind::invalidState},
      {"the clock before the request", [](auto&) {},
       purgeWith(SpoolRetentionAuthorization(session, discoveryServerNow + 7200,
                                             discoveryServerNow + 3600, 10, true, 1, 1)),
       Kind::invalidState},
      {"a final manifest of another expiry",
       [](auto& t) {
         // Both expiries, 3000 and 3600, lie before the grant's now of 7200, so it is their
         // difference that is refused and not a retention still running.
         t.editManifest(1, [](auto& m) {
           m["finalized"] = true;
           m["expiresAt"] = discoveryServerNow + 3000;
         });
       },
       [](auto& t) { return t.purge(1); }, Kind::invalidState},
      {"a legacy manifest without permission",
       [](auto& t) { t.editManifest(1, [](auto& m) { m.erase("scopeHash"); }); },
       [](auto& t) { return t.purge(1); }, Kind::invalidState},
      {"another scope",
       [](auto& t) { t.editManifest(1, [](auto& m) { m["scopeHash"] = std::string(64, 'f'); }); },
       [](auto& t) { return t.purge(1); }, Kind::invalidState},
      {"a hard-linked chunk",
       [](auto& t) {
         // The extra name lies in the root, outside the session folder, and goes with the root
         // before the next case.
         ASSERT_EQ(::link((t.directoryOf(1) / "1.sealed").c_str(), (t.root / "copy").c_str()), 0);
       },
       [](auto& t) { return t.purge(1); }, Kind::spoolFailure},
      {"a world-readable chunk",
       [](auto& t) { ::chmod((t.directoryOf(1) / "1.sealed").c_str(), 0604); },
       [](auto& t) { return t.purge(1); }, Kind::spoolFailure},
      {"a subdirectory",
       [](auto& t) { std::filesystem::create_directory(t.directoryOf(1) / "sub"); },
       [](auto& t) { return t.purge(1); }, Kind::spoolFailure},
      {"a session directory that is a link",
       [](auto& t) {
         std::filesystem::rename(t.directoryOf(1), t.root / "elsewhere");
         std::filesystem::create_directory_symlink(t.root / "elsewhere", t.directoryOf(1));
       },
       [](auto& t) { return t.purge(1); }, Kind::spoolFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing. The copies and moved folders of earlier cases lie inside the
    // root and go with it.
    std::filesystem::remove_all(root);
    keys->memory.keys.clear();
    keys->filesLeftAtRemoval.clear();
    makeSpool(session, 2);
    c.spoil(*this);
    EXPECT_EQ(spoolFailureOf([&] { c.purge(*this); }), c.failure);
    // The key goes first in a purge, so a key still stored and no removal recorded show that the
    // refusal came before the first deletion.
    EXPECT_EQ(keys->memory.keys.size(), 1u);
    EXPECT_TRUE(keys->filesLeftAtRemoval.empty());
    // exists() follows links, so a linked session folder is still found under its own name;
    // `elsewhere` is looked at when that name no longer leads to the chunk.
    const auto directory =
        std::filesystem::exists(directoryOf(1) / "0.sealed") ? directoryOf(1) : root / "elsewhere";
    EXPECT_TRUE(std::filesystem::exists(directory / "0.sealed"));
    EXPECT_TRUE(std::filesystem::exists(directory / "manifest.json"));
  }

  // The same legacy spool goes once the caller allows binding it.
  std::filesystem::remove_all(root);
  keys->memory.keys.clear();
  makeSpool(session, 2);
  editManifest(1, [](auto& m) { m.erase("scopeHash"); });
  // The same manifest was refused in the loop above; only the permission differs, so the
  // permission alone decides.
  EXPECT_EQ(purge(1, true), 1);
}

}  // namespace
}  // namespace norvale
