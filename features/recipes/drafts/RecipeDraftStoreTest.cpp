/*
 * Exercises the sealed recipe draft store on real files in a temporary folder, with its keys in a
 * fake password store. The fixture builds scopes, records and the expected folder paths, so a test
 * can save through the store and then inspect, move, link or damage the files directly. Refusals
 * by the store arrive as RecipeDraftFailure, whose kind draftFailureOf extracts, while sealed
 * bytes that do not open raise CryptoError. Two tests also use SealedDraftDisk, the layer below,
 * to write what the store itself would not.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "base/crypto/CryptoError.h"
#include "base/crypto/Sha256.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "base/json/CanonicalJSON.h"
#include "features/drafts/store/KeychainSealedDraftKeys.h"
#include "features/recipes/drafts/RecipeDraftStore.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;
using Kind = RecipeDraftFailure::Kind;

constexpr const char* kOrigin = "http://127.0.0.1:4317";
constexpr const char* kActor = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kOtherWorkspace = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Puts n into the first eight hex digits, so 0x0a gives 0000000a-0000-4000-8000-000000000000 and
// ids sort like their numbers. The buffer holds the 36 characters and the terminating zero.
crypto::UUID draftID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", n);
  return *crypto::UUID::parse(text);
}

// The umask belongs to the whole process, so the destructor puts the old one back even when a test
// leaves early.
struct ScopedUmask {
  explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous); }
  mode_t previous;
};

// lstat reports on a link itself rather than its target. The mask keeps the permission, set-id and
// sticky bits and drops the file type.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Returns the kind of the failure that work throws. If work returns normally the test is marked
// failed and unknown is returned; exceptions of other types pass through to the caller.
Kind draftFailureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const RecipeDraftFailure& failure) {
    return failure.kind();
  }
  ADD_FAILURE() << "no RecipeDraftFailure";
  return Kind::unknown;
}

class RecipeDraftStoreTest : public ::testing::Test {
 protected:
  RecipeDraftScope scope(const char* workspace = kWorkspace) const {
    return RecipeDraftScope(kOrigin, kActor, workspace);
  }

  // The same n in two workspaces gives two records with the same draft id, which the tests that
  // swap files between workspaces depend on.
  RecipeDraftRecord record(int n, const std::string& name = "定例会議のまとめ",
                           const char* workspace = kWorkspace) const {
    RecipeDraftFields fields = RecipeDraftFields::blank();
    fields.name = name;
    fields.prompt = "要点を箇条書きにしてください。";
    return RecipeDraftRecord(scope(workspace), draftID(n), fields);
  }

  // Each call makes a new store on the same root and keys, so two of them work on the same files.
  RecipeDraftStore store(RecipeDraftStore::Fault fault = {}) {
    return RecipeDraftStore(root(), keys, std::move(fault));
  }

  fs::path root() const { return temporary.path() / "RecipeDrafts" / "v1"; }
  // Below the root come a folder named by the hash of the account text, one named by the hash of
  // the workspace id, and then a file named by the lower-case draft id. The account text holds
  // actor and origin only, so all workspaces of an account share this folder.
  fs::path accountFolder() const {
    return root() / crypto::sha256Hex(RecipeDraftTraits::accountText(scope()));
  }
  fs::path workspaceFolder(const char* workspace = kWorkspace) const {
    return accountFolder() / crypto::sha256Hex(std::string(workspace));
  }

  // Counts regular files at any depth whatever their names, so a leftover temporary file shows up.
  // The iterator throws if the folder does not exist.
  std::size_t filesBelow(const fs::path& folder) const {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) ++count;
    }
    return count;
  }

  files::TemporaryDirectoryForTesting temporary;
  // Declared before keys, which is built on it and must not outlive it.
  FakeGenericPasswordStore secrets;
  KeychainSealedDraftKeys keys{secrets, RecipeDraftTraits::keychainService};
};

TEST_F(RecipeDraftStoreTest, SavingMakesPrivateFoldersAndOneSealedFileWhateverTheUmask) {
  // A umask of 0277 would turn a requested 0700 into 0500, a folder its owner cannot add files to,
  // and 0600 into 0400. The modes checked below are therefore reached only if the store does not
  // leave them to the umask.
  for (mode_t mask : {mode_t(077), mode_t(022), mode_t(0), mode_t(0277)}) {
    SCOPED_TRACE(mask);
    fs::remove_all(temporary.path() / "RecipeDrafts");
    // An existing root keeps nothing of a wider mode; an existing ancestor
    // is the user's business and stays as it is.
    const bool rootExisted = mask == 077 || mask == 022;
    if (rootExisted) {
      fs::create_directories(root());
      fs::permissions(temporary.path() / "RecipeDrafts", fs::perms(0755));
      fs::permissions(root(), fs::perms(0755));
    }
    // A password store of its own for each round, so the single item counted below comes from this
    // round's save.
    FakeGenericPasswordStore fresh;
    KeychainSealedDraftKeys freshKeys(fresh, RecipeDraftTraits::keychainService);
    ScopedUmask umask(mask);
    RecipeDraftStore drafts(root(), freshKeys);
    const RecipeDraftRecord saved = record(1);
    drafts.save(saved);

    EXPECT_EQ(modeOf(temporary.path() / "RecipeDrafts"), rootExisted ? 0755u : 0700u);
    for (const fs::path& folder : {root(), accountFolder(), workspaceFolder()}) {
      EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    const fs::path file = drafts.fileURL(scope(), draftID(1));
    EXPECT_EQ(file, workspaceFolder() / draftID(1).lowercaseString());
    EXPECT_EQ(modeOf(file), 0600u);
    // Sealing adds 28 bytes to the encoded record; the size limits tested further down build on
    // this number.
    EXPECT_EQ(fs::file_size(file), RecipeDraftTraits::encode(saved).size() + 28);
    EXPECT_EQ(filesBelow(root()), 1u);
    EXPECT_EQ(fresh.itemCount(), 1u);
    // The key is filed under the same hash that names the account folder, so there is one key per
    // account, not per workspace.
    EXPECT_TRUE(fresh.storedValue(
        {"jp.quorel.recipe-drafts", crypto::sha256Hex(RecipeDraftTraits::accountText(scope()))}));
    EXPECT_EQ(drafts.load(scope(), draftID(1)), saved);
  }
}

TEST_F(RecipeDraftStoreTest, NamesAndAssociatedDataAreTheDocumentedTexts) {
  // The exact bytes matter: the account text is hashed into folder and key names, and the
  // associated data has to match when a file is opened. A different key order or spacing would cut
  // existing drafts off.
  EXPECT_EQ(RecipeDraftTraits::accountText(scope()),
            std::string("{\"actor\":\"") + kActor + "\",\"origin\":\"" + kOrigin + "\"}");
  EXPECT_EQ(RecipeDraftTraits::associatedData(scope(), draftID(1)),
            std::string("{\"actor\":\"") + kActor +
                "\",\"clientDraft\":\"00000001-0000-4000-8000-000000000000\",\"origin\":\"" +
                kOrigin + "\",\"purpose\":\"recipe-draft\",\"schema\":1,\"workspace\":\"" +
                kWorkspace + "\"}");
}

TEST_F(RecipeDraftStoreTest, ResavingReplacesTheOneFile) {
  RecipeDraftStore drafts = store();
  RecipeDraftRecord draft = record(1);
  drafts.save(draft);
  draft.fields.name = "書き換えた名前";
  draft.draftSeq = draft.durableSeq = 2;
  drafts.save(draft);
  EXPECT_EQ(filesBelow(root()), 1u);
  EXPECT_EQ(drafts.load(scope(), draftID(1)), draft);

  RecipeDraftRecord invalid = draft;
  // durableSeq 3 is ahead of draftSeq 2, which makes the record invalid. The refused save leaves
  // the earlier file as it was.
  invalid.durableSeq = 3;
  EXPECT_EQ(draftFailureOf([&] { drafts.save(invalid); }), Kind::invalid);
  EXPECT_EQ(drafts.load(scope(), draftID(1)), draft);
}

TEST_F(RecipeDraftStoreTest, RefusesRootsThatAreNotPlainAbsolutePaths) {
  fs::create_directories(temporary.path() / "real");
  fs::create_symlink(temporary.path() / "real", temporary.path() / "link");
  // In turn a relative path, one with a ".." step, one that passes through a symbolic link and one
  // with a trailing slash. The constructor itself refuses them, before any draft is touched.
  for (const fs::path& bad :
       {fs::path("relative/RecipeDrafts/v1"), temporary.path() / "a/../b",
        temporary.path() / "link" / "RecipeDrafts", fs::path(temporary.path().string() + "/v1/")}) {
    EXPECT_EQ(draftFailureOf([&] { RecipeDraftStore(bad, keys); }), Kind::storage) << bad;
  }
}

TEST_F(RecipeDraftStoreTest, LinksAtAnyLevelAreRefusedNotFollowed) {
  struct LinkCase {
    const char* what;
    std::function<fs::path()> folderToReplace;
  };
  const std::vector<LinkCase> cases = {
      {"root", [&] { return root(); }},
      {"account folder", [&] { return accountFolder(); }},
      {"workspace folder", [&] { return workspaceFolder(); }},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temporary.path() / "RecipeDrafts");
    fs::remove_all(temporary.path() / "elsewhere");
    RecipeDraftStore drafts = store();
    drafts.save(record(1));
    // The real folder moved aside and a link to it put in its place.
    const fs::path replaced = c.folderToReplace();
    fs::rename(replaced, temporary.path() / "elsewhere");
    fs::create_directory_symlink(temporary.path() / "elsewhere", replaced);
    EXPECT_EQ(draftFailureOf([&] { drafts.save(record(2)); }), Kind::storage);
    EXPECT_EQ(draftFailureOf([&] { drafts.load(scope(), draftID(1)); }), Kind::storage);
    EXPECT_EQ(draftFailureOf([&] { drafts.remove(scope(), draftID(1)); }), Kind::storage);
    EXPECT_EQ(draftFailureOf([&] { drafts.draftIDs(scope()); }), Kind::storage);
    // One file, as before the swap: the save wrote nothing through the link and the removal
    // deleted nothing.
    EXPECT_EQ(filesBelow(temporary.path() / "elsewhere"), 1u);
    fs::remove(replaced);
  }
}

TEST_F(RecipeDraftStoreTest, LinkedFilesAreRefused) {
  RecipeDraftStore drafts = store();
  drafts.save(record(1));
  const fs::path file = drafts.fileURL(scope(), draftID(1));

  // The draft file now has two names. Saving draft 2 fails as well, although draft 1 is the linked
  // one, so a save also examines the files already there.
  fs::create_hard_link(file, temporary.path() / "second-link");
  EXPECT_EQ(draftFailureOf([&] { drafts.load(scope(), draftID(1)); }), Kind::storage);
  EXPECT_EQ(draftFailureOf([&] { drafts.save(record(2)); }), Kind::storage);
  EXPECT_EQ(draftFailureOf([&] { drafts.remove(scope(), draftID(1)); }), Kind::storage);
  fs::remove(temporary.path() / "second-link");

  fs::rename(file, temporary.path() / "moved-out");
  // The target is the intact sealed file, so it is the link alone that gets refused, by the
  // listing as well as by load.
  fs::create_symlink(temporary.path() / "moved-out", file);
  EXPECT_EQ(draftFailureOf([&] { drafts.load(scope(), draftID(1)); }), Kind::storage);
  EXPECT_EQ(draftFailureOf([&] { drafts.draftIDs(scope()); }), Kind::storage);
  EXPECT_TRUE(fs::exists(temporary.path() / "moved-out"));
}

TEST_F(RecipeDraftStoreTest, RenamedMovedOrDamagedFilesDoNotOpen) {
  RecipeDraftStore drafts = store();
  drafts.save(record(1));
  drafts.save(record(1, "別のワークスペース", kOtherWorkspace));
  const fs::path file = drafts.fileURL(scope(), draftID(1));

  // The copy is intact and the key is right, but the associated data it was sealed with names
  // draft 1, so it does not open as draft 2.
  fs::copy_file(file, workspaceFolder() / draftID(2).lowercaseString());
  EXPECT_THROW(drafts.load(scope(), draftID(2)), crypto::CryptoError);
  fs::remove(workspaceFolder() / draftID(2).lowercaseString());

  // The other workspace's draft 1 replaced by this workspace's draft 1.
  fs::copy_file(file, workspaceFolder(kOtherWorkspace) / draftID(1).lowercaseString(),
                fs::copy_options::overwrite_existing);
  // Both workspaces use the account's one key, so it is the workspace in the associated data that
  // keeps this file from opening.
  EXPECT_THROW(drafts.load(scope(kOtherWorkspace), draftID(1)), crypto::CryptoError);

  {
    // Flip the byte rather than write a fixed value: the sealed bytes are
    // random, so a fixed value is already there once in 256 runs.
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekg(20);
    const char was = static_cast<char>(bytes.get());
    // A file stream has one position for reading and writing. The read moved it to 21, and a seek
    // is required anyway before switching from reading to writing.
    bytes.seekp(20);
    bytes.put(static_cast<char>(was ^ 0x55));
  }
  EXPECT_THROW(drafts.load(scope(), draftID(1)), crypto::CryptoError);

  std::ofstream(file, std::ios::trunc).close();  // empty
  EXPECT_EQ(draftFailureOf([&] { drafts.load(scope(), draftID(1)); }), Kind::storage);
  // The largest plaintext, 2097152 bytes, takes 2097180 once sealed, so this file is one byte too
  // long. Like the empty and the absent file it is reported as storage, not as a failure to open.
  fs::resize_file(file, 2097181);
  EXPECT_EQ(draftFailureOf([&] { drafts.load(scope(), draftID(1)); }), Kind::storage);
  EXPECT_EQ(draftFailureOf([&] { drafts.load(scope(), draftID(9)); }), Kind::storage);
}

TEST_F(RecipeDraftStoreTest, AuthenticRecordOfAnotherIdIsInvalid) {
  RecipeDraftStore drafts = store();
  drafts.save(record(1));
  // Sealed under the right key and the associated data of draft 2, but
  // naming draft 1 inside.
  SealedDraftDisk disk(root(), keys);
  const SealedDraftLocation location{crypto::sha256Hex(RecipeDraftTraits::accountText(scope())),
                                     crypto::sha256Hex(std::string(kWorkspace)),
                                     draftID(2).lowercaseString()};
  disk.save(location, RecipeDraftTraits::encode(record(1)),
            RecipeDraftTraits::associatedData(scope(), draftID(2)));
  // The file opens, since key and associated data both fit; what refuses it is the comparison of
  // the id inside with the id asked for.
  EXPECT_EQ(draftFailureOf([&] { drafts.load(scope(), draftID(2)); }), Kind::invalid);
}

TEST_F(RecipeDraftStoreTest, HundredFilesPerAccountCountTemporaryFiles) {
  RecipeDraftStore drafts = store();
  // Odd numbers go to the other workspace and even ones to this one, 49 each, so the limit is seen
  // to span the whole account.
  for (int n = 1; n <= 98; ++n) {
    drafts.save(record(n, "下書き", n % 2 == 0 ? kWorkspace : kOtherWorkspace));
  }
  drafts.save(record(99));
  // With 98 drafts and draft 99 this makes 100 files. A new draft is now over the limit, while
  // draft 99 can still be replaced because the count does not grow.
  std::ofstream(workspaceFolder() / ".pending-left-by-a-crash") << "x";
  ::chmod((workspaceFolder() / ".pending-left-by-a-crash").c_str(), 0600);

  EXPECT_EQ(draftFailureOf([&] { drafts.save(record(100)); }), Kind::quota);
  RecipeDraftRecord again = record(99, "上書き");
  drafts.save(again);
  EXPECT_EQ(drafts.load(scope(), draftID(99)), again);
  const std::vector<crypto::UUID> ids = drafts.draftIDs(scope());
  EXPECT_EQ(ids.size(), 50u);  // 49 even ids and 99; the temporary file is no draft

  // Down to 99 files, which leaves room for exactly one new draft.
  drafts.remove(scope(), draftID(99));
  drafts.save(record(100));
}

TEST_F(RecipeDraftStoreTest, SizeLimitsRefuseBeforeAnythingIsWritten) {
  // A valid recipe record stays far below 2 MiB (its field bounds cap it),
  // so the byte limits are shown on the file layer the store runs on.
  SealedDraftDisk disk(root(), keys);
  const std::string account = crypto::sha256Hex(RecipeDraftTraits::accountText(scope()));
  const std::string workspace = crypto::sha256Hex(std::string(kWorkspace));
  auto at = [&](int n) {
    return SealedDraftLocation{account, workspace, draftID(n).lowercaseString()};
  };
  const std::string full(SealedDraftDisk::maximumPlaintext, 'x');
  try {
    disk.save(at(0), full + "x", "ad");
    ADD_FAILURE() << "saved 2 MiB + 1";
  } catch (const SealedDraftFailure& failure) {
    EXPECT_EQ(failure.kind(), SealedDraftFailure::Kind::quota);
  }
  // The oversized text is refused before even the root folder is made.
  EXPECT_FALSE(fs::exists(root()));
  // Fifteen full files and a sixteenth make 32 MiB + 448 bytes.
  for (int n = 1; n <= 15; ++n) disk.save(at(n), full, "ad");
  try {
    disk.save(at(16), full, "ad");
    ADD_FAILURE() << "saved over 32 MiB";
  } catch (const SealedDraftFailure& failure) {
    EXPECT_EQ(failure.kind(), SealedDraftFailure::Kind::quota);
  }
  EXPECT_EQ(filesBelow(root()), 15u);
  disk.save(at(15), full, "ad");  // a replacement counts its old copy out
  // Fifteen files of 2097180 bytes and this one of 2097152 - 448 + 28 = 2096732 make 33554432,
  // exactly 32 MiB: the limit itself is still allowed.
  disk.save(at(16), std::string(SealedDraftDisk::maximumPlaintext - 448, 'y'), "ad");
}

TEST_F(RecipeDraftStoreTest, KeyIsMadeOnlyForAnEmptyAccount) {
  RecipeDraftStore drafts = store();
  drafts.save(record(1));
  // The key is gone while a file sealed with it remains. A new key could not open that file, so
  // save reports the key as unavailable instead of making one.
  secrets.remove(
      {"jp.quorel.recipe-drafts", crypto::sha256Hex(RecipeDraftTraits::accountText(scope()))});
  EXPECT_EQ(draftFailureOf([&] { drafts.load(scope(), draftID(1)); }), Kind::keyUnavailable);
  EXPECT_EQ(draftFailureOf([&] { drafts.save(record(2)); }), Kind::keyUnavailable);
  EXPECT_EQ(secrets.itemCount(), 0u);

  drafts.purgeActor(scope(kOtherWorkspace));  // the workspace plays no part
  EXPECT_EQ(filesBelow(root()), 0u);
  // The purge deletes the files and leaves the folders. An account without files counts as empty,
  // so the next save may make a new key.
  EXPECT_TRUE(fs::is_directory(workspaceFolder()));
  drafts.save(record(2));
  EXPECT_EQ(secrets.itemCount(), 1u);
  EXPECT_EQ(drafts.load(scope(), draftID(2)), record(2));

  // A secret store out of reach never counts as "no key".
  secrets.setUnavailable(true);
  EXPECT_EQ(draftFailureOf([&] { drafts.load(scope(), draftID(2)); }), Kind::keyUnavailable);
  // Purging works without the secret store. The save after it still fails although the account is
  // empty, because an unreachable store cannot tell whether a key exists.
  drafts.purgeActor(scope());
  EXPECT_EQ(draftFailureOf([&] { drafts.save(record(3)); }), Kind::keyUnavailable);
  EXPECT_EQ(filesBelow(root()), 0u);
}

TEST_F(RecipeDraftStoreTest, EachFaultStageLeavesTheDocumentedDiskState) {
  std::optional<SealedDraftWriteStage> failAt;
  // The hook looks at failAt on every call, so one store can be made to fail at a different stage
  // in each step. An empty failAt equals no stage and lets the work through.
  RecipeDraftStore drafts = store([&](SealedDraftWriteStage stage) {
    if (failAt == stage) throw std::runtime_error("injected");
  });
  const RecipeDraftRecord first = record(1, "最初");
  RecipeDraftRecord second = record(1, "二番目");
  second.draftSeq = second.durableSeq = 1;
  drafts.save(first);

  failAt = SealedDraftWriteStage::beforeRename;
  EXPECT_THROW(drafts.save(second), std::runtime_error);
  EXPECT_EQ(drafts.load(scope(), draftID(1)), first);
  EXPECT_EQ(filesBelow(root()), 1u);  // no temporary file left

  // The new file is already in place when this fault is thrown, so save throws and yet the second
  // record is what load returns. A caller cannot take an exception to mean that nothing changed.
  failAt = SealedDraftWriteStage::afterRename;
  EXPECT_THROW(drafts.save(second), std::runtime_error);
  EXPECT_EQ(drafts.load(scope(), draftID(1)), second);
  EXPECT_EQ(filesBelow(root()), 1u);

  failAt = SealedDraftWriteStage::beforeRemove;
  EXPECT_THROW(drafts.remove(scope(), draftID(1)), std::runtime_error);
  EXPECT_EQ(drafts.load(scope(), draftID(1)), second);

  // The file is deleted before the fault is thrown. Repeating the removal afterwards succeeds, so
  // a caller may simply try again.
  failAt = SealedDraftWriteStage::afterRemove;
  EXPECT_THROW(drafts.remove(scope(), draftID(1)), std::runtime_error);
  EXPECT_EQ(filesBelow(root()), 0u);
  failAt.reset();
  drafts.remove(scope(), draftID(1));  // already gone: removed
}

TEST_F(RecipeDraftStoreTest, RemovalOfWhatIsNotThereSucceeds) {
  RecipeDraftStore drafts = store();
  drafts.remove(scope(), draftID(1));  // no folders at all
  // Looking for a draft to remove must not create the folders on the way.
  EXPECT_FALSE(fs::exists(root()));
  drafts.save(record(1));
  drafts.remove(scope(kOtherWorkspace), draftID(1));  // no workspace folder
  drafts.remove(scope(), draftID(2));
  EXPECT_EQ(drafts.draftIDs(scope()), std::vector<crypto::UUID>{draftID(1)});
}

TEST_F(RecipeDraftStoreTest, DraftIDsListOnlyTheScopesWorkspaceInAscendingOrder) {
  RecipeDraftStore drafts = store();
  EXPECT_TRUE(drafts.draftIDs(scope()).empty());
  // Saved out of order, so a listing in the order of saving would fail the comparison below.
  for (int n : {0xb0, 0x0a, 0xff, 0x1c}) drafts.save(record(n));
  drafts.save(record(0x05, "別", kOtherWorkspace));
  // A name in upper case was not written by the store: not a draft.
  fs::copy_file(drafts.fileURL(scope(), draftID(0x0a)),
                workspaceFolder() / draftID(0x0b).uppercaseString());
  EXPECT_EQ(drafts.draftIDs(scope()), (std::vector<crypto::UUID>{draftID(0x0a), draftID(0x1c),
                                                                 draftID(0xb0), draftID(0xff)}));
  EXPECT_EQ(drafts.draftIDs(scope(kOtherWorkspace)), std::vector<crypto::UUID>{draftID(0x05)});
}

TEST_F(RecipeDraftStoreTest, TwoStoresOnOneRootNeverInterleave) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // inside counts the threads that are in this hook. A thread that arrives while another is still
  // there gets 1 from fetch_add and sets overlapped; the sleep of 5 ms keeps each one inside long
  // enough for a missing lock to show.
  auto fault = [&](SealedDraftWriteStage stage) {
    if (stage != SealedDraftWriteStage::beforeRename) return;
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    inside.fetch_sub(1);
  };
  RecipeDraftStore first = store(fault);
  RecipeDraftStore second = store(fault);
  first.save(record(1));  // the key exists before the race
  // The two threads use separate store objects, so a lock held inside one object would not be
  // enough to keep them apart.
  std::thread other([&] {
    for (int n = 10; n < 30; ++n) second.save(record(n));
  });
  for (int n = 30; n < 50; ++n) first.save(record(n));
  other.join();
  EXPECT_FALSE(overlapped);
  // Draft 1, then 10 to 29 from one thread and 30 to 49 from the other: 1 + 20 + 20 = 41, so no
  // save was lost.
  EXPECT_EQ(first.draftIDs(scope()).size(), 41u);
}

}  // namespace
}  // namespace norvale
