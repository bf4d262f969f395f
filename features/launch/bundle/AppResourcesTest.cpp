/*
 * Checks how AppResources finds its folder and what its two readers return. The lookup order is
 * tested through rootFor() on a temporary tree, while root() and the packaged information entries
 * are tested against real resources, so those tests need the build's resource folders in place.
 * Missing and broken files are tried in temporary folders, where the expected answer is the empty
 * object.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/launch/bundle/AppResources.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;

// One tree passes through three states in order: nothing installed, a plain file in the folder's
// place, then the folder itself. Each expectation holds only for the state reached at that point.
TEST(AppResources, PrefersTheInstalledFolderBesideTheExecutableThenTheFallback) {
  files::TemporaryDirectoryForTesting temporary;
  const fs::path prefix = temporary.path() / "prefix";
  const fs::path fallback = temporary.path() / "source/resources";
  fs::create_directories(prefix / "bin");
  fs::create_directories(fallback);
  // rootFor() uses only the path of this file, so its content does not matter.
  std::ofstream(prefix / "bin/norvale") << "x";
  const fs::path executable = prefix / "bin/norvale";

  // Not installed yet: the fallback, when it exists.
  EXPECT_EQ(AppResources::rootFor(executable, fallback), fallback);
  EXPECT_EQ(AppResources::rootFor(executable, std::nullopt), std::nullopt);
  // A fallback that is named but does not exist counts as none.
  EXPECT_EQ(AppResources::rootFor(executable, temporary.path() / "missing"), std::nullopt);

  // A file where the folder should be does not count.
  fs::create_directories(prefix / "share/norvale");
  std::ofstream(prefix / "share/norvale/resources") << "x";
  EXPECT_EQ(AppResources::rootFor(executable, fallback), fallback);
  // The file has to go first, because create_directories cannot make a folder where a file stands.
  fs::remove(prefix / "share/norvale/resources");

  fs::create_directories(prefix / "share/norvale/resources");
  EXPECT_EQ(AppResources::rootFor(executable, fallback), prefix / "share/norvale/resources");
  EXPECT_EQ(AppResources::rootFor(executable, std::nullopt), prefix / "share/norvale/resources");
  // Without a usable executable path only the fallback is left.
  EXPECT_EQ(AppResources::rootFor({}, fallback), fallback);
}

TEST(AppResources, ADevelopmentBuildFindsItsPagesInTheStagedResourceRoot) {
  auto root = AppResources::root();
  // Stops the test here on failure, since the checks below dereference the value.
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(fs::is_regular_file(*root / "Shell" / "index.html")) << *root;
  EXPECT_TRUE(fs::is_regular_file(*root / "Shell" / "shell.js")) << *root;
  // The editor's page sits at the top, its script bundled by the build.
  for (const char* name : {"index.html", "editor.css", "editor.js"})
    EXPECT_TRUE(fs::is_regular_file(*root / name)) << *root << " " << name;
}

TEST(AppResources, BundleInfoHoldsBothUsageDescriptionsAndToleratesABrokenFile) {
  const nlohmann::json packaged = AppResources::bundleInfo(NORVALE_TEST_RESOURCES_DIR);
  for (const char* key : {"NSMicrophoneUsageDescription", "NSAudioCaptureUsageDescription"}) {
    // These two checks must end the test on failure: operator[] on a const object requires the key
    // to exist, and get<std::string>() throws for a value of another type.
    ASSERT_TRUE(packaged.contains(key)) << key;
    ASSERT_TRUE(packaged[key].is_string()) << key;
    EXPECT_FALSE(packaged[key].get<std::string>().empty()) << key;
  }

  files::TemporaryDirectoryForTesting temporary;
  EXPECT_EQ(AppResources::bundleInfo(temporary.path()), nlohmann::json::object()) << "missing";
  // Three ways to be broken: text cut off in the middle, valid JSON that is an array, and an
  // object that repeats a key. The last would pass nlohmann's default parser, so it pins the
  // stricter reading.
  for (const char* text :
       {"{\"NSMicrophoneUsageDescription\": ", "[\"a\"]", "{\"a\": 1, \"a\": 2}"}) {
    // The unnamed stream closes at the end of this statement, so the text is on file before
    // bundleInfo() reads it.
    std::ofstream(temporary.path() / AppResources::kBundleInfoFileName, std::ios::trunc) << text;
    EXPECT_EQ(AppResources::bundleInfo(temporary.path()), nlohmann::json::object()) << text;
  }
}

TEST(AppResources, LaunchSettingsAreTheRootsOwnFileOrNone) {
  files::TemporaryDirectoryForTesting temporary;
  EXPECT_EQ(AppResources::launchSettings(temporary.path()), nlohmann::json::object());
  std::ofstream(temporary.path() / "launch-settings.json")
      << R"({"NorvaleAPIOrigin":"https://api.example.com"})";
  EXPECT_EQ(AppResources::launchSettings(temporary.path()),
            nlohmann::json({{"NorvaleAPIOrigin", "https://api.example.com"}}));
}

}  // namespace
}  // namespace norvale
