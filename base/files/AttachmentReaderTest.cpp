/*
 * Tests AttachmentReader with real files in a temporary directory, including a link, a directory
 * and a named pipe, and with names and paths that need no file. Refusals are compared by kind
 * through failureOf, which turns a thrown AttachmentFailure into a value.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files/AttachmentFailure.h"
#include "base/files/AttachmentReader.h"
#include "base/files/TemporaryDirectoryForTesting.h"

namespace norvale::files {
namespace attachment_reader_test {

namespace fs = std::filesystem;
using Kind = AttachmentFailure::Kind;

// An empty result means that nothing was thrown, so it never equals an expected kind; exceptions
// of other types pass through and fail the test.
std::optional<Kind> failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const AttachmentFailure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

void write(const fs::path& path, std::size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(AttachmentReader, ReadsOnlyWholeRegularFilesWithinTheLimit) {
  files::TemporaryDirectoryForTesting folder;
  const fs::path dir = folder.path();
  // The two sizes sit on either side of the limit: exactly 20971520 bytes is accepted and one more
  // is refused.
  write(dir / "exact.pdf", AttachmentReader::kLimit);
  write(dir / "over.pdf", AttachmentReader::kLimit + 1);
  write(dir / "empty.txt", 0);
  write(dir / "small.txt", 5);
  fs::create_symlink(dir / "small.txt", dir / "link.txt");
  fs::create_directory(dir / "folder.txt");
  // No writer ever opens this pipe, so a blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);

  EXPECT_EQ(AttachmentReader::read(dir / "exact.pdf").size(), AttachmentReader::kLimit);
  EXPECT_EQ(AttachmentReader::read(dir / "small.txt"), "xxxxx");
  struct Case {
    const char* name;
    std::optional<Kind> failure;
  };
  // The empty file shares tooLarge with the oversized one, because both are refused by the same
  // size check before any byte is read.
  for (const Case& c : {Case{"over.pdf", Kind::tooLarge}, Case{"empty.txt", Kind::tooLarge},
                        Case{"link.txt", Kind::unsafeFile}, Case{"folder.txt", Kind::unsafeFile},
                        Case{"pipe.txt", Kind::unsafeFile}, Case{"missing.txt", Kind::unsafeFile}})
    EXPECT_EQ(failureOf([&] { AttachmentReader::read(dir / c.name); }), c.failure) << c.name;
  // Refused for being relative, before the file system is consulted.
  EXPECT_EQ(failureOf([] { AttachmentReader::read("relative.txt"); }), Kind::unsafeFile);
}

TEST(AttachmentReader, NamesAndTypesFiles) {
  // Separators are removed and not treated as path boundaries, so the parts before them stay and
  // run together.
  EXPECT_EQ(AttachmentReader::safeName("議事録\\2024/05.pdf"), "議事録202405.pdf");
  EXPECT_EQ(AttachmentReader::safeName(std::string(300, 'a')), std::string(200, 'a'));
  EXPECT_EQ(failureOf([] { AttachmentReader::safeName("   "); }), Kind::unsafeFile);
  // Both characters are dropped as controls, which leaves an empty name.
  EXPECT_EQ(failureOf([] { AttachmentReader::safeName("\x01\x02"); }), Kind::unsafeFile);
  EXPECT_EQ(AttachmentReader::mediaType("/a/B.PDF"), "application/pdf");
  EXPECT_EQ(AttachmentReader::mediaType("/a/b.jpg"), "image/jpeg");
  EXPECT_EQ(AttachmentReader::mediaType("/a/b.JPEG"), "image/jpeg");
  EXPECT_EQ(AttachmentReader::mediaType("/a/b.png"), "image/png");
  EXPECT_EQ(AttachmentReader::mediaType("/a/b.txt"), "text/plain");
  EXPECT_EQ(failureOf([] { AttachmentReader::mediaType("/a/b.gif"); }), Kind::unsupported);
  // Without a dot the extension is empty and matches none of the accepted ones.
  EXPECT_EQ(failureOf([] { AttachmentReader::mediaType("/a/notes"); }), Kind::unsupported);
}

}  // namespace attachment_reader_test
}  // namespace norvale::files
