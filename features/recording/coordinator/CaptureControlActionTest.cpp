#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "features/recording/coordinator/CaptureControlAction.h"

namespace norvale {
namespace {

// Only the exact upper-case names are controls: a command or a stored text
// spelt any other way is refused, never read as the nearest action.
TEST(CaptureControlActionTest, OnlyTheExactNamesAreControls) {
  struct Case {
    std::string text;
    std::optional<CaptureControlAction> action;
  };
  const Case cases[] = {
      {"PAUSE", CaptureControlAction::pause},
      {"RESUME", CaptureControlAction::resume},
      {"END", CaptureControlAction::end},
      {"pause", std::nullopt},
      {"End", std::nullopt},
      {"START", std::nullopt},
      {"REFRESH", std::nullopt},
      {"END ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(captureControlActionFromWire(c.text), c.action);
    if (c.action) EXPECT_EQ(wireName(*c.action), c.text);
  }
}

}  // namespace
}  // namespace norvale
