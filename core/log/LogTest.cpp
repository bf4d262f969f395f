/*
 * Tests the log by capturing its lines in memory: how captures nest, how caught errors are worded,
 * and how refused page messages are counted.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/log/Log.h"
#include "core/log/LogCapture.h"

namespace norvale::log {
namespace {

TEST(Log, WritesReachTheInstalledSinkAndTheOldSinkReturnsAfterTheCapture) {
  {
    LogCaptureForTesting capture;
    warning("shell", "page stopped");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, Level::warning);
    EXPECT_EQ(capture.lines()[0].domain, "shell");
    EXPECT_EQ(capture.lines()[0].message, "page stopped");
    {
      // The inner capture receives lines until its block ends. The outer one must then take over
      // again, going from one line to two without the inner line.
      LogCaptureForTesting inner;
      info("audio", "inner");
      EXPECT_EQ(inner.lines().size(), 1u);
    }
    info("audio", "outer again");
    EXPECT_EQ(capture.lines().size(), 2u);
  }
}

TEST(Log, CaughtNamesWhatWasBeingDoneAndTheError) {
  LogCaptureForTesting capture;
  caught("session", "refresh", std::make_exception_ptr(std::runtime_error("boom")));
  // C++ can throw any type, so an int stands for the errors that have no what().
  caught("session", "refresh", std::make_exception_ptr(42));
  // ASSERT ends the test if a line is missing, before the indexing that follows.
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0].message, "refresh: boom");
  EXPECT_EQ(capture.lines()[1].message, "refresh: an error that is not a std::exception");
}

TEST(Log, BadPageMessagesAreCountedPerPaneAndLoggedAtDebugLevel) {
  LogCaptureForTesting capture;
  // The counter may already hold reports from earlier in the process, so the test compares the
  // difference.
  const std::uint64_t before = badMessageCount("shell");
  reportBadMessage("shell", "badSequence");
  reportBadMessage("shell", "rateLimit");
  reportBadMessage("editor", "badFrame");
  EXPECT_EQ(badMessageCount("shell"), before + 2);
  // No earlier value was read for this pane, hence the looser check.
  EXPECT_GE(badMessageCount("editor"), 1u);
  ASSERT_EQ(capture.lines().size(), 3u);
  EXPECT_EQ(capture.lines()[0].level, Level::debug);
  EXPECT_EQ(capture.lines()[0].message, "refused a page message: badSequence");
}

}  // namespace
}  // namespace norvale::log
