/*
 * Runs writeFileAtomically against a real temporary directory and inspects what is left on disk:
 * content, mode, inode and the full list of names. Faults that a healthy disk does not produce
 * come from the scoped test hooks, which act on the whole process until their object is destroyed.
 * Each failure test therefore checks two things, the error reported and that the earlier files are
 * still as they were. The last tests cover the creation of private parent directories.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/files/AtomicFile.h"
#include "base/files/FileError.h"
#include "base/files/PrivateDirectory.h"
#include "base/files/TemporaryDirectoryForTesting.h"

namespace norvale::files {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so tests that expect empty content also
// check the names or the mode.
std::string contentOf(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the content is flushed and the file closed before the next
// statement runs.
void put(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The directory iterator also reports names that begin with a dot, so a leftover temporary would
// appear here.
std::set<std::string> namesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Uses lstat so that a symbolic link is described itself and not what it points to.
struct stat lstatOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

template <typename F>
FileError expectFileError(F&& call) {
  try {
    call();
  } catch (const FileError& error) {
    return error;
  }
  ADD_FAILURE() << "no FileError thrown";
  return FileError(FileError::Kind::io, 0, "none");
}

class AtomicFileTest : public ::testing::Test {
 protected:
  // Must stay above target, whose initializer calls directory.path(): members are initialized in
  // the order of declaration.
  TemporaryDirectoryForTesting directory;
  fs::path target = directory.path() / "notes.json";
};

TEST_F(AtomicFileTest, WritesNewFilePrivatelyAndLeavesNothingElse) {
  const struct {
    const char* name;
    // Holds its own length, because the binary case has zero bytes at positions 0 and 3 that would
    // end a C string early.
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"text", "{\"title\":\"会議メモ\"}"},
      {"binary with zero bytes", std::string("\0\x01\xff\0tail", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    writeFileAtomically(target, c.content);
    EXPECT_EQ(contentOf(target), c.content);
    // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, not just the
    // permissions.
    EXPECT_EQ(lstatOf(target).st_mode & 07777, 0600u);
    EXPECT_EQ(namesIn(directory.path()), std::set<std::string>{"notes.json"});
  }
}

TEST_F(AtomicFileTest, WritesTargetsWithNamesUpToTheLongestAllowed) {
  std::string japanese;  // 255 bytes, three per character
  for (int i = 0; i < 85; ++i) japanese += "議";
  // The temporary adds 22 bytes to the name, so with a limit of 255 a name of 233 fits whole and
  // 234 is the first to be cut. In the all-Japanese name byte 233 lies inside a character and the
  // cut moves back to 231; with the leading "x" it moves back to 232.
  const std::vector<std::string> names = {
      std::string(233, 'n'),
      std::string(234, 'n'),
      std::string(250, 'n'),
      std::string(255, 'n'),
      japanese,
      "x" + japanese.substr(3),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const fs::path longTarget = directory.path() / name;
    // The first write creates the target and the second replaces it, so both paths meet the long
    // name.
    writeFileAtomically(longTarget, "first");
    writeFileAtomically(longTarget, "second");
    EXPECT_EQ(contentOf(longTarget), "second");
    EXPECT_EQ(namesIn(directory.path()), std::set<std::string>{name});
    fs::remove(longTarget);
  }
}

TEST_F(AtomicFileTest, ReplacesExistingFileByRenameNotInPlace) {
  put(target, std::string(5000, 'o'));
  ::chmod(target.c_str(), 0644);
  // The hard link made below keeps the old inode in use, so the file system cannot give the same
  // number to the new file and the comparison stays meaningful.
  const ino_t oldInode = lstatOf(target).st_ino;
  // A second name for the old file shows whether it was overwritten in place.
  const fs::path oldLink = directory.path() / "old-link";
  fs::create_hard_link(target, oldLink);

  const std::vector<std::uint8_t> replacement = {'n', 'e', 'w'};
  writeFileAtomically(target, replacement);

  EXPECT_EQ(contentOf(target), "new");
  // The mode comes from the newly created temporary; the 0644 set on the old file is not carried
  // over.
  EXPECT_EQ(lstatOf(target).st_mode & 07777, 0600u);
  EXPECT_NE(lstatOf(target).st_ino, oldInode);
  EXPECT_EQ(contentOf(oldLink), std::string(5000, 'o'));
  EXPECT_EQ(namesIn(directory.path()), (std::set<std::string>{"notes.json", "old-link"}));
}

TEST_F(AtomicFileTest, RefusesSymbolicLinkAtTargetAndLeavesPointeeAlone) {
  const fs::path pointee = directory.path() / "pointee";
  const struct {
    const char* name;
    bool pointeeExists;
  } cases[] = {{"link to a file", true}, {"dangling link", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    fs::remove(pointee);
    if (c.pointeeExists) put(pointee, "precious");
    // Creating a link does not need its target to exist, and lstat in the writer finds the
    // dangling one just as well.
    fs::create_symlink(pointee, target);

    const FileError error = expectFileError([&] { writeFileAtomically(target, "attack"); });
    EXPECT_EQ(error.kind(), FileError::Kind::isSymbolicLink);

    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(fs::read_symlink(target), pointee);
    if (c.pointeeExists) {
      EXPECT_EQ(contentOf(pointee), "precious");
      EXPECT_EQ(namesIn(directory.path()), (std::set<std::string>{"notes.json", "pointee"}));
    } else {
      // symlink_status does not follow links, so this shows that nothing at all was created at the
      // pointee's name.
      EXPECT_FALSE(fs::exists(fs::symlink_status(pointee)));
      EXPECT_EQ(namesIn(directory.path()), std::set<std::string>{"notes.json"});
    }
  }
}

TEST_F(AtomicFileTest, NeverClobbersOrRemovesWhatSitsAtTheTemporaryName) {
  // A random name could not be occupied beforehand; the fixed one makes the collision certain.
  ScopedTemporaryNameForTesting fixedName(".notes.json.fixed.tmp");
  const fs::path temporary = directory.path() / ".notes.json.fixed.tmp";
  put(target, "old");
  put(temporary, "someone else's file");

  const FileError error = expectFileError([&] { writeFileAtomically(target, "new"); });
  EXPECT_EQ(error.kind(), FileError::Kind::alreadyExists);
  EXPECT_EQ(error.errorNumber(), EEXIST);
  // The writer sets up its cleanup only after the exclusive create has succeeded, so a failed
  // create must not unlink the file found there.
  EXPECT_EQ(contentOf(temporary), "someone else's file");
  EXPECT_EQ(contentOf(target), "old");
}

TEST_F(AtomicFileTest, DoesNotFollowSymbolicLinkAtTheTemporaryName) {
  ScopedTemporaryNameForTesting fixedName(".notes.json.fixed.tmp");
  const fs::path temporary = directory.path() / ".notes.json.fixed.tmp";
  const fs::path victim = directory.path() / "victim";
  const struct {
    const char* name;
    bool victimExists;
  } cases[] = {{"link to a file", true}, {"dangling link", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(temporary);
    fs::remove(victim);
    if (c.victimExists) put(victim, "precious");
    fs::create_symlink(victim, temporary);

    const FileError error = expectFileError([&] { writeFileAtomically(target, "attack"); });
    // With O_CREAT and O_EXCL, open fails with EEXIST on a symbolic link even when it dangles, so
    // both cases report the same kind.
    EXPECT_EQ(error.kind(), FileError::Kind::alreadyExists);

    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temporary)));
    if (c.victimExists) {
      EXPECT_EQ(contentOf(victim), "precious");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  }
}

TEST_F(AtomicFileTest, FailureHalfWayKeepsOldContentAndRemovesTemporary) {
  const std::string replacement(1000, 'n');
  // Covers a failure before the first byte, in the middle, and with one byte left. For 500, the
  // first write is shortened to 500 bytes and the next one, at offset 500, gets EIO.
  for (std::size_t afterBytes : {std::size_t{0}, std::size_t{500}, replacement.size() - 1}) {
    SCOPED_TRACE(afterBytes);
    put(target, "old content, whole");
    // Lives for one pass of the loop, so the hook is cleared before the next instance sets it;
    // instances of this kind must not overlap.
    ScopedWriteFailureForTesting failure(afterBytes);

    const FileError error = expectFileError([&] { writeFileAtomically(target, replacement); });
    EXPECT_EQ(error.kind(), FileError::Kind::io);
    EXPECT_EQ(error.errorNumber(), EIO);
    EXPECT_EQ(contentOf(target), "old content, whole");
    EXPECT_EQ(namesIn(directory.path()), std::set<std::string>{"notes.json"});
  }

  SCOPED_TRACE("no previous file");
  fs::remove(target);
  ScopedWriteFailureForTesting failure(10);
  expectFileError([&] { writeFileAtomically(target, replacement); });
  EXPECT_TRUE(namesIn(directory.path()).empty());
}

TEST_F(AtomicFileTest, ResumesAfterShortAndInterruptedWrites) {
  std::string content;
  // The i / 256 term shifts the pattern every 256 bytes, so a repeated or skipped block would
  // change the content.
  for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>(i * 31 + i / 256));
  {
    // At 7 bytes a call, 10000 bytes take 1429 writes, each preceded by one EINTR.
    ScopedShortWritesForTesting shortWrites(7);
    writeFileAtomically(target, content);
  }
  EXPECT_EQ(contentOf(target), content);
}

TEST_F(AtomicFileTest, ReplacingADirectoryFailsAndRemovesTemporary) {
  fs::create_directory(target);
  put(target / "inside", "kept");
  // A directory is not a link, so the early check lets it pass and the failure comes only at the
  // rename, when the temporary is already complete and has to be removed.
  const FileError error = expectFileError([&] { writeFileAtomically(target, "x"); });
  EXPECT_EQ(error.kind(), FileError::Kind::io);
  EXPECT_EQ(contentOf(target / "inside"), "kept");
  EXPECT_EQ(namesIn(directory.path()), std::set<std::string>{"notes.json"});
}

TEST_F(AtomicFileTest, CreatesMissingParentsPrivatelyOnlyWhenAsked) {
  const fs::path existing = directory.path() / "existing";
  fs::create_directory(existing);
  ::chmod(existing.c_str(), 0755);
  const fs::path nested = existing / "a" / "b" / "notes.json";

  const FileError error = expectFileError([&] { writeFileAtomically(nested, "x"); });
  // Without createParents the first failing step is opening the temporary in a directory that does
  // not exist.
  EXPECT_EQ(error.kind(), FileError::Kind::notFound);
  EXPECT_FALSE(fs::exists(existing / "a"));

  writeFileAtomically(nested, "x", {.createParents = true});
  EXPECT_EQ(contentOf(nested), "x");
  EXPECT_EQ(lstatOf(existing / "a").st_mode & 07777, 0700u);
  EXPECT_EQ(lstatOf(existing / "a" / "b").st_mode & 07777, 0700u);
  // Only directories that had to be created get 0700; one that was already there keeps its mode.
  EXPECT_EQ(lstatOf(existing).st_mode & 07777, 0755u);
}

TEST_F(AtomicFileTest, PrivateDirectoryRefusesAFileInThePath) {
  put(directory.path() / "plain", "file");
  const FileError error =
      expectFileError([&] { ensurePrivateDirectory(directory.path() / "plain" / "sub"); });
  EXPECT_EQ(error.kind(), FileError::Kind::io);
  EXPECT_EQ(error.errorNumber(), ENOTDIR);
  EXPECT_EQ(contentOf(directory.path() / "plain"), "file");
}

}  // namespace
}  // namespace norvale::files
