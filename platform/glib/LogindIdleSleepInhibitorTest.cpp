#include <gtest/gtest.h>

#include "base/log/LogCapture.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/LogindIdleSleepInhibitor.h"
#include "platform/glib/LogindStandIn.h"

namespace norvale {
namespace {

TEST(LogindIdleSleepInhibitorTest, EachHoldIsAnIdleBlockThatEndsWhenDestroyed) {
  GLibTestLoop loop;
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  auto inhibitor =
      LogindIdleSleepInhibitor::create(LogindStandIn::sessionBusAddress(), "norvale tests");

  // Text outside ASCII shows that a UTF-8 reason arrives unchanged.
  auto first = inhibitor->inhibit("音声を録音しています");
  auto second = inhibitor->inhibit("second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto inhibitors = logind.inhibitors();
  ASSERT_EQ(inhibitors.size(), 2u);
  EXPECT_EQ(inhibitors[0].what, "idle");
  EXPECT_EQ(inhibitors[0].who, "norvale tests");
  EXPECT_EQ(inhibitors[0].why, "音声を録音しています");
  EXPECT_EQ(inhibitors[0].mode, "block");
  EXPECT_TRUE(logind.inhibitorHeld(0));
  EXPECT_TRUE(logind.inhibitorHeld(1));

  first.reset();
  EXPECT_TRUE(logind.waitForRelease(0));
  // This wait is expected to run out, so it always costs its full length; 200 ms keeps that short.
  // It shows that ending hold 0 left hold 1 open.
  EXPECT_FALSE(logind.waitForRelease(1, 200));

  // logind keeps a hold while its descriptor is open, not while the
  // connection that asked for it lives.
  inhibitor.reset();
  EXPECT_FALSE(logind.waitForRelease(1, 200));
  second.reset();
  EXPECT_TRUE(logind.waitForRelease(1));
}

TEST(LogindIdleSleepInhibitorTest, ARefusalOrNoLogindGivesNoHold) {
  GLibTestLoop loop;
  {
    LogindStandIn::Options options;
    options.refusesInhibit = true;
    LogindStandIn logind(options);
    ASSERT_TRUE(logind.owned());
    auto inhibitor =
        LogindIdleSleepInhibitor::create(LogindStandIn::sessionBusAddress(), "norvale tests");
    EXPECT_EQ(inhibitor->inhibit("capture"), nullptr);
  }
  auto withoutLogind =
      LogindIdleSleepInhibitor::create(LogindStandIn::sessionBusAddress(), "norvale tests");
  EXPECT_EQ(withoutLogind->inhibit("capture"), nullptr);
  // No socket exists at this path, so open() gives nullptr, yet create() still returns a usable
  // inhibitor.
  auto withoutBus = LogindIdleSleepInhibitor::create("unix:path=/nonexistent/bus", "norvale tests");
  EXPECT_EQ(withoutBus->inhibit("capture"), nullptr);
}

// A refused hold leaves the machine free to sleep in the middle of a
// recording: said once in the log, not on every capture.
TEST(LogindIdleSleepInhibitorTest, TheFirstRefusalIsLoggedOnce) {
  GLibTestLoop loop;
  LogindStandIn::Options options;
  options.refusesInhibit = true;
  LogindStandIn logind(options);
  ASSERT_TRUE(logind.owned());
  log::LogCaptureForTesting log;
  auto inhibitor =
      LogindIdleSleepInhibitor::create(LogindStandIn::sessionBusAddress(), "norvale tests");
  EXPECT_EQ(inhibitor->inhibit("capture"), nullptr);
  EXPECT_EQ(inhibitor->inhibit("capture"), nullptr);
  // An ASSERT, because the lines below index the first entry.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, log::Level::warning);
  EXPECT_EQ(log.lines()[0].domain, "session");
  EXPECT_NE(log.lines()[0].message.find("idle"), std::string::npos) << log.lines()[0].message;

  auto withoutBus = LogindIdleSleepInhibitor::create("unix:path=/nonexistent/bus", "norvale tests");
  EXPECT_EQ(withoutBus->inhibit("capture"), nullptr);
  EXPECT_EQ(withoutBus->inhibit("capture"), nullptr);
  // The flag belongs to one inhibitor: two refusals of the first and two of the second give 1 + 1
  // = 2 lines.
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(LogindIdleSleepInhibitorTest, AReasonThatIsNotUTF8IsRefusedWithoutAsking) {
  GLibTestLoop loop;
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  auto inhibitor =
      LogindIdleSleepInhibitor::create(LogindStandIn::sessionBusAddress(), "norvale tests");
  EXPECT_EQ(inhibitor->inhibit("bad \xff reason"), nullptr);
  // The explicit length keeps all 10 bytes; built from the literal alone, the string would end at
  // "nul", which is valid.
  EXPECT_EQ(inhibitor->inhibit(std::string("nul\0inside", 10)), nullptr);
  EXPECT_TRUE(logind.inhibitors().empty());
}

}  // namespace
}  // namespace norvale
