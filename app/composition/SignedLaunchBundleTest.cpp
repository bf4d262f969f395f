/*
 * Exercises the two decisions and the record parser on facts and digests made in memory, so no
 * case needs an installed package or root rights. Most checks are tables: each case takes a fresh
 * copy of one good installation, makes a single change and states the expected answer. The
 * unchanged installation is a case of its own, which shows that a refusal elsewhere comes from the
 * change. The last test calls the whole check, which in a development build ends at the build
 * kind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/composition/SignedLaunchBundle.h"
#include "platform/glib/InstalledFileFacts.h"

namespace norvale {
namespace {

using Kind = InstalledFileKind;

// Modes are written as stat reports them, type bits included: 040000 marks a directory and 0100000
// a regular file. The code under test takes the type from `kind`, so a case that changes the type
// must set `kind`; changing the mode alone would not do it.
InstalledFileFact directory(std::string path, std::uint32_t mode = 040755,
                            std::uint32_t owner = 0) {
  return {std::move(path), Kind::directory, owner, mode};
}

InstalledFileFact file(std::string path, std::uint32_t mode = 0100644, std::uint32_t owner = 0) {
  return {std::move(path), Kind::regularFile, owner, mode};
}

// A clean installation under /usr as a package would lay it out.
InstalledFileFacts packaged() {
  // These facts must pass every check, or the refusal cases would prove nothing. For each path
  // added here, its whole parent chain has to appear among the entries, the root or the enclosing
  // directories.
  InstalledFileFacts facts;
  facts.executable = file("/usr/bin/norvale", 0100755);
  facts.resourcesRoot = directory("/usr/share/norvale/resources");
  // The shell folder is listed next to its files because it is a link in their parent chain:
  // index.html needs shell, then the resources root, then /usr/share/norvale and upwards.
  facts.resourceEntries = {directory("/usr/share/norvale/resources/shell"),
                           file("/usr/share/norvale/resources/shell/index.html"),
                           file("/usr/share/norvale/resources/shell/shell.js", 0100444)};
  facts.packageRecord = file("/var/lib/dpkg/info/norvale.md5sums");
  // Three chains merged, those of the executable, the resources root and the package record, with
  // shared parents such as /usr and "/" given once. Their order has no effect, since the decision
  // puts them in a set.
  facts.enclosingDirectories = {directory("/usr/bin"),
                                directory("/usr"),
                                directory("/"),
                                directory("/usr/share"),
                                directory("/usr/share/norvale"),
                                directory("/var/lib/dpkg/info"),
                                directory("/var/lib/dpkg"),
                                directory("/var/lib"),
                                directory("/var")};
  return facts;
}

// Returns a reference into `facts`, so a case can change the fact in place. A path found nowhere
// yields the resources root, so a path passed here must be spelled exactly as in packaged().
// Adding or erasing entries can invalidate the reference.
InstalledFileFact& entry(InstalledFileFacts& facts, const std::string& path) {
  for (auto* list : {&facts.resourceEntries, &facts.enclosingDirectories})
    for (auto& fact : *list)
      if (fact.path == path) return fact;
  if (facts.executable.path == path) return facts.executable;
  if (facts.packageRecord.path == path) return facts.packageRecord;
  return facts.resourcesRoot;
}

// Removes only the exact path. Erasing a folder leaves the files below it listed, which is what
// the broken-chain cases need.
void eraseFact(std::vector<InstalledFileFact>& facts, const std::string& path) {
  std::erase_if(facts, [&](const InstalledFileFact& fact) { return fact.path == path; });
}

// Each case is judged twice, as a packaged release with the answer from the table and as a
// development build, which must refuse even the clean installation.
TEST(SignedLaunchBundle, TrustsOnlyAPackagedReleaseWhoseFilesOnlyRootCouldHaveWritten) {
  struct Case {
    const char* name;
    std::function<void(InstalledFileFacts&)> change;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"clean installation", [](InstalledFileFacts&) {}, true},
      {"read-only and setuid-free modes are fine",
       [](InstalledFileFacts& f) { entry(f, "/usr/bin/norvale").mode = 0100555; }, true},
      {"executable owned by a user",
       [](InstalledFileFacts& f) { entry(f, "/usr/bin/norvale").ownerUID = 1000; }, false},
      {"executable writable by its group",
       [](InstalledFileFacts& f) { entry(f, "/usr/bin/norvale").mode = 0100775; }, false},
      {"executable writable by others",
       [](InstalledFileFacts& f) { entry(f, "/usr/bin/norvale").mode = 0100757; }, false},
      {"executable is a directory",
       [](InstalledFileFacts& f) { entry(f, "/usr/bin/norvale").kind = Kind::directory; }, false},
      {"a page writable by everyone",
       [](InstalledFileFacts& f) {
         // 0666 & 0022 is 0022, so both write bits are set on a file deep in the tree while its
         // folders stay as they were.
         entry(f, "/usr/share/norvale/resources/shell/index.html").mode = 0100666;
       },
       false},
      {"a pane folder owned by a user",
       [](InstalledFileFacts& f) {
         entry(f, "/usr/share/norvale/resources/shell").ownerUID = 1000;
       },
       false},
      {"a link among the resources",
       [](InstalledFileFacts& f) {
         // Linux reports links with mode 0777, as here, but the kind alone is enough to refuse
         // this entry before its mode is looked at.
         auto& link = entry(f, "/usr/share/norvale/resources/shell/shell.js");
         link.kind = Kind::other;
         link.mode = 0120777;
       },
       false},
      {"resources root is a file",
       [](InstalledFileFacts& f) { f.resourcesRoot.kind = Kind::regularFile; }, false},
      {"resources root writable by its group",
       [](InstalledFileFacts& f) { f.resourcesRoot.mode = 040775; }, false},
      {"a group-writable directory above the resources",
       [](InstalledFileFacts& f) { entry(f, "/usr/share/norvale").mode = 042775; }, false},
      {"installed under a sticky world-writable folder like /tmp",
       [](InstalledFileFacts& f) { entry(f, "/").mode = 041777; }, false},
      {"a directory above the executable owned by a user",
       [](InstalledFileFacts& f) { entry(f, "/usr/bin").ownerUID = 1000; }, false},
      {"an enclosing directory is missing from the facts",
       [](InstalledFileFacts& f) { eraseFact(f.enclosingDirectories, "/usr/share"); }, false},
      {"the top directory is missing from the facts",
       [](InstalledFileFacts& f) { eraseFact(f.enclosingDirectories, "/"); }, false},
      {"a pane folder is missing while its files are listed",
       [](InstalledFileFacts& f) {
         // index.html and shell.js keep good owners and modes; they fail at the first step up,
         // because their parent is no longer in the set of directories.
         eraseFact(f.resourceEntries, "/usr/share/norvale/resources/shell");
       },
       false},
      {"a relative path", [](InstalledFileFacts& f) { f.executable.path = "bin/norvale"; }, false},
      {"the package record owned by a user",
       [](InstalledFileFacts& f) { f.packageRecord.ownerUID = 1000; }, false},
      {"the package record writable by others",
       [](InstalledFileFacts& f) { f.packageRecord.mode = 0100646; }, false},
      {"the package record is a link",
       [](InstalledFileFacts& f) {
         // The record has to be a regular file itself: the digests it holds are what the second
         // stage relies on.
         f.packageRecord.kind = Kind::other;
         f.packageRecord.mode = 0120777;
       },
       false},
      {"the package record's folder writable by its group",
       [](InstalledFileFacts& f) { entry(f, "/var/lib/dpkg/info").mode = 040775; }, false},
      {"a folder above the package record is missing from the facts",
       [](InstalledFileFacts& f) { eraseFact(f.enclosingDirectories, "/var/lib"); }, false},
  };
  for (const auto& testCase : cases) {
    // A new copy for each case, so that no change carries over into the next one.
    InstalledFileFacts facts = packaged();
    testCase.change(facts);
    EXPECT_EQ(launchBundleTrusted(LaunchBuild::packagedRelease, facts), testCase.trusted)
        << testCase.name;
    EXPECT_FALSE(launchBundleTrusted(LaunchBuild::development, facts))
        << testCase.name << ": a development build is never the packaged application";
  }
}

TEST(SignedLaunchBundle, ReadsThePackageManagersRecordStrictly) {
  // Two different digests, so that a mix-up between the lines would show in the map. The second
  // one uses all sixteen digits.
  const std::string a(32, 'a');
  const std::string b = "0123456789abcdef0123456789abcdef";
  // The file name with a space shows that a line is cut at fixed columns, 32 digits and then two
  // spaces, and not at the next blank.
  const auto digests = packageDigestsFrom(a + "  usr/bin/norvale\n" + b +
                                          "  usr/share/norvale/resources/a file.html\n");
  ASSERT_TRUE(digests);
  EXPECT_EQ(*digests, (std::map<std::string, std::string>{
                          {"usr/bin/norvale", a}, {"usr/share/norvale/resources/a file.html", b}}));
  // An empty record is well formed and lists nothing, which differs from a refused one. It still
  // cannot pass the later check, because the executable is not found in it.
  EXPECT_EQ(packageDigestsFrom(""), (std::map<std::string, std::string>{}));

  // Each text breaks one rule of the format. A digest of 31 digits fails through the separator:
  // columns 32 and 33, counted from 0, then hold " u" instead of two spaces. With no path the line
  // is 34 characters long, one too few.
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"no final line break", a + "  usr/bin/norvale"},
      {"one space", a + " usr/bin/norvale\n"},
      {"no path", a + "  \n"},
      {"an absolute path", a + "  /usr/bin/norvale\n"},
      {"upper-case digits", std::string(32, 'A') + "  usr/bin/norvale\n"},
      {"a short digest", std::string(31, 'a') + "  usr/bin/norvale\n"},
      {"a path twice", a + "  usr/bin/norvale\n" + b + "  usr/bin/norvale\n"},
      {"an empty line", a + "  usr/bin/norvale\n\n"},
  };
  for (const auto& c : refused) EXPECT_FALSE(packageDigestsFrom(c.text)) << c.name;
}

// The installation of packaged() as the package manager recorded it: each
// file's digest is its path's, unless the case changes the files.
TEST(SignedLaunchBundle, ChecksEveryInstalledFileAgainstThePackageManagersRecord) {
  // Keys have no leading slash, as in the record. The desktop file lies outside the resources root
  // and has no fact, so it must neither be asked for nor counted; two listed files remain below
  // the root.
  const std::map<std::string, std::string> recorded = {
      {"usr/bin/norvale", "d-bin"},
      {"usr/share/norvale/resources/shell/index.html", "d-index"},
      {"usr/share/norvale/resources/shell/shell.js", "d-shell"},
      {"usr/share/applications/norvale.desktop", "d-desktop"},
  };
  // Stands for the file contents, keyed by the absolute paths that the facts use. A path absent
  // from this map acts as a file that cannot be read.
  const std::map<std::string, std::string> onDisk = {
      {"/usr/bin/norvale", "d-bin"},
      {"/usr/share/norvale/resources/shell/index.html", "d-index"},
      {"/usr/share/norvale/resources/shell/shell.js", "d-shell"},
  };
  struct Case {
    const char* name;
    // A case may change what is installed, what was recorded and what is on disk independently,
    // since each failure is a disagreement between two of them.
    std::function<void(InstalledFileFacts&, std::map<std::string, std::string>& record,
                       std::map<std::string, std::string>& disk)>
        change;
    bool unchanged;
  };
  using Map = std::map<std::string, std::string>;
  const std::vector<Case> cases = {
      {"as installed", [](InstalledFileFacts&, Map&, Map&) {}, true},
      {"a page changed since",
       [](InstalledFileFacts&, Map&, Map& disk) {
         disk["/usr/share/norvale/resources/shell/shell.js"] = "d-other";
       },
       false},
      {"the executable changed since",
       [](InstalledFileFacts&, Map&, Map& disk) { disk["/usr/bin/norvale"] = "d-other"; }, false},
      {"a file that cannot be read",
       [](InstalledFileFacts&, Map&, Map& disk) {
         // The file is still among the facts and in the record; only its digest is unavailable,
         // and no digest counts as a mismatch.
         disk.erase("/usr/share/norvale/resources/shell/index.html");
       },
       false},
      {"a file added among the resources",
       [](InstalledFileFacts& f, Map&, Map& disk) {
         // The new file is readable and has a digest, so the refusal can only come from its
         // absence in the record.
         f.resourceEntries.push_back(file("/usr/share/norvale/resources/shell/extra.js"));
         disk["/usr/share/norvale/resources/shell/extra.js"] = "d-extra";
       },
       false},
      {"a recorded page removed since",
       [](InstalledFileFacts& f, Map&, Map&) {
         // The remaining files all match their digests. Only the count tells the difference: one
         // file found against two listed below the root.
         eraseFact(f.resourceEntries, "/usr/share/norvale/resources/shell/shell.js");
       },
       false},
      {"a copy of the installation under /opt",
       [](InstalledFileFacts& f, Map&, Map& disk) {
         // Swaps the prefix, so /usr/bin/norvale becomes /opt/copy/bin/norvale, and carries the
         // digest along. The contents are therefore identical, and the copy fails solely because
         // its paths are not in the record.
         const std::string from = "/usr";
         auto move = [&](InstalledFileFact& fact) {
           const std::string old = fact.path;
           fact.path = "/opt/copy" + old.substr(from.size());
           if (disk.contains(old)) disk[fact.path] = disk[old];
         };
         move(f.executable);
         move(f.resourcesRoot);
         for (auto& entry : f.resourceEntries) move(entry);
       },
       false},
      {"the executable missing from the record",
       [](InstalledFileFacts&, Map& record, Map&) { record.erase("usr/bin/norvale"); }, false},
      {"the executable is not a file",
       [](InstalledFileFacts& f, Map&, Map&) { f.executable.kind = Kind::other; }, false},
  };
  for (const auto& c : cases) {
    InstalledFileFacts facts = packaged();
    Map record = recorded;
    Map disk = onDisk;
    c.change(facts, record, disk);
    // The lookup in `disk` takes the place of hashing real files; a missing path returns nothing,
    // as a failed read would.
    const bool unchanged =
        launchBundleUnchanged(facts, record, [&disk](const InstalledFileFact& fact) {
          const auto found = disk.find(fact.path);
          return found == disk.end() ? std::nullopt : std::optional(found->second);
        });
    EXPECT_EQ(unchanged, c.unchanged) << c.name;
  }
}

// Empty facts must refuse even for the build kind that could otherwise be accepted.
TEST(SignedLaunchBundle, FactsThatCouldNotBeReadAreNeverTrusted) {
  EXPECT_FALSE(launchBundleTrusted(LaunchBuild::packagedRelease, std::nullopt));
}

TEST(SignedLaunchBundle, ThisBuildIsNotThePackagedApplication) {
  // Tests run from development and CI builds only, where the release flag is
  // off: nothing about the machine may make them count as packaged.
  ASSERT_EQ(currentLaunchBuild(), LaunchBuild::development);
  // This holds on a machine with the package installed too, because the build kind is tested
  // before the file system is consulted.
  EXPECT_FALSE(validSignedLaunchBundle());
}

}  // namespace
}  // namespace norvale
