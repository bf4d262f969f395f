#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <stdexcept>
#include <string_view>

#include "base/check/Verify.h"
#include "base/log/Log.h"
#include "base/log/LogCapture.h"

namespace norvale::log {
namespace {

TEST(Log, WritesReachTheInstalledSinkAndTheOldSinkReturnsAfterTheCapture) {
  {
    LogCaptureForTesting capture;
    warning(Domain::shell, "page stopped");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, Level::warning);
    EXPECT_EQ(capture.lines()[0].domain, "shell");
    EXPECT_EQ(capture.lines()[0].message, "page stopped");
    {
      LogCaptureForTesting inner;
      info(Domain::audio, "inner");
      EXPECT_EQ(inner.lines().size(), 1u);
    }
    info(Domain::audio, "outer again");
    EXPECT_EQ(capture.lines().size(), 2u);
  }
}

TEST(Log, CaughtNamesWhatWasBeingDoneAndTheError) {
  LogCaptureForTesting capture;
  caught(Domain::session, "refresh", std::make_exception_ptr(std::runtime_error("boom")));
  caught(Domain::session, "refresh", std::make_exception_ptr(42));
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0].message, "refresh: boom");
  EXPECT_EQ(capture.lines()[1].message, "refresh: an error that is not a std::exception");
}

TEST(Log, BadPageMessagesAreCountedPerPaneAndLoggedAtDebugLevel) {
  LogCaptureForTesting capture;
  const std::uint64_t before = badMessageCount("shell");
  reportBadMessage("shell", "badSequence");
  reportBadMessage("shell", "rateLimit");
  reportBadMessage("editor", "badFrame");
  EXPECT_EQ(badMessageCount("shell"), before + 2);
  EXPECT_GE(badMessageCount("editor"), 1u);
  ASSERT_EQ(capture.lines().size(), 3u);
  EXPECT_EQ(capture.lines()[0].level, Level::debug);
  EXPECT_EQ(capture.lines()[0].message, "refused a page message: badSequence");
}

// The sink echoes each record to standard error, where the death test can
// see it; the process dies, so nothing is put back.
void echoRecordsToStandardError() {
  setSink([](const Record& record) {
    std::fprintf(stderr, "sink got %s %.*s: %.*s\n", levelName(record.level).data(),
                 static_cast<int>(record.domain.size()), record.domain.data(),
                 static_cast<int>(record.message.size()), record.message.data());
  });
}

// A domain added to the enum but not to name() falls back to "app", and a
// copied case names two domains alike: either would file lines under the
// wrong subsystem.
TEST(Log, EveryDomainHasItsOwnName) {
  std::set<std::string_view> names;
  for (int value = static_cast<int>(Domain::account); value <= static_cast<int>(Domain::web);
       ++value) {
    const auto domain = static_cast<Domain>(value);
    const std::string_view written = name(domain);
    EXPECT_FALSE(written.empty()) << value;
    if (domain != Domain::app) EXPECT_NE(written, "app") << value;
    EXPECT_TRUE(names.insert(written).second) << written;
  }
  EXPECT_EQ(name(Domain::localBackend), "local-backend");
  EXPECT_EQ(name(Domain::folders), "folders");
}

TEST(LogDeathTest, AFailedVerifyReachesTheInstalledSinkBeforeTheProgramStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int two = 2;
  EXPECT_DEATH(
      {
        echoRecordsToStandardError();
        VERIFY(two == 3);
      },
      "sink got error verify: VERIFY failed: two == 3 at .*LogTest.cpp:[0-9]+");
}

TEST(LogDeathTest, AVerifyThatFailsInsideTheSinkStillStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Reporting this failure through the log would wait on the lock the sink
  // is called under.
  EXPECT_DEATH(
      {
        setSink([](const Record& record) { VERIFY(record.domain != "shell"); });
        warning(Domain::shell, "page stopped");
      },
      "VERIFY failed: record.domain != \"shell\"");
}

}  // namespace
}  // namespace norvale::log
