#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/composition/SignedLaunchBundle.h"
#include "platform/glib/InstalledFileFacts.h"

namespace norvale {
namespace {

using Kind = InstalledFileKind;

InstalledFileFact directory(std::string path, std::uint32_t mode = 040755,
                            std::uint32_t owner = 0) {
  return {std::move(path), Kind::directory, owner, mode};
}

InstalledFileFact file(std::string path, std::uint32_t mode = 0100644, std::uint32_t owner = 0) {
  return {std::move(path), Kind::regularFile, owner, mode};
}

// A clean installation under /usr as a package would lay it out.
InstalledFileFacts packaged() {
  InstalledFileFacts facts;
  facts.executable = file("/usr/bin/norvale", 0100755);
  facts.resourcesRoot = directory("/usr/share/norvale/resources");
  facts.resourceEntries = {directory("/usr/share/norvale/resources/shell"),
                           file("/usr/share/norvale/resources/shell/index.html"),
                           file("/usr/share/norvale/resources/shell/shell.js", 0100444)};
  facts.enclosingDirectories = {directory("/usr/bin"), directory("/usr"), directory("/"),
                                directory("/usr/share"), directory("/usr/share/norvale")};
  return facts;
}

InstalledFileFact& entry(InstalledFileFacts& facts, const std::string& path) {
  for (auto* list : {&facts.resourceEntries, &facts.enclosingDirectories})
    for (auto& fact : *list)
      if (fact.path == path) return fact;
  if (facts.executable.path == path) return facts.executable;
  return facts.resourcesRoot;
}

void eraseFact(std::vector<InstalledFileFact>& facts, const std::string& path) {
  std::erase_if(facts, [&](const InstalledFileFact& fact) { return fact.path == path; });
}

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
         eraseFact(f.resourceEntries, "/usr/share/norvale/resources/shell");
       },
       false},
      {"a relative path", [](InstalledFileFacts& f) { f.executable.path = "bin/norvale"; }, false},
  };
  for (const auto& testCase : cases) {
    InstalledFileFacts facts = packaged();
    testCase.change(facts);
    EXPECT_EQ(launchBundleTrusted(LaunchBuild::packagedRelease, facts), testCase.trusted)
        << testCase.name;
    EXPECT_FALSE(launchBundleTrusted(LaunchBuild::development, facts))
        << testCase.name << ": a development build is never the packaged application";
  }
}

TEST(SignedLaunchBundle, FactsThatCouldNotBeReadAreNeverTrusted) {
  EXPECT_FALSE(launchBundleTrusted(LaunchBuild::packagedRelease, std::nullopt));
}

TEST(SignedLaunchBundle, ThisBuildIsNotThePackagedApplication) {
  // Tests run from development and CI builds only, where the release flag is
  // off: nothing about the machine may make them count as packaged.
  ASSERT_EQ(currentLaunchBuild(), LaunchBuild::development);
  EXPECT_FALSE(validSignedLaunchBundle());
}

}  // namespace
}  // namespace norvale
