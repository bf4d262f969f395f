/*
 * Tests the local diagnostics from input to file: how the report normalises and encodes its
 * values, how the OS version and the download folder's name are read, how the exporter writes to
 * disk, and how the coordinator moves between phases. The file tests work on real folders in
 * temporary directories, with a fresh one for each case where cases would disturb each other. The
 * coordinator tests replace the builder and the export with counting lambdas, so they touch no
 * disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/settings/rules/LocalDiagnosticExportFailure.h"
#include "features/settings/rules/LocalDiagnosticExporter.h"
#include "features/settings/rules/LocalDiagnosticReport.h"
#include "features/settings/rules/LocalDiagnosticsCoordinator.h"
#include "features/settings/rules/OSRelease.h"

namespace norvale {
namespace local_diagnostics_test {

namespace fs = std::filesystem;
using nlohmann::json;
using Failure = LocalDiagnosticExportFailure;
using OS = LocalDiagnosticReport::OSVersion;

// Every value here is already in its vocabulary, so the report keeps them unchanged and tests can
// compare against the literal texts.
LocalDiagnosticReport report() {
  return LocalDiagnosticReport("1.4.2", "210", OS{12, 0, 0}, "READY", "active", "IDLE", "READY");
}

TEST(LocalDiagnosticReport, NormalisesEveryInputToItsVocabulary) {
  struct Case {
    std::optional<std::string> given;
    std::string kept;
  };
  // Covers both ends of the allowed group count (one and four), one group too many, an empty
  // group, letters, empty text and an absent value.
  const std::vector<Case> versions{{"1.2.3.4", "1.2.3.4"},   {"7", "7"},
                                   {"1.2.3.4.5", "UNKNOWN"}, {"1.2-beta", "UNKNOWN"},
                                   {"", "UNKNOWN"},          {std::nullopt, "UNKNOWN"},
                                   {"1..2", "UNKNOWN"},      {"v1", "UNKNOWN"}};
  for (const Case& c : versions) {
    SCOPED_TRACE(c.given.value_or("<absent>"));
    // The same text goes in as app and build version, since both follow one rule. The `{}`
    // arguments are absent optionals.
    LocalDiagnosticReport made(c.given, c.given, OS{}, {}, {}, {}, {});
    EXPECT_EQ(made.appVersion(), c.kept);
    EXPECT_EQ(made.buildVersion(), c.kept);
  }
  EXPECT_EQ(LocalDiagnosticReport({}, {}, OS{10, 15, 7}, {}, {}, {}, {}).osVersion(),
            (OS{10, 15, 7}));
  // Each part is clamped on its own, so a bad minor or patch leaves the others as they were.
  EXPECT_EQ(LocalDiagnosticReport({}, {}, OS{0, -3, 12000}, {}, {}, {}, {}).osVersion(),
            (OS{0, 0, 9999}));
  // Names must match in case as well: "ready" is not READY, and "Active" is not active.
  const LocalDiagnosticReport lower({}, {}, OS{}, "ready", "Active", "recording", "ready");
  EXPECT_EQ(lower.startup(), "UNKNOWN");
  EXPECT_EQ(lower.session(), "UNKNOWN");
  EXPECT_EQ(lower.capture(), "UNKNOWN");
  EXPECT_EQ(lower.summary(), "UNKNOWN");
  const LocalDiagnosticReport named({}, {}, OS{}, "WAITING_FOR_SERVER", "reloginRequired",
                                    "NETWORK_WAIT", "QUEUED");
  EXPECT_EQ(named.startup(), "WAITING_FOR_SERVER");
  EXPECT_EQ(named.session(), "reloginRequired");
  EXPECT_EQ(named.capture(), "NETWORK_WAIT");
  EXPECT_EQ(named.summary(), "QUEUED");
}

TEST(LocalDiagnosticReport, EncodesOneCompactLineInFileOrder) {
  // The expected text spells out every byte, so a change to a key, the key order or the spacing
  // fails here. Such a change alters the file format, not just this test.
  EXPECT_EQ(report().encoded(),
            R"({"app_version":"1.4.2","build_version":"210","capture":"IDLE",)"
            R"("os_version":{"major":12,"minor":0,"patch":0},"schema_version":1,)"
            R"("session":"active","startup":"READY","summary":"READY"})");
  EXPECT_EQ(json::parse(report().encoded()), report().projection());
}

TEST(LocalDiagnosticReport, ReadsTheOSReleaseVersion) {
  // Four groups give zeros here although the app version accepts them. "12000.1" shows that
  // clamping one part keeps the next, and "22.04" that the leading zero is lost.
  const std::vector<std::pair<std::string, OS>> cases{
      {"12", {12, 0, 0}},     {"22.04", {22, 4, 0}}, {"10.15.7", {10, 15, 7}},
      {"1.2.3.4", {0, 0, 0}}, {"", {0, 0, 0}},       {"12000.1", {9999, 1, 0}},
      {"bookworm", {0, 0, 0}}};
  for (const auto& [text, os] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(LocalDiagnosticReport::osVersionFrom(text), os);
  }
}

// The release file in force, as distributions lay it out: /etc's is most
// often a relative link into /usr/lib, and /usr/lib's counts only when
// /etc has none.
TEST(OSRelease, ReadsTheFileInForceThroughItsLink) {
  struct Case {
    const char* name;
    // Receives the paths of the two release files, not of their folders; nothing exists there yet,
    // so each case makes the parents it needs.
    std::function<void(const fs::path& etc, const fs::path& usr)> lay;
    std::string version;
  };
  const auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  const std::vector<Case> cases{
      {"a link into /usr/lib",
       [&](const fs::path& etc, const fs::path& usr) {
         write(usr, "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
         fs::create_directories(etc.parent_path());
         // The relative target is resolved from the link's own folder, so it leads to `usr` inside
         // the temporary root and not to the machine's real file.
         fs::create_symlink("../usr/lib/os-release", etc);
       },
       "12"},
      {"a file of its own",
       [&](const fs::path& etc, const fs::path& usr) {
         // Both files exist with different versions, so the result tells which one was read: 40
         // from /etc, not 39.
         write(etc, "NAME=Fedora\nVERSION_ID=40\n");
         write(usr, "VERSION_ID=39\n");
       },
       "40"},
      {"none in /etc",
       [&](const fs::path&, const fs::path& usr) { write(usr, "VERSION_ID='22.04'\n"); }, "22.04"},
      {"a link to nothing in /etc",
       [&](const fs::path& etc, const fs::path& usr) {
         write(usr, "VERSION_ID=\"24.04\"\n");
         fs::create_directories(etc.parent_path());
         // A dangling link counts as no file, so the reader goes on to /usr/lib.
         fs::create_symlink("../usr/lib/missing", etc);
       },
       "24.04"},
      {"/etc's names no version: /usr/lib's is not asked",
       [&](const fs::path& etc, const fs::path& usr) {
         // The fallback depends on the file being there, not on the key: once /etc's file can be
         // read, its lack of a VERSION_ID is the answer.
         write(etc, "NAME=\"Arch Linux\"\nBUILD_ID=rolling\n");
         write(usr, "VERSION_ID=1\n");
       },
       ""},
      {"too large to read",
       [&](const fs::path& etc, const fs::path&) {
         // The version comes first and more than 70 KiB of filler follows. A reader that merely
         // cut the file short would return "12"; the empty result shows that the whole file is
         // refused.
         write(etc, "VERSION_ID=12\n" + std::string(70 * 1024, '#'));
       },
       ""},
      {"neither", [](const fs::path&, const fs::path&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files::TemporaryDirectoryForTesting root;
    const fs::path etc = root.path() / "etc" / "os-release";
    const fs::path usr = root.path() / "usr" / "lib" / "os-release";
    c.lay(etc, usr);
    EXPECT_EQ(OSRelease::versionID(etc, usr), c.version);
  }
}

TEST(LocalDiagnosticExporter, TheDownloadFolderComesFromUserDirsWhenItIsOneFolderUnderHome) {
  // Only a single folder directly under $HOME is taken, with a trailing slash allowed. Nested
  // paths, an empty name, absolute paths, "..", another variable and a missing entry all fall back
  // to "Downloads".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"XDG_DOWNLOAD_DIR=\"$HOME/ダウンロード\"\n", "ダウンロード"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/DL/\"", "DL"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a/b\"\n", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/..\"\n", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/$OTHER\"\n", "Downloads"},
      {"", "Downloads"},
  };
  for (const auto& [text, name] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(LocalDiagnosticExporter::downloadsFolderName(text), name);
  }
}

// A home folder with its Downloads, in a temporary directory.
struct HomeFolder {
  HomeFolder() {
    home = temporary.path() / "home";
    fs::create_directories(home / "Downloads");
  }
  // A folder that does not exist lists as empty, so callers can check places that only some cases
  // create. The order of names is whatever the directory iterator gives.
  std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Returns the kind of the failure, or nullopt when the save succeeds. Other exception types pass
  // through and fail the test. `reason` is written only on failure, so after a success it still
  // holds the earlier text.
  std::optional<Failure::Kind> failure(const LocalDiagnosticExporter& exporter) {
    try {
      exporter.save(report());
    } catch (const Failure& failed) {
      reason = failed.reason();
      return failed.kind();
    }
    return std::nullopt;
  }
  // The sentence of the last failure.
  std::string reason;

  files::TemporaryDirectoryForTesting temporary;
  fs::path home;
};

// Gives each test one home through inheritance; tests that loop over cases make a separate
// HomeFolder for every case instead.
class Export : public ::testing::Test, public HomeFolder {};

TEST_F(Export, WritesOnePrivateFileInAPrivateFolder) {
  LocalDiagnosticExporter exporter(home.string(), "Downloads");
  const fs::path saved = exporter.save(report());
  const fs::path folder = home / "Downloads" / "Quorel Diagnostics";
  // The exporter returns a resolved path, so the expected folder is made canonical before
  // comparing; the temporary directory may itself lie behind a link.
  EXPECT_EQ(saved.parent_path(), fs::canonical(folder));
  EXPECT_TRUE(std::regex_match(saved.filename().string(),
                               std::regex(R"(^Quorel-diagnostics-[a-f0-9-]{36}\.json$)")));
  std::ifstream in(saved);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), report().encoded());
  struct stat status {};
  ASSERT_EQ(::stat(saved.c_str(), &status), 0);
  // The mask keeps the set-id and sticky bits as well as the permissions, so the mode must be
  // exactly 0600, with nothing extra.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // The same report saved again must get a new name. A count of two also shows that neither save
  // left a working file behind.
  exporter.save(report());
  EXPECT_EQ(filesIn(folder).size(), 2u) << "each export is a new file; no temporary left";
}

// A desktop that never made its download folder (or names it in Japanese)
// still gets the report: the folder is made, for the user alone to write.
TEST_F(Export, AMissingDownloadFolderIsMadeFirst) {
  for (const char* downloads : {"Downloads", "ダウンロード"}) {
    SCOPED_TRACE(downloads);
    HomeFolder fresh;
    // The fixture has just made this folder empty, so a plain remove is enough and the exporter
    // has to create it again.
    fs::remove(fresh.home / "Downloads");
    LocalDiagnosticExporter exporter(fresh.home.string(), downloads);
    EXPECT_EQ(fresh.failure(exporter), std::nullopt) << fresh.reason;
    EXPECT_EQ(fresh.filesIn(fresh.home / downloads / "Quorel Diagnostics").size(), 1u);
    struct stat status {};
    ASSERT_EQ(::stat((fresh.home / downloads).c_str(), &status), 0);
    // Checks only the write bits of group and others. Read bits are left open, because the folder
    // is the user's ordinary download folder and not the private one inside it.
    EXPECT_EQ(status.st_mode & 0022, 0u);
  }
}

// A link is accepted for the home itself, unlike for the folders below it. The file is looked for
// under the real home to show where the link led.
TEST_F(Export, AHomeReachedThroughALinkIsResolvedFirst) {
  fs::create_directory_symlink(home, temporary.path() / "linked-home");
  LocalDiagnosticExporter exporter((temporary.path() / "linked-home").string(), "Downloads");
  EXPECT_EQ(failure(exporter), std::nullopt);
  EXPECT_EQ(filesIn(home / "Downloads" / "Quorel Diagnostics").size(), 1u);
}

TEST_F(Export, RefusesWhatItDidNotMakeAndLeavesNoFile) {
  struct Case {
    const char* name;
    std::function<void(HomeFolder&)> arrange;
    std::string homeText;  // empty: the fixture's home
    std::string downloads;
    Failure::Kind kind;
    const char* reason;  // what the user is told of the folder or step
  };
  const std::vector<Case> cases{
      {"Downloads is a link",
       [](HomeFolder& t) {
         fs::remove(t.home / "Downloads");
         // The link points to a real folder, so following it would work; the check on "elsewhere"
         // further down proves that nothing was written through it.
         fs::create_directory(t.temporary.path() / "elsewhere");
         fs::create_directory_symlink(t.temporary.path() / "elsewhere", t.home / "Downloads");
       },
       "", "Downloads", Failure::Kind::io,
       "ダウンロード フォルダーを開くことも作成することもできませんでした。"},
      {"Downloads is a file",
       [](HomeFolder& t) {
         fs::remove(t.home / "Downloads");
         std::ofstream(t.home / "Downloads") << "x";
       },
       "", "Downloads", Failure::Kind::io,
       "ダウンロード フォルダーを開くことも作成することもできませんでした。"},
      {"the diagnostics folder is 0755",
       [](HomeFolder& t) {
         // Others may only read and enter this folder, not write to it, and that is already enough
         // for a refusal.
         fs::create_directory(t.home / "Downloads" / "Quorel Diagnostics");
         fs::permissions(t.home / "Downloads" / "Quorel Diagnostics",
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
       },
       "", "Downloads", Failure::Kind::io,
       "ダウンロード内の「Quorel Diagnostics」フォルダーを使えません。"
       "自分だけが読み書きできるフォルダーである必要があります。"},
      {"the diagnostics folder is a link",
       [](HomeFolder& t) {
         fs::create_directory(t.temporary.path() / "target");
         // With owner-only permissions on the target, being a link is the one thing left that can
         // cause the refusal.
         fs::permissions(t.temporary.path() / "target", fs::perms::owner_all);
         fs::create_directory_symlink(t.temporary.path() / "target",
                                      t.home / "Downloads" / "Quorel Diagnostics");
       },
       "", "Downloads", Failure::Kind::io,
       "ダウンロード内の「Quorel Diagnostics」フォルダーを使えません。"
       "自分だけが読み書きできるフォルダーである必要があります。"},
      {"a home with ..", [](HomeFolder&) {}, "/tmp/../tmp", "Downloads", Failure::Kind::invalid,
       ""},
      {"a relative home", [](HomeFolder&) {}, "home", "Downloads", Failure::Kind::invalid, ""},
      {"a download folder of two components", [](HomeFolder&) {}, "", "a/b", Failure::Kind::invalid,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomeFolder fresh;
    c.arrange(fresh);
    // An empty `homeText` stands for the fresh home, whose path is not known until the case runs;
    // the other texts are used as they are.
    LocalDiagnosticExporter exporter(c.homeText.empty() ? fresh.home.string() : c.homeText,
                                     c.downloads);
    EXPECT_EQ(fresh.failure(exporter), c.kind);
    EXPECT_EQ(fresh.reason, c.reason);
    // These two folders exist only in the link cases; elsewhere filesIn() returns an empty list
    // and the checks pass trivially.
    EXPECT_TRUE(fresh.filesIn(fresh.temporary.path() / "target").empty());
    EXPECT_TRUE(fresh.filesIn(fresh.temporary.path() / "elsewhere").empty());
    // Where the diagnostics folder exists, a refused export must leave nothing in it, not even a
    // partly written file.
    if (fs::is_directory(fresh.home / "Downloads" / "Quorel Diagnostics"))
      EXPECT_TRUE(fresh.filesIn(fresh.home / "Downloads" / "Quorel Diagnostics").empty());
  }
}

TEST_F(Export, ANameCollisionFailsAndKeepsTheEarlierFile) {
  LocalDiagnosticExporter exporter(home.string(), "Downloads");
  // Fixes the name, which normally differs between exports, so that the second save meets the file
  // of the first.
  exporter.basename = [] {
    return std::string("Quorel-diagnostics-00000000-0000-4000-8000-000000000000.json");
  };
  const fs::path first = exporter.save(report());
  EXPECT_EQ(failure(exporter), Failure::Kind::io);
  // Exactly one file remains: the failed save neither replaced the first file nor left a temporary
  // beside it.
  EXPECT_EQ(filesIn(first.parent_path()), std::vector<std::string>{first.filename().string()});
  // A name that would climb out of the folder, or one not of the expected form, is refused as
  // invalid, whereas a collision is an io failure.
  exporter.basename = [] { return std::string("../escape.json"); };
  EXPECT_EQ(failure(exporter), Failure::Kind::invalid);
  exporter.basename = [] { return std::string("Quorel-diagnostics-ABCDEF.json"); };
  EXPECT_EQ(failure(exporter), Failure::Kind::invalid);
}

TEST_F(Export, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  const fs::path folder = home / "Downloads" / "Quorel Diagnostics";
  fs::create_directory(folder);
  // Set to owner-only first, so the folder differs from an acceptable one just by its owner.
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  LocalDiagnosticExporter exporter(home.string(), "Downloads");
  EXPECT_EQ(failure(exporter), Failure::Kind::io);
  EXPECT_TRUE(filesIn(folder).empty());
}

// The section's state machine with a report builder and an export it counts.
class DiagnosticsSection : public ::testing::Test {
 protected:
  // The lambdas capture `this` and read the flags when called, so a test can change `canAct`,
  // `exportFails` or `failReason` between steps. The export is counted before it throws, so failed
  // attempts count too.
  DiagnosticsSection()
      : coordinator([this] { return canAct; },
                    [this] {
                      builds += 1;
                      return report();
                    },
                    [this](const LocalDiagnosticReport&) {
                      exports += 1;
                      if (exportFails) throw Failure(Failure::Kind::io, failReason);
                    }) {
    coordinator.onChange = [this] { changes += 1; };
  }

  bool canAct = true;
  bool exportFails = false;
  std::string failReason;
  int builds = 0;
  int exports = 0;
  int changes = 0;
  LocalDiagnosticsCoordinator coordinator;
};

TEST_F(DiagnosticsSection, PrepareSaveAndCancel) {
  coordinator.save();
  EXPECT_EQ(exports, 0) << "nothing prepared";
  EXPECT_EQ(coordinator.snapshot(), LocalDiagnosticsCoordinator::empty());
  coordinator.prepare();
  EXPECT_EQ(coordinator.snapshot(),
            (json{{"phase", "READY"},
                  {"report", report().projection()},
                  {"message", "内容を確認して、ダウンロードに保存できます。"}}));
  coordinator.save();
  // The second save is ignored because this report was already attempted; it neither exports nor
  // notifies.
  coordinator.save();
  EXPECT_EQ(exports, 1) << "one file per prepared report";
  EXPECT_EQ(coordinator.snapshot()["phase"], "SAVED");
  EXPECT_EQ(coordinator.snapshot()["message"],
            "ダウンロードの Quorel Diagnostics に保存しました。");
  EXPECT_EQ(coordinator.snapshot()["report"], report().projection());
  exportFails = true;
  // A new prepare allows another attempt, so this save reaches the export again even though the
  // last report was saved.
  coordinator.prepare();
  coordinator.save();
  EXPECT_EQ(coordinator.snapshot()["phase"], "ERROR");
  EXPECT_EQ(coordinator.snapshot()["message"], "診断レポートを保存できませんでした。");
  // The reason follows the general sentence directly, with no separator between them.
  failReason = "ダウンロード フォルダーを開くことも作成することもできませんでした。";
  coordinator.prepare();
  coordinator.save();
  EXPECT_EQ(coordinator.snapshot()["message"],
            "診断レポートを保存できませんでした。ダウンロード "
            "フォルダーを開くことも作成することもできませんでした。");
  coordinator.cancel();
  EXPECT_EQ(coordinator.snapshot(), LocalDiagnosticsCoordinator::empty());
  coordinator.save();
  EXPECT_EQ(exports, 3);
  // Three prepares, three effective saves and one cancel make seven. The saves with nothing
  // prepared and the repeated save change nothing and stay silent.
  EXPECT_EQ(changes, 7);
}

TEST_F(DiagnosticsSection, CanActTurningFalseClosesForGood) {
  coordinator.prepare();
  canAct = false;
  // It is this read that closes the coordinator; setting the flag alone did nothing. Allowing
  // action again afterwards does not reopen it, so the build count stays at 1.
  EXPECT_EQ(coordinator.snapshot(), LocalDiagnosticsCoordinator::empty());
  EXPECT_TRUE(coordinator.closed());
  canAct = true;
  coordinator.prepare();
  coordinator.save();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(exports, 0);
  EXPECT_EQ(coordinator.snapshot(), LocalDiagnosticsCoordinator::empty());
}

TEST_F(DiagnosticsSection, ACloseDuringTheExportDropsItsOutcome) {
  // The export lambda refers to the object still being constructed, which works because it runs
  // only later, inside save().
  LocalDiagnosticsCoordinator closing([] { return true; }, [] { return report(); },
                                      [&](const LocalDiagnosticReport&) { closing.close(); });
  int heard = 0;
  closing.onChange = [&] { heard += 1; };
  closing.prepare();
  closing.save();
  // The close inside the export drops `onChange`, and save() then returns before publishing SAVED.
  EXPECT_EQ(heard, 1) << "prepared only";
  EXPECT_EQ(closing.snapshot(), LocalDiagnosticsCoordinator::empty());
}

}  // namespace local_diagnostics_test
}  // namespace norvale
