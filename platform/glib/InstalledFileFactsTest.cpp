/*
 * Checks what readInstalledFileFacts() reports for small installations built in a temporary
 * directory, and for the running test binary. The fixture lays out an executable, a resources tree
 * with a link to it, and a package record; each test then passes paths to them, sometimes after
 * adding links. Results are matched by exact path string, so the expected paths have to be in
 * resolved form. The failure cases change one argument at a time from a call that succeeds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "platform/glib/InstalledFileFacts.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;

// The permissions are set after creation because the process's umask would otherwise mask bits
// out, such as the write bits of 0666.
void writeFile(const fs::path& path, fs::perms perms) {
  std::ofstream(path) << "x";
  fs::permissions(path, perms);
}

// The result points into `facts`, so it is valid only while that vector lives unchanged; null when
// no entry has exactly this path.
const InstalledFileFact* find(const std::vector<InstalledFileFact>& facts, const fs::path& path) {
  auto at = std::find_if(facts.begin(), facts.end(),
                         [&](const InstalledFileFact& fact) { return fact.path == path.string(); });
  return at == facts.end() ? nullptr : &*at;
}

// An installation in a temporary folder: bin/norvale and
// share/resources/shell/{index.html, shell.css}, reached through a link, and
// the package manager's record in lib/info/norvale.md5sums.
class InstalledFileFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved up front: the temporary directory may itself lie behind a link, and the reported
    // paths of the executable and the root are canonical.
    base_ = fs::canonical(temporary_.path());
    fs::create_directories(base_ / "bin");
    fs::create_directories(base_ / "share/resources/shell");
    writeFile(base_ / "bin/norvale", fs::perms(0755));
    writeFile(base_ / "share/resources/shell/index.html", fs::perms(0644));
    // A mode unlike its neighbour's 0644, so that a test can tell each entry's mode is its own.
    writeFile(base_ / "share/resources/shell/shell.css", fs::perms(0666));
    fs::create_directory_symlink(base_ / "share/resources", base_ / "resources-link");
    fs::create_directories(base_ / "lib/info");
    writeFile(record(), fs::perms(0644));
  }

  fs::path record() const { return base_ / "lib/info/norvale.md5sums"; }

  files::TemporaryDirectoryForTesting temporary_;
  fs::path base_;
};

TEST_F(InstalledFileFactsTest, ReadsEveryFileBelowTheRootAndEveryDirectoryUpToTheTop) {
  // None of the three paths is in its final form: two contain ".." and the root is a link, so the
  // expected paths below show how each one is resolved or normalised.
  auto facts = readInstalledFileFacts(base_ / "bin/../bin/norvale", base_ / "resources-link",
                                      base_ / "lib/../lib/info/norvale.md5sums");
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->executable.path, (base_ / "bin/norvale").string());
  EXPECT_EQ(facts->executable.kind, InstalledFileKind::regularFile);
  // The mask drops the file type bits that stat puts in the same field: 0100755 & 07777 is 0755.
  EXPECT_EQ(facts->executable.mode & 07777, 0755u);
  EXPECT_EQ(facts->executable.ownerUID, static_cast<std::uint32_t>(geteuid()));
  // The root is resolved: its real path, a directory.
  EXPECT_EQ(facts->resourcesRoot.path, (base_ / "share/resources").string());
  EXPECT_EQ(facts->resourcesRoot.kind, InstalledFileKind::directory);
  // The record by the path given, normalised.
  EXPECT_EQ(facts->packageRecord.path, record().string());
  EXPECT_EQ(facts->packageRecord.kind, InstalledFileKind::regularFile);

  // The shell directory and its two files; the root itself is reported separately and not among
  // its entries.
  ASSERT_EQ(facts->resourceEntries.size(), 3u);
  auto* css = find(facts->resourceEntries, base_ / "share/resources/shell/shell.css");
  ASSERT_NE(css, nullptr);
  EXPECT_EQ(css->mode & 07777, 0666u);
  auto* shell = find(facts->resourceEntries, base_ / "share/resources/shell");
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->kind, InstalledFileKind::directory);

  // The three chains up to "/", each directory once.
  std::set<std::string> enclosing;
  for (const auto& directory : facts->enclosingDirectories) {
    EXPECT_TRUE(enclosing.insert(directory.path).second) << directory.path;
    EXPECT_EQ(directory.kind, InstalledFileKind::directory) << directory.path;
  }
  // The chains start at bin, share and lib/info and all pass through base_, so base_ and "/" would
  // be repeated if the set of seen directories were not shared between them.
  for (fs::path path :
       {base_ / "bin", base_ / "share", base_ / "lib/info", base_ / "lib", base_, fs::path("/")})
    EXPECT_TRUE(enclosing.contains(path.string())) << path;
}

TEST_F(InstalledFileFactsTest, ALinkBelowTheRootIsReportedAsALinkAndNotFollowed) {
  fs::create_directories(base_ / "elsewhere");
  writeFile(base_ / "elsewhere/secret.js", fs::perms(0644));
  fs::create_directory_symlink(base_ / "elsewhere", base_ / "share/resources/linked");
  fs::create_symlink(base_ / "elsewhere/secret.js", base_ / "share/resources/shell/shell.js");

  auto facts = readInstalledFileFacts(base_ / "bin/norvale", base_ / "share/resources", record());
  ASSERT_TRUE(facts.has_value());
  for (const char* link : {"share/resources/linked", "share/resources/shell/shell.js"}) {
    auto* fact = find(facts->resourceEntries, base_ / link);
    ASSERT_NE(fact, nullptr) << link;
    EXPECT_EQ(fact->kind, InstalledFileKind::other) << link;
  }
  // The directory link is an entry, but the walk does not go through it to the file behind it.
  EXPECT_EQ(find(facts->resourceEntries, base_ / "share/resources/linked/secret.js"), nullptr);
  // The fixture's three entries plus the two links.
  EXPECT_EQ(facts->resourceEntries.size(), 5u);
}

TEST_F(InstalledFileFactsTest, AnythingUnreadableGivesNothing) {
  const fs::path resources = base_ / "share/resources";
  // The same call with nothing wrong succeeds, so each failure below comes from the one argument
  // that differs.
  EXPECT_TRUE(readInstalledFileFacts(base_ / "bin/norvale", resources, record()));
  EXPECT_FALSE(readInstalledFileFacts(base_ / "bin/missing", resources, record()));
  EXPECT_FALSE(readInstalledFileFacts(base_ / "bin/norvale", base_ / "share/missing", record()));
  fs::create_symlink(base_ / "nowhere", base_ / "share/dangling");
  EXPECT_FALSE(readInstalledFileFacts(base_ / "bin/norvale", base_ / "share/dangling", record()));
  EXPECT_FALSE(readInstalledFileFacts(base_ / "bin/norvale", resources, base_ / "lib/missing"));
  // The file exists under base_, but a relative record path is refused before the file system is
  // asked about it.
  EXPECT_FALSE(
      readInstalledFileFacts(base_ / "bin/norvale", resources, "lib/info/norvale.md5sums"));
}

TEST_F(InstalledFileFactsTest, ALinkedRecordIsReportedAsALink) {
  fs::create_symlink(record(), base_ / "lib/info/linked.md5sums");
  auto facts = readInstalledFileFacts(base_ / "bin/norvale", base_ / "share/resources",
                                      base_ / "lib/info/linked.md5sums");
  ASSERT_TRUE(facts.has_value());
  // Unlike the executable and the root, the record is not resolved, so the link itself is
  // described and the call still succeeds.
  EXPECT_EQ(facts->packageRecord.kind, InstalledFileKind::other);
}

TEST(InstalledFileFacts, TheRunningImageIsReadThroughProc) {
  files::TemporaryDirectoryForTesting resources;
  // The record lies inside the resources root here, which is allowed: the two are read
  // independently.
  writeFile(resources.path() / "record", fs::perms(0644));
  auto facts =
      readInstalledFileFacts("/proc/self/exe", resources.path(), resources.path() / "record");
  ASSERT_TRUE(facts.has_value());
  // "/proc/self/exe" is itself a link; the reported path is its target, and the kind is that of
  // the file it leads to, where an unfollowed link would be `other`.
  EXPECT_EQ(facts->executable.path, fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(facts->executable.kind, InstalledFileKind::regularFile);
}

}  // namespace
}  // namespace norvale
