/*
 * Exercises held directories and the staging location against real directories on disk, covering
 * what they accept and the failure kind they give for each broken rule. A test builds its own
 * private tree, opens a chain inside it, then alters files or directories by plain path behind the
 * held object's back. failureOf turns the outcome of a call into an optional failure kind, so a
 * refusal is compared by kind and an empty result means success. Where a check closure matters,
 * the test uses it as a hook to count calls, change a file halfway through or throw.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "features/notes/images/staging/NoteImageHeldDirectory.h"
#include "features/notes/images/staging/NoteImageStagingFixturesForTesting.h"
#include "features/notes/images/staging/NoteImageStagingLocation.h"
#include "features/notes/images/staging/NoteImageStagingTreeForTesting.h"

namespace norvale {
namespace {

using Kind = NoteImageStagingFailure::Kind;
using namespace staging_testing;
namespace fs = std::filesystem;

// Stands in where the calls to the check closure are not what the test is about.
const NoteImageHeldDirectory::Check kNoCheck = [] {};
// Has the form of a hash name, so child() takes it when `purpose` is false and refuses it when
// `purpose` is true.
const std::string kHash(64, 'a');

// Writes by path and not through the held directory, so that a test can create files the staging
// rule refuses.
void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0600) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are on file
  // before the mode is set. The explicit chmod makes the mode independent of the process's umask.
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// The span only borrows the text. Passing a temporary string works because it lives until the end
// of the full expression that contains the call.
std::span<const std::uint8_t> spanOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(NoteImageHeldDirectory, OpensOnlyChainsThatKeepTheRules) {
  PrivateTreeForTesting tree;
  const fs::path staging = tree.make("base/NoteImageStaging/v1");
  // The accepted case comes first: it shows that the tree itself is in order, so the refusals
  // below are due to the path given.
  EXPECT_NO_THROW(NoteImageHeldDirectory::open(staging, true));
  fs::create_directory_symlink(tree.path() / "base", tree.path() / "link");

  struct Case {
    const char* name;
    fs::path path;
    bool stagingRoot;
  };
  // The first three paths lead to the very directory accepted above and are still refused, because
  // links and dot components are not followed or normalised. The last case passes false, so the
  // name rule for staging roots plays no part and the folder's mode decides.
  const Case refused[] = {
      {"link to the right directory", tree.path() / "link/NoteImageStaging/v1", true},
      {"dot component", tree.path() / "base/./NoteImageStaging/v1", true},
      {"dot-dot component", tree.path() / "base/../base/NoteImageStaging/v1", true},
      {"relative", "base/NoteImageStaging/v1", true},
      {"not a staging root", tree.path() / "base", true},
      {"missing", tree.path() / "none/NoteImageStaging/v1", true},
      {"the system's temporary folder (sticky, world-writable)", fs::path("/tmp"), false},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(failureOf([&] { NoteImageHeldDirectory::open(c.path, c.stagingRoot); }),
              Kind::durability)
        << c.name;
  }
}

TEST(NoteImageHeldDirectory, AncestorAndPrivateModes) {
  struct Case {
    const char* name;
    mode_t baseMode;
    mode_t stagingMode;
    bool accepted;
  };
  // Modes are octal: 0775 adds group write to an ancestor and 01755 adds the sticky bit. The last
  // two cases leave the ancestor alone and loosen the private directory, where even read access
  // for the group is too much.
  const Case cases[] = {
      {"0755 ancestor, 0700 staging", 0755, 0700, true},
      {"0775 ancestor", 0775, 0700, false},
      {"sticky ancestor", 01755, 0700, false},
      {"0750 staging", 0755, 0750, false},
      {"0755 staging", 0755, 0755, false},
  };
  // Every case gets a new tree, so the modes of one case cannot leak into the next.
  for (const auto& c : cases) {
    PrivateTreeForTesting tree;
    tree.make("base", c.baseMode);
    tree.make("base/NoteImageStaging", c.stagingMode);
    const fs::path staging = tree.make("base/NoteImageStaging/v1");
    const auto failure = failureOf([&] { NoteImageHeldDirectory::open(staging, true); });
    EXPECT_EQ(!failure.has_value(), c.accepted) << c.name;
  }
}

TEST(NoteImageHeldDirectory, SwappedDirectoryFailsTheNextValidation) {
  PrivateTreeForTesting tree;
  const fs::path staging = tree.make("base/NoteImageStaging/v1");
  const auto held = NoteImageHeldDirectory::open(staging, true);
  const auto child = held->child(kHash, true, false);
  ASSERT_TRUE(child);
  // The chain is moved away and an equally well-formed one is built under the old path. Names and
  // modes are right again, so what gives the swap away is the identity recorded at opening. The
  // child fails too, since its own chain runs through the same moved directories.
  fs::rename(tree.path() / "base", tree.path() / "moved");
  tree.make("base/NoteImageStaging/v1");
  EXPECT_EQ(failureOf([&] { held->validate(); }), Kind::durability);
  EXPECT_EQ(failureOf([&] { child->validate(); }), Kind::durability);
}

TEST(NoteImageHeldDirectory, ChildNamesAndCreation) {
  PrivateTreeForTesting tree;
  const auto held = NoteImageHeldDirectory::open(tree.make("base/NoteImageStaging/v1"), true);
  // Asking without `create` answers null and must leave nothing on disk, which the next line
  // confirms.
  EXPECT_EQ(held->child(kHash, false, false), nullptr);
  EXPECT_FALSE(fs::exists(tree.path() / "base/NoteImageStaging/v1" / kHash));
  EXPECT_EQ(failureOf([&] { held->child("NotAHash", true, false); }), Kind::corrupt);
  EXPECT_EQ(failureOf([&] { held->child(kHash, true, true); }), Kind::corrupt);
  const auto made = held->child(kHash, true, false);
  ASSERT_TRUE(made);
  struct stat status {};
  ::stat((tree.path() / "base/NoteImageStaging/v1" / kHash).c_str(), &status);
  // The mask keeps the set-id and sticky bits as well, so any of them would make the comparison
  // fail.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // The parent may go first: the child owns its own descriptors.
  const auto second = held->child(std::string(64, 'b'), true, false);
  // Making the second child changed the modification time of the directory both share. The first
  // child's chain must still validate, so ordinary activity in a parent may not count as a
  // replacement.
  EXPECT_NO_THROW(made->names(kNoCheck));
}

TEST(NoteImageHeldDirectory, StagedFileRule) {
  PrivateTreeForTesting tree;
  const fs::path dir = tree.make("base/NoteImageStaging/v1");
  const auto held = NoteImageHeldDirectory::open(dir, true);
  writeFile(dir / "good", "x");
  writeFile(dir / "open", "x", 0644);
  writeFile(dir / "empty", "");
  // A second hard link gives the file a link count of two, so both names now break the one-link
  // rule.
  writeFile(dir / "linked", "x");
  ::link((dir / "linked").c_str(), (dir / "second").c_str());
  // The file is stretched to 89,482,585 bytes, one more than the limit, without writing that much
  // data.
  writeFile(dir / "huge", "");
  ::truncate((dir / "huge").c_str(), 89482585);
  fs::create_symlink(dir / "good", dir / "symlink");
  EXPECT_TRUE(held->identity("good").has_value());
  // A missing file is an ordinary answer for identity(), while read() below treats the same
  // absence as a `durability` failure.
  EXPECT_EQ(held->identity("missing"), std::nullopt);
  for (const char* name : {"open", "empty", "linked", "huge", "symlink"}) {
    EXPECT_EQ(failureOf([&] { held->identity(name); }), Kind::corrupt) << name;
  }
  // These names would reach the directory itself, its parent or something deeper, so they are
  // refused as names, whatever exists on disk.
  for (const char* name : {"", ".", "..", "a/b"}) {
    EXPECT_EQ(failureOf([&] { held->identity(name); }), Kind::corrupt) << name;
  }
  EXPECT_EQ(failureOf([&] { held->read("missing", kNoCheck); }), Kind::durability);
}

TEST(NoteImageHeldDirectory, WritesExclusivelyReadsBackAndRemovesByIdentity) {
  PrivateTreeForTesting tree;
  const fs::path dir = tree.make("base/NoteImageStaging/v1");
  const auto held = NoteImageHeldDirectory::open(dir, true);
  // At 256 KiB a piece, 600,000 bytes take three pieces, the last of 75,712 bytes. The odd byte at
  // 300,000 lies in the second, so pieces that were swapped or repeated would not compare equal.
  std::string big(600000, 'z');
  big[300000] = 'y';
  const auto identity = held->writeExclusive("file", spanOf(big), kNoCheck);
  EXPECT_EQ(identity.size, 600000);
  const auto read = held->read("file", kNoCheck);
  EXPECT_EQ(std::string(read.begin(), read.end()), big);

  EXPECT_EQ(failureOf([&] { held->writeExclusive("file", spanOf("other"), kNoCheck); }),
            Kind::durability);
  EXPECT_EQ(held->read("file", kNoCheck).size(), 600000u) << "the existing file is untouched";
  EXPECT_EQ(failureOf([&] { held->writeExclusive("empty", spanOf(""), kNoCheck); }), Kind::corrupt);

  // A file that changes while it is read is refused.
  int pieces = 0;
  // The second run of the check appends four bytes while the read is under way. The file no longer
  // matches the identity taken at the start, so the bytes already read are not returned.
  EXPECT_EQ(failureOf([&] {
              held->read("file", [&] {
                if (++pieces == 2) std::ofstream(dir / "file", std::ios::app) << "more";
              });
            }),
            Kind::durability);

  // The identity is taken afresh because the append above made the one returned by writeExclusive
  // out of date.
  const auto current = held->identity("file");
  NoteImageFileIdentity stale = *current;
  // One byte of difference in the size is enough to make the identity another file's, and the
  // refusal must leave the file in place.
  stale.size += 1;
  EXPECT_EQ(failureOf([&] { held->removeOwned("file", stale, kNoCheck); }), Kind::durability);
  EXPECT_TRUE(fs::exists(dir / "file"));
  held->removeOwned("file", *current, kNoCheck);
  EXPECT_FALSE(fs::exists(dir / "file"));
}

// Prints tell contents apart, whatever the pieces they were taken in; a
// file's print is that of its bytes, taken under the same checks as a read.
TEST(NoteImageHeldDirectory, PrintsFilesByContent) {
  PrivateTreeForTesting tree;
  const fs::path dir = tree.make("base/NoteImageStaging/v1");
  const auto held = NoteImageHeldDirectory::open(dir, true);
  std::string big(600000, 'z');
  big[300000] = 'y';
  held->writeExclusive("file", spanOf(big), kNoCheck);
  const auto print = NoteImageContentPrint::of(spanOf(big));
  EXPECT_EQ(held->print("file", kNoCheck), print);
  NoteImageContentPrint pieces;
  // Splitting after 7 bytes is far from the 256 KiB pieces used for files, so equal prints show
  // that the boundaries do not enter the result.
  pieces.add(spanOf(big.substr(0, 7)));
  pieces.add(spanOf(big.substr(7)));
  EXPECT_EQ(pieces.finish(), print);

  std::string changed = big;
  changed[599999] = 'y';
  // The variants change the last byte, drop the first, add one at the end and undo the odd byte in
  // the middle. Two of them keep the length, so length alone cannot tell them apart.
  for (const auto& other : {changed, big.substr(1), big + "z", std::string(600000, 'z')}) {
    EXPECT_NE(NoteImageContentPrint::of(spanOf(other)), print);
  }
  int checks = 0;
  EXPECT_EQ(failureOf([&] {
              held->print("file", [&] {
                if (++checks == 2) std::ofstream(dir / "file", std::ios::app) << "more";
              });
            }),
            Kind::durability)
      << "a file that changes while it is printed";
  EXPECT_GE(checks, 2) << "a check before each piece";
}

// Bytes taken from a source are written in pieces, the check run before
// each; a source that runs dry early fails the write.
TEST(NoteImageHeldDirectory, WritesExclusivelyFromASource) {
  PrivateTreeForTesting tree;
  const fs::path dir = tree.make("base/NoteImageStaging/v1");
  const auto held = NoteImageHeldDirectory::open(dir, true);
  // Two full pieces of 262,144 bytes and a third of 175,713 make up this size.
  const std::size_t size = 700001;
  std::size_t given = 0;
  // Hands out at most 1000 bytes a call: the writer fills its pieces itself.
  auto source = [&](std::size_t limit) {
    // `given` is shared by reference and carries the position from call to call, while `limit` is
    // copied because the outer call has returned by then.
    return [&, limit](std::span<std::uint8_t> room) {
      // Once `given` reaches `limit` the count is 0, which is how the source says it has run dry.
      const std::size_t count = std::min({room.size(), std::size_t{1000}, limit - given});
      // A byte depends on its position in the whole stream. As 251 does not divide the piece size,
      // a piece written at the wrong place would show up in the samples below.
      for (std::size_t i = 0; i < count; ++i)
        room[i] = static_cast<std::uint8_t>((given + i) % 251);
      given += count;
      return count;
    };
  };
  int checks = 0;
  const auto identity = held->writeExclusive("file", size, source(size), [&] { ++checks; });
  EXPECT_EQ(identity.size, static_cast<std::int64_t>(size));
  EXPECT_GE(checks, 3) << "one before each 256 KiB piece at least";
  const auto read = held->read("file", kNoCheck);
  ASSERT_EQ(read.size(), size);
  for (std::size_t i = 0; i < size; i += 4999) EXPECT_EQ(read[i], i % 251);
  // The position has to restart: left at 700,001 it would exceed the new limit of 700,000, and the
  // unsigned subtraction in the source would wrap instead of reaching 0.
  given = 0;
  EXPECT_EQ(failureOf([&] { held->writeExclusive("short", size, source(size - 1), kNoCheck); }),
            Kind::durability);
}

TEST(NoteImageHeldDirectory, ListsUpToSixtyFourEntries) {
  PrivateTreeForTesting tree;
  const fs::path dir = tree.make("base/NoteImageStaging/v1");
  const auto held = NoteImageHeldDirectory::open(dir, true);
  // The names run from f100 to f163, all of the same length, and fill the directory exactly to its
  // limit.
  for (int i = 0; i < 64; ++i) writeFile(dir / ("f" + std::to_string(100 + i)), "x");
  const auto names = held->names(kNoCheck);
  ASSERT_EQ(names.size(), 64u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  writeFile(dir / "f200", "x");
  EXPECT_EQ(failureOf([&] { held->names(kNoCheck); }), Kind::quota);
  int checks = 0;
  // The directory still holds 65 entries, yet the closure's own exception comes out at the third
  // check, neither replaced by `quota` nor turned into a staging failure.
  EXPECT_THROW(held->names([&] {
    if (++checks == 3) throw std::runtime_error("owner gone");
  }),
               std::runtime_error);
}

TEST(NoteImageStagingLocation, EnrollsInsideTheAnchorAndVerifiesLater) {
  PrivateTreeForTesting tree;
  const fs::path anchor = tree.make("data");
  const fs::path base = anchor / "NoteImages";
  // Before enrolment there is nothing to verify, and verify() reports that instead of creating the
  // directories.
  EXPECT_EQ(failureOf([&] { NoteImageStagingLocation::verify(base, anchor); }), Kind::durability);
  const auto location = NoteImageStagingLocation::enroll(base, anchor);
  EXPECT_EQ(location->root(), base / "work/installed/NoteImageStaging/v1");
  for (const char* made : {"NoteImages", "NoteImages/work", "NoteImages/work/installed",
                           "NoteImages/work/installed/NoteImageStaging",
                           "NoteImages/work/installed/NoteImageStaging/v1"}) {
    struct stat status {};
    // lstat looks at the entry itself, so a link to a private directory would not pass for one.
    ASSERT_EQ(::lstat((anchor / made).c_str(), &status), 0) << made;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
  }
  EXPECT_NO_THROW(NoteImageStagingLocation::verify(base, anchor));
  EXPECT_NO_THROW(NoteImageStagingLocation::enroll(base, anchor))
      << "a second enrolment only verifies";

  struct Case {
    const char* name;
    fs::path base;
  };
  // The path starting with data2 shares its leading text with the anchor, so containment has to be
  // judged by whole components and not by string prefix.
  const Case refused[] = {
      {"base equal to the anchor", anchor},
      {"base outside the anchor", tree.path() / "elsewhere"},
      {"base beside the anchor with the same prefix", tree.path() / "data2/NoteImages"},
      {"dot-dot", anchor / "x/../NoteImages"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(failureOf([&] { NoteImageStagingLocation::enroll(c.base, anchor); }),
              Kind::durability)
        << c.name;
  }
}

TEST(NoteImageStagingLocation, VerifyAcceptsTheAnchorItselfAndRefusesTmp) {
  PrivateTreeForTesting tree;
  const fs::path anchor = tree.make("data");
  // The tree is made by hand here because enroll() refuses a base equal to the anchor, whereas
  // verify() accepts it.
  tree.make("data/work/installed/NoteImageStaging/v1");
  EXPECT_NO_THROW(NoteImageStagingLocation::verify(anchor, anchor));

  // mkdtemp fills in the pattern in place, hence the writable array. The directory it makes has
  // mode 0700, so the refusal comes from the shared temporary folder above it.
  char pattern[] = "/tmp/staging-anchor-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path tmpAnchor = pattern;
  EXPECT_EQ(
      failureOf([&] { NoteImageStagingLocation::enroll(tmpAnchor / "NoteImages", tmpAnchor); }),
      Kind::durability);
  // This directory lies outside the test's private tree and has to be removed separately.
  fs::remove_all(tmpAnchor);
}

}  // namespace
}  // namespace norvale
