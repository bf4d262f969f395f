#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files/LaunchEnvironment.h"

namespace norvale {
namespace {

// An override variable set to the empty string still overrides, so the
// process lookup must tell "set but empty" from "not set".
TEST(LaunchEnvironment, TheProcessLookupTellsAnEmptyVariableFromAnAbsentOne) {
  constexpr const char* kName = "NORVALE_LAUNCH_ENVIRONMENT_TEST_VARIABLE";
  const LaunchEnvironment environment = processLaunchEnvironment();
  ::unsetenv(kName);
  EXPECT_EQ(environment(kName), std::nullopt);

  ::setenv(kName, "", 1);
  EXPECT_EQ(environment(kName), "");
  ::setenv(kName, "https://api.example.com", 1);
  EXPECT_EQ(environment(kName), "https://api.example.com");
  ::unsetenv(kName);
}

}  // namespace
}  // namespace norvale
