/*
 * Runs both bounded readers on real file system objects: regular files, a link, a FIFO, a
 * directory and a /proc file. Refusals pass through one helper that turns a thrown FileError into
 * its kind, so a test states the expected outcome as a plain comparison.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

#include "base/files/BoundedRead.h"
#include "base/files/FileError.h"
#include "base/files/TemporaryDirectoryForTesting.h"

namespace norvale::files {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the caller reads the file back.
  std::ofstream(path, std::ios::binary) << content;
}

// Nothing means the read succeeded. An exception of another type is not caught here and fails the
// test.
std::optional<FileError::Kind> readFailure(const fs::path& path, std::size_t maxBytes) {
  try {
    readFileBounded(path, maxBytes);
  } catch (const FileError& error) {
    return error.kind();
  }
  return std::nullopt;
}

TEST(BoundedRead, ReadsUpToTheLimitAndRefusesBeyond) {
  TemporaryDirectoryForTesting directory;
  const fs::path file = directory.path() / "file";
  // The explicit length keeps the trailing NUL as the tenth byte; without it the string would stop
  // at nine.
  writeFile(file, std::string("ten bytes\0", 10));

  EXPECT_EQ(readFileBounded(file, 10),
            std::vector<std::uint8_t>({'t', 'e', 'n', ' ', 'b', 'y', 't', 'e', 's', '\0'}));
  EXPECT_EQ(readFileBoundedAsString(file, 1 << 20), std::string("ten bytes\0", 10));
  // The size from fstat, 10, already exceeds 9, so this is refused before any read.
  EXPECT_EQ(readFailure(file, 9), FileError::Kind::tooLarge);

  const fs::path empty = directory.path() / "empty";
  writeFile(empty, "");
  // A limit of 0 still admits an empty file: the first read reports end of file with nothing used.
  EXPECT_TRUE(readFileBounded(empty, 0).empty());
  EXPECT_EQ(readFailure(file, 0), FileError::Kind::tooLarge);
}

TEST(BoundedRead, RefusesWhatIsNotARegularFile) {
  TemporaryDirectoryForTesting directory;
  const fs::path file = directory.path() / "file";
  writeFile(file, "content");
  const fs::path link = directory.path() / "link";
  fs::create_symlink(file, link);
  const fs::path fifo = directory.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const struct {
    const char* name;
    fs::path path;
    FileError::Kind kind;
  } cases[] = {
      {"symbolic link to a regular file", link, FileError::Kind::isSymbolicLink},
      {"directory", directory.path(), FileError::Kind::io},
      {"FIFO without a writer (must not block)", fifo, FileError::Kind::io},
      {"missing", directory.path() / "missing", FileError::Kind::notFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readFailure(c.path, 1 << 20), c.kind);
  }
}

// Files under /proc announce a size of 0 and then deliver more: the same
// situation as a file that grows between fstat and read.
TEST(BoundedRead, LimitHoldsWhenTheFileDeliversMoreThanItsAnnouncedSize) {
  const fs::path status = "/proc/self/status";
  struct stat info {};
  ASSERT_EQ(::stat(status.c_str(), &info), 0);
  ASSERT_EQ(info.st_size, 0) << "this test needs a file that under-reports its size";

  // With 0 announced, the buffer starts at one byte and grows to 17, the limit plus one. Getting
  // that 17th byte is what proves the file too large.
  EXPECT_EQ(readFailure(status, 16), FileError::Kind::tooLarge);
  const std::string whole = readFileBoundedAsString(status, 1 << 20);
  EXPECT_GT(whole.size(), 16u);
  EXPECT_EQ(whole.rfind("Name:", 0), 0u) << whole.substr(0, 40);
}

}  // namespace
}  // namespace norvale::files
