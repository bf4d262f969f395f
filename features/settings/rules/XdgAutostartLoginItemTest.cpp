/*
 * Tests the login item against real files in a temporary directory. Installation builds a program
 * and its installed entry, and each test then adds, alters or removes entries before asking for
 * the status or a change. The parsing of entries and of environment values is tested on plain
 * strings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/settings/rules/XdgAutostartLoginItem.h"

namespace norvale {
namespace xdg_autostart_test {

namespace fs = std::filesystem;
using State = LoginItemState;

// An installation with its program and desktop entry, and a user's
// autostart folder, in a temporary directory.
struct Installation {
  Installation() {
    fs::create_directories(root() / "bin");
    fs::create_directories(root() / "share" / "applications");
    // The file only has to exist, so that fs::canonical can resolve it; the tests do not run it.
    std::ofstream(program()) << "#!/bin/sh\n";
    write(root() / "share" / "applications" / XdgAutostartLoginItem::entryName,
          entryFor(program()));
  }
  fs::path root() const { return folder.path() / "install"; }
  fs::path program() const { return root() / "bin" / "norvale-jp"; }
  fs::path autostart() const { return folder.path() / "config" / "autostart"; }
  // `extra` follows the Exec line and so stays in the [Desktop Entry] group. The " %U" makes the
  // program lookup cut the value at the space.
  static std::string entryFor(const fs::path& program, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=Zunka\nExec=" + program.string() + " %U\n" +
           extra;
  }
  // Creates the parents first, because the autostart folder does not exist until an entry is
  // written.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  XdgAutostartLoginItem item(bool packaged = true) const {
    // The first data folder is never created, so the search has to go on to the second. The
    // running program is passed in canonical form because it is compared with a canonical path.
    return XdgAutostartLoginItem({autostart(),
                                  {folder.path() / "data", root() / "share"},
                                  fs::canonical(program()),
                                  packaged});
  }

  // Constructed before the constructor body runs, which already builds its paths from it.
  files::TemporaryDirectoryForTesting folder;
};

TEST(XdgAutostartLoginItem, StatusFollowsTheEntryAndTheInstallation) {
  struct Case {
    const char* name;
    // Runs on a complete installation without an autostart entry, so a case states only how it
    // departs from that.
    std::function<void(Installation&)> arrange;
    bool packaged;
    State state;
  };
  const std::vector<Case> cases{
      {"a build run from its folder", [](Installation&) {}, false, State::unavailable},
      {"no entry yet", [](Installation&) {}, true, State::notRegistered},
      {"our entry",
       [](Installation& i) {
         Installation::write(i.autostart() / XdgAutostartLoginItem::entryName,
                             Installation::entryFor(i.program()));
       },
       true, State::enabled},
      {"our entry, hidden",
       [](Installation& i) {
         Installation::write(i.autostart() / XdgAutostartLoginItem::entryName,
                             Installation::entryFor(i.program(), "Hidden=true\n"));
       },
       true, State::notRegistered},
      {"our entry, switched off by the desktop",
       [](Installation& i) {
         Installation::write(
             i.autostart() / XdgAutostartLoginItem::entryName,
             Installation::entryFor(i.program(), "X-GNOME-Autostart-enabled=false\n"));
       },
       true, State::notRegistered},
      {"an entry for another program",
       [](Installation& i) {
         // Gives the same state whether or not this program exists: it resolves to another file or
         // not at all.
         Installation::write(i.autostart() / XdgAutostartLoginItem::entryName,
                             Installation::entryFor("/usr/bin/true"));
       },
       true, State::notRegistered},
      {"no installed entry",
       [](Installation& i) {
         fs::remove(i.root() / "share" / "applications" / XdgAutostartLoginItem::entryName);
       },
       true, State::notFound},
      {"an installed entry of another program",
       [](Installation& i) {
         // The installed entry is still found but no longer matches the running program, hence
         // unavailable and not notFound.
         Installation::write(i.root() / "share" / "applications" / XdgAutostartLoginItem::entryName,
                             Installation::entryFor("/usr/bin/true"));
       },
       true, State::unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh installation for each case keeps entries written by one from reaching the next.
    Installation installation;
    c.arrange(installation);
    EXPECT_EQ(installation.item(c.packaged).status(), c.state);
  }
}

TEST(XdgAutostartLoginItem, RegisteringWritesTheInstalledEntryAndUnregisteringRemovesIt) {
  Installation installation;
  const XdgAutostartLoginItem item = installation.item();
  item.change(true);
  EXPECT_EQ(item.status(), State::enabled);
  const fs::path entry = installation.autostart() / XdgAutostartLoginItem::entryName;
  // Mode 0600 comes from the write itself, since change() passes on only the text of the installed
  // entry.
  EXPECT_EQ((fs::status(entry).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  item.change(false);
  EXPECT_EQ(item.status(), State::notRegistered);
  EXPECT_FALSE(fs::exists(entry));
  item.change(false);  // nothing to remove is no failure

  fs::create_directories(installation.folder.path() / "elsewhere");
  // lstat sees the link and not the directory behind it, so the change is refused before anything
  // is removed.
  fs::create_symlink(installation.folder.path() / "elsewhere", entry);
  EXPECT_THROW(item.change(false), std::runtime_error) << "a link is not our entry";
  EXPECT_TRUE(fs::exists(installation.folder.path() / "elsewhere"));
  // The installed entry is intact here, so the refusal comes from the packaged flag alone.
  EXPECT_THROW(installation.item(false).change(true), std::runtime_error);
}

TEST(XdgAutostartLoginItem, ReadsOnlyTheDesktopEntryGroup) {
  // The action group's Exec comes first, so a reader that ignored headers would return "/other".
  // The spaces around the second Exec are trimmed from key and value, while the one before "%U"
  // stays.
  const std::string text =
      "# a comment\n[Desktop Action new]\nExec=/other\n[Desktop Entry]\n Exec = /usr/bin/app %U \n"
      "Hidden=false\n";
  EXPECT_EQ(XdgAutostartLoginItem::entryValue(text, "Exec"), "/usr/bin/app %U");
  EXPECT_EQ(XdgAutostartLoginItem::entryValue(text, "Hidden"), "false");
  EXPECT_EQ(XdgAutostartLoginItem::entryValue(text, "Name"), std::nullopt);
}

TEST(XdgAutostartLoginItem, PlacesFollowTheEnvironment) {
  // "relative" is not an absolute path, so the data folder falls back to the one under home, and
  // the double colon must not add an empty folder.
  const auto places = XdgAutostartLoginItem::placesFrom("/home/u", std::nullopt, "relative",
                                                        "/opt/share::/usr/share", "/bin/x", true);
  EXPECT_EQ(places.autostartFolder, "/home/u/.config/autostart");
  EXPECT_EQ(places.dataFolders,
            (std::vector<fs::path>{"/home/u/.local/share", "/opt/share", "/usr/share"}));
}

}  // namespace xdg_autostart_test
}  // namespace norvale
