/*
 * Runs the store against real files in a temporary directory, because its rules concern modes,
 * owners and links that can't be seen in memory. The tests put a folder or file into some state,
 * call load() and save(), then look at the disk again. The store reports no errors, so a refusal
 * shows up as an empty load() together with unchanged bytes. The fixture's root lies two folders
 * deep and neither folder exists at first, so a test that plants its own file has to call save()
 * beforehand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/calendar/rules/CalendarReminderStore.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;

// Pads to 64 hex digits, so hexKey(10) is 62 zeros followed by "0a", or "0A" with `upper`. The
// 65th byte of the buffer holds the terminating null.
std::string hexKey(int n, bool upper = false) {
  char buffer[65];
  std::snprintf(buffer, sizeof buffer, upper ? "%064X" : "%064x", n);
  return buffer;
}

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the mode changes. The explicit chmod is needed because the umask shapes a new file's mode and an
// existing file keeps its old one.
void writeFile(const fs::path& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits too, so a comparison with 0700 also fails when one of those is set.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CalendarReminderStoreTest : public ::testing::Test {
 protected:
  fs::path root() const { return temporary.path() / "Quorel" / "State"; }
  fs::path file() const { return root() / "calendar-reminders.json"; }

  files::TemporaryDirectoryForTesting temporary;
};

TEST_F(CalendarReminderStoreTest, FirstSaveMakesPrivateFoldersAndFileAndReadsBack) {
  const CalendarReminderStore store(root());
  EXPECT_TRUE(store.load().empty());
  // Loading has to leave the disk alone; the folders come with the first save.
  EXPECT_FALSE(fs::exists(temporary.path() / "Quorel"));
  // The quarter second is exact in a double, so the comparison after reading back can be strict
  // and still shows that fractions survive.
  const CalendarReminderStore::Seen seen = {{hexKey(1), 1800000000.25}, {hexKey(2), 1.0}};
  store.save(seen);
  EXPECT_EQ(modeOf(temporary.path() / "Quorel"), 0700u);
  EXPECT_EQ(modeOf(root()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(store.load(), seen);
  // Only the file is left in the folder: no temporary stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
}

TEST_F(CalendarReminderStoreTest, ForeignOrOpenFilesReadEmptyAndAreNeverReplaced) {
  const CalendarReminderStore store(root());
  store.save({{hexKey(1), 5.0}});
  // Taken while the file is still accepted, so that each refused save below can be compared with
  // it byte for byte.
  const std::string original = contents(file());
  const CalendarReminderStore::Seen replacement = {{hexKey(9), 9.0}};

  // Any group or other bit, alone or together.
  for (const mode_t mode : {0644, 0640, 0620, 0604, 0602, 0610}) {
    chmod(file().c_str(), mode);
    EXPECT_TRUE(store.load().empty()) << std::oct << mode;
    store.save(replacement);
    EXPECT_EQ(contents(file()), original) << std::oct << mode;
  }
  // Back to the accepted mode, so that the next refusals can't be put down to the permission bits.
  chmod(file().c_str(), 0600);

  // Another owner (needs root to hand the file away).
  if (getuid() == 0) {
    ASSERT_EQ(chown(file().c_str(), 4242, 4242), 0);
    EXPECT_TRUE(store.load().empty());
    store.save(replacement);
    EXPECT_EQ(contents(file()), original);
    ASSERT_EQ(chown(file().c_str(), 0, 0), 0);
  }

  // A link in the file's place.
  const fs::path elsewhere = temporary.path() / "elsewhere.json";
  // The target is a well-formed private file, which leaves the link as the one reason for the
  // empty load.
  writeFile(elsewhere, "{\"" + hexKey(3) + "\":1}");
  fs::rename(file(), temporary.path() / "kept.json");
  fs::create_symlink(elsewhere, file());
  EXPECT_TRUE(store.load().empty());
  store.save(replacement);
  // Two ways of going wrong are told apart: replacing the link by a new file fails here, writing
  // through it fails on the next line.
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(contents(elsewhere), "{\"" + hexKey(3) + "\":1}");
}

TEST_F(CalendarReminderStoreTest, OpenOrLinkedFolderDisablesTheStore) {
  const CalendarReminderStore store(root());
  store.save({{hexKey(1), 5.0}});
  for (const mode_t mode : {0755, 0750, 0705, 0710}) {
    chmod(root().c_str(), mode);
    EXPECT_TRUE(store.load().empty()) << std::oct << mode;
    store.save({{hexKey(2), 2.0}});
    // The mode is restored before reading, since the open folder would hide the result; finding
    // key 1 shows that the save of key 2 did nothing.
    chmod(root().c_str(), 0700);
    EXPECT_EQ(store.load(), (CalendarReminderStore::Seen{{hexKey(1), 5.0}})) << std::oct << mode;
  }

  // The same folder reached through a link.
  const fs::path linked = temporary.path() / "Linked";
  // The link stands in the middle of the path and "State" itself is a real folder, so checking the
  // last component alone would not be enough.
  fs::create_symlink(temporary.path() / "Quorel", linked);
  const CalendarReminderStore throughLink(linked / "State");
  EXPECT_TRUE(throughLink.load().empty());
  throughLink.save({{hexKey(2), 1.0}});
  EXPECT_EQ(store.load().size(), 1u);

  // A relative root does nothing at all.
  const CalendarReminderStore relative(fs::path("Quorel/State"));
  relative.save({{hexKey(2), 1.0}});
  EXPECT_TRUE(relative.load().empty());
}

TEST_F(CalendarReminderStoreTest, EntriesAndSizesAreBounded) {
  const CalendarReminderStore store(root());
  // Makes the folders with accepted modes; the cases below then replace just the file's text.
  store.save({{hexKey(0), 1.0}});
  struct Case {
    std::string text;
    std::size_t entries;
  };
  // Each entry takes 68 bytes, so 10,001 of them with commas and braces come to 690,070 bytes.
  // That is far below the size limit, which leaves the number of entries as the reason for
  // refusal.
  std::string tenThousandAndOne = "{";
  for (int i = 0; i <= 10000; ++i) tenThousandAndOne += (i ? ",\"" : "\"") + hexKey(i) + "\":1";
  tenThousandAndOne += "}";
  // Upper-case digits are accepted; keys of 63 or 65 digits, a "g" and values that aren't numbers
  // are not. The row with `true` has one good entry and still expects 0: a bad entry discards the
  // whole file.
  const std::vector<Case> cases = {
      {"{\"" + hexKey(1, true) + "\":2.5}", 1},
      {"{\"" + hexKey(1).substr(1) + "\":1}", 0},
      {"{\"" + hexKey(1) + "0\":1}", 0},
      {"{\"" + hexKey(1).substr(1) + "g\":1}", 0},
      {"{\"" + hexKey(1) + "\":\"1\"}", 0},
      {"{\"" + hexKey(1) + "\":1,\"" + hexKey(2) + "\":true}", 0},
      {"[]", 0},
      {"not json", 0},
      {tenThousandAndOne, 0},
  };
  for (const Case& each : cases) {
    writeFile(file(), each.text);
    EXPECT_EQ(store.load().size(), each.entries) << each.text.substr(0, 80);
  }

  // Exactly 2,000,000 bytes is read; one more is not.
  std::string padded = "{\"" + hexKey(1) + "\":1}";
  // The object is 70 bytes long, so 1,999,930 spaces go in after the brace, where JSON allows
  // them.
  padded.insert(1, std::string(2'000'000 - padded.size(), ' '));
  writeFile(file(), padded);
  EXPECT_EQ(store.load().size(), 1u);
  writeFile(file(), " " + padded);
  EXPECT_TRUE(store.load().empty());

  // 10,001 entries are not saved; 10,000 are.
  CalendarReminderStore::Seen many;
  for (int i = 0; i < 10000; ++i) many[hexKey(i)] = i;
  store.save(many);
  EXPECT_EQ(store.load().size(), 10000u);
  many[hexKey(10000)] = 1;
  // The refused save must leave the previous 10,000 entries in place, so the count stays the same
  // and does not drop to 0.
  store.save(many);
  EXPECT_EQ(store.load().size(), 10000u);
}

// The expected path is spelled from temporary.path(), so the test relies on that path having no
// link of its own. Below "real" nothing exists yet, so the rest is appended unresolved.
TEST(CalendarReminderStoreRoot, DefaultRootResolvesTheBaseOnce) {
  files::TemporaryDirectoryForTesting temporary;
  fs::create_directory(temporary.path() / "real");
  fs::create_symlink(temporary.path() / "real", temporary.path() / "home");
  const auto environment = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return (temporary.path() / "home").string();
    return std::nullopt;
  };
  EXPECT_EQ(CalendarReminderStore::defaultRoot(environment),
            temporary.path() / "real/.local/share/jp.quorel.foundation/Quorel/State");
  // HOME is absent here as well, so the relative value is all there is to go by.
  const auto relative = [](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return "relative";
    return std::nullopt;
  };
  EXPECT_FALSE(CalendarReminderStore::defaultRoot(relative));
}

}  // namespace
}  // namespace norvale
