/*
 * Runs readLaunchSettings against real files in a temporary directory and expects a JSON object
 * back each time. One test rewrites a single settings file with a table of texts and compares the
 * result with the parsed valid text or with an empty object. The other covers paths that name no
 * regular file: a missing one, a symbolic link and a directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/launch/rules/LaunchSettings.h"

namespace norvale {
namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) {
  // Opening for output truncates, so no case leaves bytes behind for the next; the stream closes
  // on return, before the file is read.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(LaunchSettings, ReadsAnObjectAndTreatsEveryUnusableFileAsNoSettings) {
  files::TemporaryDirectoryForTesting directory;
  const std::string valid =
      R"({"NorvaleAPIOrigin":"https://api.example.com","NorvaleWorkspaceMode":"PERSONAL_DISCOVERY"})";
  std::string padded = valid;
  // Trailing spaces are legal JSON white space, so these two texts differ from the valid one in
  // size alone.
  padded.resize(kLaunchSettingsMaxBytes, ' ');
  std::string oversized = valid;
  oversized.resize(kLaunchSettingsMaxBytes + 1, ' ');

  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"valid", valid, true},
      {"valid at the byte limit", padded, true},
      {"one byte over the limit", oversized, false},
      {"not JSON", "NorvaleAPIOrigin=https://api.example.com", false},
      {"an array", "[" + valid + "]", false},
      {"a string", R"("https://api.example.com")", false},
      {"a repeated key",
       R"({"NorvaleAPIOrigin":"https://a.example.com","NorvaleAPIOrigin":"https://b.example.com"})",
       false},
      {"trailing garbage", valid + "x", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = directory.path() / kLaunchSettingsFileName;
    writeFile(path, c.text);
    const nlohmann::json settings = readLaunchSettings(path);
    // A JSON null would also report empty(), so the type is checked first.
    ASSERT_TRUE(settings.is_object());
    if (c.readable)
      EXPECT_EQ(settings, nlohmann::json::parse(valid));
    else
      EXPECT_TRUE(settings.empty());
  }
}

TEST(LaunchSettings, AMissingFileOrALinkIsNoSettings) {
  files::TemporaryDirectoryForTesting directory;
  EXPECT_EQ(readLaunchSettings(directory.path() / "absent.json"), nlohmann::json::object());

  const auto target = directory.path() / "elsewhere.json";
  writeFile(target, R"({"NorvaleAPIOrigin":"https://api.example.com"})");
  const auto link = directory.path() / kLaunchSettingsFileName;
  // The target holds usable settings, so an empty result can only come from the link.
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(readLaunchSettings(link), nlohmann::json::object());
  EXPECT_EQ(readLaunchSettings(directory.path()), nlohmann::json::object());
}

}  // namespace
}  // namespace norvale
