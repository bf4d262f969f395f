/*
 * Exercises the file store against a real temporary directory, and the failure switch of the
 * in-memory store. Durability is checked by opening a second store on the same path, and the
 * effect on disk by reading raw bytes or file modes. The failure tests compare state before and
 * after a refused change, covering the value, the file and the revision.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/files/AtomicFile.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "base/log/LogCapture.h"
#include "platform/preferences/JSONFileUserDefaults.h"
#include "platform/preferences/MemoryUserDefaults.h"

namespace norvale {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

void writeRaw(const fs::path& path, const std::string& bytes) {
  // The temporary stream truncates the old content and closes at the end of the statement, so the
  // bytes are in the file before a store opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readRaw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class JSONFileUserDefaultsTest : public ::testing::Test {
 protected:
  files::TemporaryDirectoryForTesting directory;
  // Uses directory, so it must be declared after it. The parent folders do not exist yet; a test
  // that writes the file by hand creates them first, while the others leave that to the store.
  fs::path file = directory.path() / "config" / "jp.quorel.foundation" / "preferences.json";
};

TEST_F(JSONFileUserDefaultsTest, ValuesSurviveARestartInAPrivateFile) {
  {
    JSONFileUserDefaults store(file);
    EXPECT_EQ(store.value("QuorelAppearance"), std::nullopt);
    EXPECT_TRUE(store.setValue("QuorelAppearance", "DARK"));
    EXPECT_TRUE(store.setValue("QuorelMissionControlCover", false));
    EXPECT_TRUE(store.setValue("nested", {{"enabled", true}, {"disabled_kinds", {"ZOOM"}}}));
    EXPECT_TRUE(store.removeValue("nested"));
    // Removing a key that was never set counts as success.
    EXPECT_TRUE(store.removeValue("never-set"));
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries and keeps the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  JSONFileUserDefaults reopened(file);
  EXPECT_EQ(reopened.value("QuorelAppearance"), json("DARK"));
  // A boolean stays a boolean: 0 and false are different values.
  EXPECT_EQ(reopened.value("QuorelMissionControlCover"), json(false));
  EXPECT_NE(reopened.value("QuorelMissionControlCover"), json(0));
  EXPECT_EQ(reopened.value("nested"), std::nullopt);
}

TEST_F(JSONFileUserDefaultsTest, UntrustworthyFilesReadAsEmptyAndAreReplacedByTheNextWrite) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each round overwrites the valid file left by the one before. The oversized case is well-formed
  // JSON, fileLimit characters plus 8 bytes around them, so only its size can make it fail.
  for (const Case& c : std::initializer_list<Case>{
           {"not JSON", "{\"QuorelAppearance\": \"DARK\""},
           {"not an object", "[\"DARK\"]"},
           {"duplicate keys", "{\"a\":1,\"a\":2}"},
           {"over the limit",
            "{\"a\":\"" + std::string(JSONFileUserDefaults::fileLimit, 'x') + "\"}"},
           {"empty", ""},
       }) {
    fs::create_directories(file.parent_path());
    writeRaw(file, c.bytes);
    // Must exist before the store, because the warning is logged during construction.
    log::LogCaptureForTesting capture;
    JSONFileUserDefaults store(file);
    // Two of the cases do hold "a", so a parser that kept either duplicate, or a reader that
    // ignored the limit, would show up here.
    EXPECT_EQ(store.value("a"), std::nullopt) << c.name;
    EXPECT_EQ(capture.matching("preferences").size(), 1u) << c.name;
    EXPECT_TRUE(store.setValue("QuorelAppearance", "LIGHT")) << c.name;
    EXPECT_EQ(JSONFileUserDefaults(file).value("QuorelAppearance"), json("LIGHT")) << c.name;
  }
}

TEST_F(JSONFileUserDefaultsTest, ALinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough) {
  const fs::path elsewhere = directory.path() / "elsewhere.json";
  // The target is a valid preferences file, so a store that followed the link would answer DARK.
  writeRaw(elsewhere, "{\"QuorelAppearance\":\"DARK\"}");
  fs::create_directories(file.parent_path());
  fs::create_symlink(elsewhere, file);
  JSONFileUserDefaults store(file);
  EXPECT_EQ(store.value("QuorelAppearance"), std::nullopt);
  // The write is refused even though the store started empty, and memory must not keep the new
  // value either.
  EXPECT_FALSE(store.setValue("QuorelAppearance", "LIGHT"));
  EXPECT_EQ(store.value("QuorelAppearance"), std::nullopt);
  EXPECT_EQ(readRaw(elsewhere), "{\"QuorelAppearance\":\"DARK\"}");
}

TEST_F(JSONFileUserDefaultsTest, AFailedWriteChangesNeitherMemoryNorTheFile) {
  JSONFileUserDefaults store(file);
  ASSERT_TRUE(store.setValue("QuorelAppearance", "DARK"));
  const std::string before = readRaw(file);
  {
    files::ScopedWriteFailureForTesting failure(0);
    EXPECT_FALSE(store.setValue("QuorelAppearance", "LIGHT"));
    // Needs a key that is present: removing an absent one returns true without attempting a write.
    EXPECT_FALSE(store.removeValue("QuorelAppearance"));
  }
  EXPECT_EQ(store.value("QuorelAppearance"), json("DARK"));
  EXPECT_EQ(readRaw(file), before);
}

// What is derived from the store is rebuilt on a new revision, so every
// change must move it on, and nothing else may.
TEST_F(JSONFileUserDefaultsTest, TheRevisionMovesOnWithEveryChangeOnly) {
  JSONFileUserDefaults store(file);
  std::uint64_t revision = store.revision();
  ASSERT_TRUE(store.setValue("QuorelAppearance", "DARK"));
  EXPECT_GT(store.revision(), revision);
  revision = store.revision();
  ASSERT_TRUE(store.removeValue("QuorelAppearance"));
  EXPECT_GT(store.revision(), revision);
  revision = store.revision();

  // The key is already gone, so this succeeds without a write and must leave the revision alone,
  // as must the failed write below.
  EXPECT_TRUE(store.removeValue("QuorelAppearance"));
  EXPECT_EQ(store.value("QuorelAppearance"), std::nullopt);
  {
    files::ScopedWriteFailureForTesting failure(0);
    EXPECT_FALSE(store.setValue("QuorelAppearance", "LIGHT"));
  }
  EXPECT_EQ(store.revision(), revision);
}

TEST(JSONFileUserDefaults, DefaultPathFollowsTheConfigFolderConvention) {
  struct Case {
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<fs::path> expected;
  };
  // An absolute XDG_CONFIG_HOME wins over HOME, a relative or empty one falls back to it, and a
  // relative or unset HOME then gives no path.
  for (const Case& c : std::initializer_list<Case>{
           {{{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/u"}},
            fs::path("/x/config/jp.quorel.foundation/preferences.json")},
           {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}},
            fs::path("/home/u/.config/jp.quorel.foundation/preferences.json")},
           {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
            fs::path("/home/u/.config/jp.quorel.foundation/preferences.json")},
           {{{"HOME", "home/u"}}, std::nullopt},
           {{}, std::nullopt},
       }) {
    EXPECT_EQ(JSONFileUserDefaults::defaultPath(launchEnvironmentFrom(c.variables)), c.expected);
  }
}

TEST(MemoryUserDefaults, FailingWritesChangeNothing) {
  MemoryUserDefaults store;
  ASSERT_TRUE(store.setValue("k", 1));
  store.failWrites = true;
  EXPECT_FALSE(store.setValue("k", 2));
  EXPECT_FALSE(store.removeValue("k"));
  // Succeeds despite failWrites, since nothing has to be written.
  EXPECT_TRUE(store.removeValue("absent"));
  EXPECT_EQ(store.value("k"), json(1));
  // Only the first setValue got through; the write count and the revision come from the same
  // counter, so both are 1.
  EXPECT_EQ(store.writeCount(), 1u);
  EXPECT_EQ(store.revision(), 1u);
}

}  // namespace
}  // namespace norvale
