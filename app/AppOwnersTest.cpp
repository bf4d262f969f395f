#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/AppOwners.h"
#include "app/UnbuiltOwnersForTesting.h"
#include "base/log/LogCapture.h"
#include "features/recording/coordinator/AudioPlatform.h"

namespace norvale {
namespace {

// The application's owners as this build composes them, with fakes only at
// the platform edge. Some needs of one owner on another are bound at run
// time, when the owner that answers them is of the right kind; one left
// unbound answers nothing, so the composition names each and the launch
// says so.
TEST(AppOwners, TheShippedCompositionBindsEveryNeedBetweenOwners) {
  struct Case {
    const char* name;
    bool audio;
    std::vector<std::string> unbound;
  };
  const std::vector<Case> cases = {
      {"with the audio platform", true, {}},
      // Without it the recording stands in and every need on it is named.
      {"without the audio platform",
       false,
       {"quit: the recording's capture end", "settings: the running recording's microphone",
        "settings: the recording panel's document modality and language control",
        "recipes: the recording panel's template editor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCaptureForTesting log;
    AppHarness harness;
    harness.useFixtureEnvironment();
    if (c.audio) harness.audio = std::make_shared<AudioPlatform>();
    // What only the platform's composition makes stands in.
    harness.makeOwners = [](AppDelegate& delegate) {
      return withStandIns(delegate, makeApplicationOwners(delegate));
    };
    AppDelegate& app = harness.launch(false);
    EXPECT_EQ(app.owners().unbound, c.unbound);
    EXPECT_EQ(log.matching("unbound between owners").empty(), c.unbound.empty());
  }
}

}  // namespace
}  // namespace norvale
