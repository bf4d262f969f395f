/*
 * Runs the staging store against a real directory tree, with a fake secret store, a clock the
 * tests move by hand and a hook called at the stages of a save. A test saves through `store_` and
 * then looks at the note's folder itself, so the store's answer and the files on disk are checked
 * separately. `now_` feeds only the store's deadline, while sweep() takes its wall-clock time as
 * an argument. Steps have to follow the record's order, and a replacement has to name the copy
 * that is stored at that moment, so the tests carry the last saved record along.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "features/notes/images/staging/KeychainNoteImageStagingKeys.h"
#include "features/notes/images/staging/NoteImageStagingFixturesForTesting.h"
#include "features/notes/images/staging/NoteImageStagingLocation.h"
#include "features/notes/images/staging/NoteImageStagingStore.h"
#include "features/notes/images/staging/NoteImageStagingTreeForTesting.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using Kind = NoteImageStagingFailure::Kind;
using State = NoteImageStagingState;
using Stage = NoteImageStagingStore::FaultStage;
using namespace staging_testing;
namespace fs = std::filesystem;

// The quota tests need intents of their own: a third create under a stored intent could be refused
// as a duplicate instead of for the quota.
constexpr const char* kSecondIntent = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kThirdIntent = "9b2c1c7e-6a4d-4d3e-8f6a-2b1c0d9e8f7a";

// A type of its own, not a NoteImageStagingFailure, so that a test catching it proves the store
// passes the hook's exception on unchanged.
struct StopAt : std::runtime_error {
  StopAt() : std::runtime_error("stopped") {}
};

// One enrolled staging root with a fake key store, a virtual clock and a
// fault hook that stops a save at a chosen stage.
struct StagingBench {
  // The lambdas below hold `this`. That stays valid because `tree_` can be neither copied nor
  // moved, and so neither can the bench.
  StagingBench()
      : anchor_(tree_.make("data")),
        secrets_(std::make_shared<FakeGenericPasswordStore>()),
        keys_(std::make_shared<KeychainNoteImageStagingKeys>(secrets_)) {
    location_ = NoteImageStagingLocation::enroll(anchor_ / "NoteImages", anchor_);
    store_ = std::make_unique<NoteImageStagingStore>(
        location_, keys_, nullptr, [this] { return now_; },
        [this](Stage stage) {
          // The test's own action runs before the stop, so at one stage a test can change files
          // and still have the save end there.
          if (onStage_) onStage_(stage);
          // An empty `stopAt_` equals no stage, so saves run through until a test sets it.
          if (stopAt_ == stage) throw StopAt();
        });
  }

  // Builds the account/workspace/note path from the scope's hashes without asking the store, so a
  // test can look at the disk even while the store refuses the account.
  fs::path noteDirectory(const NoteImageStagingScope& s = scope()) const {
    return location_->root() / s.accountHash() / s.workspaceHash() / s.noteHash();
  }

  std::vector<std::string> filesOf(const NoteImageStagingScope& s = scope()) const {
    std::vector<std::string> names;
    // The folder does not exist before the first save for the note; that counts as holding no
    // files.
    if (!fs::exists(noteDirectory(s))) return names;
    for (const auto& entry : fs::directory_iterator(noteDirectory(s))) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  int temporaries(const NoteImageStagingScope& s = scope()) const {
    const auto names = filesOf(s);
    return static_cast<int>(std::count_if(
        names.begin(), names.end(), [](const auto& n) { return n.starts_with(".pending-"); }));
  }

  // Members are initialised in this order and destroyed in reverse: `anchor_` needs `tree_`,
  // `keys_` needs `secrets_`, and the tree is removed only after the store is gone.
  PrivateTreeForTesting tree_;
  fs::path anchor_;
  std::shared_ptr<FakeGenericPasswordStore> secrets_;
  std::shared_ptr<KeychainNoteImageStagingKeys> keys_;
  std::shared_ptr<NoteImageStagingLocation> location_;
  std::unique_ptr<NoteImageStagingStore> store_;
  // Seconds, as the store's Clock wants. Time stands still unless a test adds to it.
  double now_ = 100;
  std::optional<Stage> stopAt_;
  std::function<void(Stage)> onStage_;
  // Never throws, which tells the store that the caller still owns the work.
  NoteImageStagingStore::Owner owner_ = [] {};
};

// Changes one Base64 character of a staged file in place and sets its
// modification time back, so that only its content tells.
void changeInPlace(const fs::path& file) {
  // The ASSERT macros return from the function they stand in, so this one has to return void, and
  // a failure here ends only the helper.
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char c = 0;
  const off_t at = status.st_size / 2;
  ASSERT_EQ(::pread(fd, &c, 1, at), 1);
  // 'A' becomes 'B' and anything else becomes 'A', so the byte is certain to differ, while the
  // file keeps its length and its inode.
  c = c == 'A' ? 'B' : 'A';
  ASSERT_EQ(::pwrite(fd, &c, 1, at), 1);
  // Both times come from the stat made before the write. The change time cannot be set back this
  // way and still moves.
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

// Deriving from the bench gives each test a fresh root. Tests that loop over cases build a further
// StagingBench per case instead, so that one case's leftovers cannot reach the next.
class NoteImageStagingStoreTest : public ::testing::Test, public StagingBench {};

TEST_F(NoteImageStagingStoreTest, CarriesOneImageFromCreationToRetirement) {
  auto record = initial();
  const auto created = store_->createInitial(record, true, owner_);
  EXPECT_TRUE(created.cleanupConfirmed);
  // A ready record has no request in doubt yet. The loop below shows the flag true exactly for the
  // states where isUnknown() holds.
  EXPECT_FALSE(created.durabilityReadyForDispatch());
  EXPECT_EQ(filesOf(), std::vector<std::string>{std::string(kIntent) + ".json"});
  EXPECT_EQ(secrets_->itemCount(), 1u) << "the account key is made with the first record";

  // Every step is saved before its request and after its reply, each time
  // replacing the stored copy and leaving no temporary behind.
  for (State step : {State::beginUnknown, State::beginAck, State::uploadUnknown, State::uploadAck,
                     State::completeUnknown, State::completeAck, State::placementReady,
                     State::placementUnknown, State::committed}) {
    // `next` is built from the record saved last, and `record` moves on at the end of the pass,
    // because replace() compares its `previous` with the stored copy.
    const auto next = advancedTo(step, record);
    const auto saved = store_->replace(next, record, owner_);
    EXPECT_TRUE(saved.cleanupConfirmed) << rawValue(step);
    EXPECT_EQ(saved.durabilityReadyForDispatch(), isUnknown(step)) << rawValue(step);
    EXPECT_EQ(temporaries(), 0) << rawValue(step);
    EXPECT_TRUE(store_->load(scope(), kIntent, owner_).sameValue(next)) << rawValue(step);
    record = next;
  }
  EXPECT_EQ(store_->currentIntents(scope(), owner_), std::vector<std::string>{kIntent});
  const auto inventory = store_->inspect(scope(), owner_);
  EXPECT_EQ(inventory.logicalIntents, 1);
  EXPECT_EQ(inventory.quarantinedFiles, 0);
  EXPECT_GT(inventory.actualBytes, 0);

  // Works only because the loop ended in `committed` and `record` equals the stored copy.
  store_->retireCommitted(record, owner_);
  EXPECT_TRUE(filesOf().empty());
  EXPECT_TRUE(fs::exists(noteDirectory())) << "emptied folders stay";
  // Equal to a default inventory: the empty folders left behind count for nothing.
  EXPECT_EQ(store_->inspect(scope(), owner_), NoteImageStagingInventory{});
}

TEST_F(NoteImageStagingStoreTest, StoredFilesAreSealedPrivateAndBound) {
  store_->createInitial(initial(), true, owner_);
  const fs::path file = noteDirectory() / (std::string(kIntent) + ".json");
  struct stat status {};
  // lstat does not follow links, so the mode checked is that of the entry itself.
  ASSERT_EQ(::lstat(file.c_str(), &status), 0);
  // The mask keeps the set-id and sticky bits too, so the mode has to be exactly 0600.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.starts_with("{\"ciphertext\":"));
  // The name searched for is also part of the scope's associated data, which is bound to the
  // envelope but must not appear in the file.
  EXPECT_EQ(text.find("zunka.note-image-staging"), std::string::npos) << "nothing in the clear";
}

TEST_F(NoteImageStagingStoreTest, RefusesWhatTheProtocolForbids) {
  const auto record = initial();
  EXPECT_EQ(failureOf([&] { store_->createInitial(record, false, owner_); }), Kind::stale);
  // Here the import is explicit, so the refusal comes from the state alone.
  EXPECT_EQ(
      failureOf([&] { store_->createInitial(advancedTo(State::beginUnknown), true, owner_); }),
      Kind::stale);
  store_->createInitial(record, true, owner_);
  // The same intent again is `durability`, not `quota`: the account holds only one image so far.
  EXPECT_EQ(failureOf([&] { store_->createInitial(record, true, owner_); }), Kind::durability);

  // A previous record that is not the stored copy writes nothing.
  const auto beginUnknown = advancedTo(State::beginUnknown);
  const auto beginAck = advancedTo(State::beginAck);
  // beginAck to uploadUnknown is a permitted step, so the call gets as far as comparing `previous`
  // with the stored copy, which is still the ready one.
  EXPECT_EQ(failureOf([&] { store_->replace(advancedTo(State::uploadUnknown), beginAck, owner_); }),
            Kind::stale);
  EXPECT_TRUE(store_->load(scope(), kIntent, owner_).sameValue(record));
  EXPECT_EQ(failureOf([&] { store_->replace(beginAck, record, owner_); }), Kind::corrupt)
      << "a jump the record refuses, before any lock";

  // An intent in upper case is refused for its spelling and is not looked up as a lower-case one.
  EXPECT_EQ(
      failureOf([&] { store_->load(scope(), "886313E1-3B8A-4372-9B90-0C9AEE199E5D", owner_); }),
      Kind::corrupt);
  // Only a committed record may be retired, and this one is merely in doubt.
  EXPECT_EQ(failureOf([&] { store_->retireCommitted(beginUnknown, owner_); }), Kind::stale);
}

// The old copy is read before the exchange and both names after it; a byte
// changed in place at any of those points (identity unchanged) fails the
// save, which then tells the caller nothing is durable.
TEST_F(NoteImageStagingStoreTest, ContentChangedDuringASaveFailsItsReadBacks) {
  // Before the exchange the final name holds the old copy and the temporary name the new one;
  // afterwards it is the other way round. `temporary` therefore picks a different copy depending
  // on the stage.
  const struct {
    const char* name;
    Stage stage;
    bool temporary;  // the file under the temporary name, else the final one
  } cases[] = {
      {"the old copy before the exchange", Stage::beforePublish, false},
      {"the new copy after the exchange", Stage::afterParentSync, false},
      {"the old copy after the exchange", Stage::afterParentSync, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StagingBench fresh;
    const auto ready = initial();
    fresh.store_->createInitial(ready, true, fresh.owner_);
    // Set only after createInitial, which passes through the same stages and would otherwise be
    // disturbed itself.
    fresh.onStage_ = [&](Stage stage) {
      if (stage != c.stage) return;
      for (const auto& name : fresh.filesOf()) {
        if (name.starts_with(".pending-") == c.temporary)
          changeInPlace(fresh.noteDirectory() / name);
      }
    };
    EXPECT_EQ(failureOf([&] {
                fresh.store_->replace(advancedTo(State::beginUnknown), ready, fresh.owner_);
              }),
              Kind::durability);
  }
}

// The stored copy is compared as stored, whoever wrote it last: a copy
// another store sealed is opened and compared; one changed on disk fails
// to open and is left as it is.
TEST_F(NoteImageStagingStoreTest, AStoredCopyNotWrittenHereIsOpenedAndCompared) {
  const auto ready = initial();
  store_->createInitial(ready, true, owner_);
  // Shares the location and the keys, so it can open and seal the same files, but has its own
  // memory of what it published.
  NoteImageStagingStore other(location_, keys_);
  // Saving the same record again is permitted. The file now holds an envelope `store_` did not
  // write, so what `store_` remembers no longer matches it and the next replace has to open the
  // file.
  other.replace(ready, ready, owner_);
  const auto beginUnknown = advancedTo(State::beginUnknown);
  EXPECT_TRUE(store_->replace(beginUnknown, ready, owner_).cleanupConfirmed);

  const fs::path file = noteDirectory() / (std::string(kIntent) + ".json");
  // This time the stored copy was written by `store_` itself. The changed byte alone makes it
  // differ from the remembered print, and opening it then fails, hence `corrupt` and not `stale`.
  changeInPlace(file);
  const auto before = fs::file_size(file);
  EXPECT_EQ(failureOf([&] {
              store_->replace(advancedTo(State::beginAck, beginUnknown), beginUnknown, owner_);
            }),
            Kind::corrupt);
  // The failure comes before a temporary file is made, so the account is not quarantined by it.
  EXPECT_EQ(filesOf(), std::vector<std::string>{std::string(kIntent) + ".json"});
  EXPECT_EQ(fs::file_size(file), before);
}

TEST_F(NoteImageStagingStoreTest, AnAccountHoldsTwoImagesWhicheverNotes) {
  store_->createInitial(initial(scope(), kIntent), true, owner_);
  store_->createInitial(initial(scope(NoteImageDocumentKind::raw, kOtherNote), kSecondIntent), true,
                        owner_);
  EXPECT_EQ(failureOf([&] { store_->createInitial(initial(scope(), kThirdIntent), true, owner_); }),
            Kind::quota);
  // The second image belongs to another note, yet inspect() on this scope counts it: the inventory
  // covers the account.
  EXPECT_EQ(store_->inspect(scope(), owner_).logicalIntents, 2);
}

TEST_F(NoteImageStagingStoreTest, KeysAreMadeOnlyForAnEmptyAccount) {
  EXPECT_EQ(store_->currentIntents(scope(), owner_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(location_->root() / scope().accountHash())) << "listing creates nothing";
  store_->createInitial(initial(), true, owner_);
  // Takes away the account's key while its record stays on disk.
  secrets_->remove({"jp.quorel.note-image-staging", scope().accountHash()});
  EXPECT_EQ(failureOf([&] { store_->load(scope(), kIntent, owner_); }), Kind::keyUnavailable);
  // A new intent, so neither a duplicate nor the quota can be the reason. A fresh key here would
  // hide that the existing record can no longer be opened.
  EXPECT_EQ(
      failureOf([&] { store_->createInitial(initial(scope(), kSecondIntent), true, owner_); }),
      Kind::keyUnavailable);
  EXPECT_EQ(secrets_->itemCount(), 0u) << "no key is minted over existing records";
  secrets_->setUnavailable(true);
  EXPECT_EQ(failureOf([&] { store_->load(scope(), kIntent, owner_); }), Kind::keyUnavailable);
}

// What is on disk after a save stopped at each stage, and what the next
// operation then does.
TEST_F(NoteImageStagingStoreTest, EachFaultStageThenTheNextOperation) {
  struct Case {
    Stage stage;
    bool replacing;
    int temporariesLeft;
    std::optional<State> storedState;  // the record file's state, or none
  };
  // Creating renames the temporary file away, so from afterPublish on nothing is left over.
  // Replacing exchanges the names, so from afterPublish on the temporary name holds the old copy
  // and the record file the new state. Before publishing, a leftover is the new copy and the
  // record file is untouched.
  const Case cases[] = {
      {Stage::beforeTemp, false, 0, std::nullopt},
      {Stage::afterTempSync, false, 1, std::nullopt},
      {Stage::beforePublish, false, 1, std::nullopt},
      {Stage::afterPublish, false, 0, State::ready},
      {Stage::afterParentSync, false, 0, State::ready},
      {Stage::beforeTemp, true, 0, State::ready},
      {Stage::afterTempSync, true, 1, State::ready},
      {Stage::beforePublish, true, 1, State::ready},
      {Stage::afterPublish, true, 1, State::beginUnknown},
      {Stage::beforeParentSync, true, 1, State::beginUnknown},
      {Stage::afterParentSync, true, 1, State::beginUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.stage)) +
                 (c.replacing ? " replacing" : " creating"));
    StagingBench fresh;
    auto& store = *fresh.store_;
    const auto ready = initial();
    const auto next = advancedTo(State::beginUnknown);
    if (c.replacing) store.createInitial(ready, true, fresh.owner_);
    // Set after the first create, which has to succeed for the replacing cases.
    fresh.stopAt_ = c.stage;
    EXPECT_THROW(c.replacing ? store.replace(next, ready, fresh.owner_)
                             : store.createInitial(ready, true, fresh.owner_),
                 StopAt);
    fresh.stopAt_.reset();
    EXPECT_EQ(fresh.temporaries(), c.temporariesLeft);
    if (c.temporariesLeft > 0) {
      // A leftover quarantines the account until a sweep removes it.
      EXPECT_EQ(failureOf([&] { store.currentIntents(scope(), fresh.owner_); }), Kind::durability);
      // One millisecond after creation and with every intent kept, no record qualifies, so the
      // sweep can remove only temporary files.
      const auto swept = store.sweep(
          scope(), kCreatedAt + 1, [](const std::string&) { return true; }, fresh.owner_);
      EXPECT_EQ(swept.temporaries, c.temporariesLeft);
      EXPECT_EQ(swept.records, 0);
    }
    if (c.storedState) {
      const auto stored = store.load(scope(), kIntent, fresh.owner_);
      EXPECT_EQ(stored.state(), *c.storedState);
      // The next step goes on from whatever was stored.
      const auto after = advancedTo(
          stored.state() == State::ready ? State::beginUnknown : State::beginAck, stored);
      EXPECT_TRUE(store.replace(after, stored, fresh.owner_).cleanupConfirmed);
    } else {
      // Nothing was published, so the intent is still free and the very same create succeeds.
      EXPECT_EQ(store.currentIntents(scope(), fresh.owner_), std::vector<std::string>{});
      EXPECT_TRUE(store.createInitial(ready, true, fresh.owner_).cleanupConfirmed);
    }
  }
}

TEST_F(NoteImageStagingStoreTest, AFailedCleanupIsReportedNotThrown) {
  const auto ready = initial();
  store_->createInitial(ready, true, owner_);
  // By this stage the new copy is published, synced and read back, so the hook's exception is
  // turned into a result instead of being passed on.
  stopAt_ = Stage::beforeCleanup;
  const auto result = store_->replace(advancedTo(State::beginUnknown), ready, owner_);
  EXPECT_FALSE(result.cleanupConfirmed);
  // The saved state is beginUnknown, which allows dispatch after a normal save; here the
  // unconfirmed cleanup alone holds it back.
  EXPECT_FALSE(result.durabilityReadyForDispatch());
  EXPECT_EQ(temporaries(), 1) << "the previous copy stays under the temporary name";
  EXPECT_EQ(failureOf([&] { store_->load(scope(), kIntent, owner_); }), Kind::durability);
  store_->sweep(
      scope(), kCreatedAt + 1, [](const std::string&) { return true; }, owner_);
  EXPECT_EQ(store_->load(scope(), kIntent, owner_).state(), State::beginUnknown);
}

TEST_F(NoteImageStagingStoreTest, BusyLocksAndTheDeadlineFailAtOnce) {
  store_->createInitial(initial(), true, owner_);
  std::optional<Kind> nested;
  // The owner test runs inside the section, so the nested inspect() meets a lock its own caller
  // holds. It uses `owner_` and so does not nest further. `size` stands for a nested call that
  // succeeded, which keeps that case apart from the expected `durability`.
  const NoteImageStagingStore::Owner reentering = [&] {
    if (!nested) nested = failureOf([&] { store_->inspect(scope(), owner_); }).value_or(Kind::size);
  };
  store_->inspect(scope(), reentering);
  EXPECT_EQ(nested, Kind::durability) << "the process-wide lock is taken without waiting";

  // Another process's flock on the staging root.
  const int other = ::open(location_->root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A flock belongs to the open file description, so a second open in this same process conflicts
  // just as another process would. Closing it releases the lock.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(failureOf([&] { store_->inspect(scope(), owner_); }), Kind::durability);
  ::close(other);

  int checks = 0;
  // At the fourth check the clock goes from 100 to 115. Exactly 15 seconds already counts as late,
  // and the earlier checks pass so that the section is well under way.
  const NoteImageStagingStore::Owner lateClock = [&] {
    if (++checks == 4) now_ += 15;
  };
  EXPECT_EQ(failureOf([&] { store_->load(scope(), kIntent, lateClock); }), Kind::durability);
  struct Gone : std::exception {};
  EXPECT_THROW(store_->load(scope(), kIntent, [] { throw Gone(); }), Gone);
  // None of the failures above left a lock behind.
  EXPECT_NO_THROW(store_->load(scope(), kIntent, owner_));
}

TEST_F(NoteImageStagingStoreTest, SweepRetiresExpiredAndFinishedRecordsButNotKeptOnes) {
  // Two images in two notes: the account is full.
  const auto other = scope(NoteImageDocumentKind::raw, kOtherNote);
  auto committed = advancedTo(State::committed);
  store_->createInitial(initial(), true, owner_);
  // initial() built afresh equals the stored record: `previous` is compared by value.
  store_->replace(advancedTo(State::beginUnknown), initial(), owner_);
  store_->createInitial(initial(other, kSecondIntent), true, owner_);
  EXPECT_EQ(failureOf([&] { store_->createInitial(initial(scope(), kThirdIntent), true, owner_); }),
            Kind::quota);

  const auto keepAll = [](const std::string&) { return true; };
  const auto keepNone = [](const std::string&) { return false; };
  EXPECT_EQ(store_->sweep(scope(), kCreatedAt + 1, keepNone, owner_).records, 0)
      << "live records in doubt stay";
  // 86400000 ms are 24 hours, and a record is expired at exactly that age.
  const std::int64_t expired = kCreatedAt + 86400000;
  EXPECT_EQ(store_->sweep(scope(), expired, keepAll, owner_).records, 0) << "kept ones stay";
  // One, not two: the other note's record is judged by when its file was written, which was just
  // now.
  EXPECT_EQ(store_->sweep(scope(), expired, keepNone, owner_).records, 1);
  EXPECT_EQ(filesOf(), std::vector<std::string>{});
  EXPECT_EQ(filesOf(other).size(), 1u) << "another note's fresh record stays";

  // Another note's record untouched for longer than a record lives goes too.
  const fs::path otherFile = noteDirectory(other) / (std::string(kSecondIntent) + ".json");
  // Leaves the access time alone and sets the modification time to 1000 seconds after the epoch.
  const timespec old[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, otherFile.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  // Real time in milliseconds, because this sweep compares it with a file time.
  const std::int64_t wallNow = static_cast<std::int64_t>(::time(nullptr)) * 1000;
  EXPECT_EQ(store_->sweep(scope(), wallNow, keepNone, owner_).records, 1);
  EXPECT_EQ(store_->inspect(scope(), owner_).logicalIntents, 0);
  // The import refused for the quota above goes through once both records are gone.
  EXPECT_NO_THROW(store_->createInitial(initial(scope(), kThirdIntent), true, owner_));
  (void)committed;
}

}  // namespace
}  // namespace norvale
