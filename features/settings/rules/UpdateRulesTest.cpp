/*
 * Tests which update archives are accepted beside a feed, and when a postponed relaunch runs, is
 * replaced or is dropped. The acceptance cases are plain calls on built items. The relaunch tests
 * drive the waiting task and its clock through a manual executor, with a local flag standing for
 * the recording.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/async/ManualExecutor.h"
#include "features/settings/rules/UpdateItemAcceptance.h"
#include "features/settings/rules/UpdateRelaunchPostponer.h"

namespace norvale {
namespace update_rules_test {

using namespace std::chrono_literals;

// Its folder is "/updates" and it writes no port, which counts as 443.
constexpr char kFeed[] = "https://updates.example.jp/updates/feed.json";

// The fixed versions make the expected name Zunka-1.4.2-210.zip, so a row only has to vary the
// URL.
UpdateItem item(std::string archive) {
  return {"1.4.2", "210", false, "application", std::move(archive)};
}

TEST(UpdateItemAcceptance, OnlyTheExpectedArchiveBesideTheFeed) {
  struct Case {
    const char* name;
    UpdateItem item;
    bool accepted;
  };
  // This item and the next keep an acceptable URL, so only the altered field can cause their
  // refusal.
  UpdateItem informational = item("https://updates.example.jp/updates/Zunka-1.4.2-210.zip");
  informational.informationOnly = true;
  UpdateItem otherType = item("https://updates.example.jp/updates/Zunka-1.4.2-210.zip");
  otherType.installationType = "package";
  UpdateItem noArchive = item("");
  noArchive.archiveURL.reset();
  // The plain http row depends on the scheme test: without a written port, both sides still count
  // as 443.
  const std::vector<Case> cases{
      {"next to the feed", item("https://updates.example.jp/updates/Zunka-1.4.2-210.zip"), true},
      {"port 443 written out", item("https://updates.example.jp:443/updates/Zunka-1.4.2-210.zip"),
       true},
      {"a query", item("https://updates.example.jp/updates/Zunka-1.4.2-210.zip?x=1"), false},
      {"a fragment", item("https://updates.example.jp/updates/Zunka-1.4.2-210.zip#a"), false},
      {"a user", item("https://u@updates.example.jp/updates/Zunka-1.4.2-210.zip"), false},
      {"port 8443", item("https://updates.example.jp:8443/updates/Zunka-1.4.2-210.zip"), false},
      {"another folder", item("https://updates.example.jp/updates/old/Zunka-1.4.2-210.zip"), false},
      {"another host", item("https://cdn.example.jp/updates/Zunka-1.4.2-210.zip"), false},
      {"plain http", item("http://updates.example.jp/updates/Zunka-1.4.2-210.zip"), false},
      {"lower-case name", item("https://updates.example.jp/updates/zunka-1.4.2-210.zip"), false},
      {"another version", item("https://updates.example.jp/updates/Zunka-1.4.2-211.zip"), false},
      {"not a URL", item("updates/Zunka-1.4.2-210.zip"), false},
      {"information only", informational, false},
      {"not the application", otherType, false},
      {"no archive", noArchive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpdateItemAcceptance::accepts(kFeed, c.item), c.accepted);
  }
  // The default port must also match when the feed, not the archive, writes 443 out.
  EXPECT_TRUE(UpdateItemAcceptance::accepts(
      "https://updates.example.jp:443/updates/feed.json",
      item("https://updates.example.jp/updates/Zunka-1.4.2-210.zip")));
  EXPECT_EQ(UpdateItemAcceptance::expectedArchiveName(item("")), "Zunka-1.4.2-210.zip");
}

TEST(UpdateRelaunchPostponer, WaitsForTheRecordingToEnd) {
  ManualExecutor executor;
  bool recording = false;
  int relaunches = 0;
  // The flag is captured by reference, so changing it later changes what the next poll sees.
  UpdateRelaunchPostponer postponer(executor, [&] { return recording; });
  EXPECT_FALSE(postponer.postpone([&] { relaunches += 1; })) << "not recording: relaunch now";
  EXPECT_EQ(relaunches, 0);

  recording = true;
  EXPECT_TRUE(postponer.postpone([&] { relaunches += 1; }));
  executor.runUntilIdle();
  executor.advance(10s);
  EXPECT_EQ(relaunches, 0);
  recording = false;
  // The recording was still on at the 10 s poll, so the next one is due at 11 s: nothing runs
  // after 999 ms, and the last millisecond brings it.
  executor.advance(999ms);
  EXPECT_EQ(relaunches, 0);
  executor.advance(1ms);
  EXPECT_EQ(relaunches, 1) << "within a second of the end";
  EXPECT_FALSE(postponer.waiting());
}

TEST(UpdateRelaunchPostponer, ASecondRequestReplacesTheFirst) {
  ManualExecutor executor;
  bool recording = true;
  std::vector<int> relaunched;
  UpdateRelaunchPostponer postponer(executor, [&] { return recording; });
  postponer.postpone([&] { relaunched.push_back(1); });
  executor.runUntilIdle();
  // The first task is still inside its one-second sleep here, so the second request has a live
  // task to cancel.
  executor.advance(500ms);
  postponer.postpone([&] { relaunched.push_back(2); });
  executor.runUntilIdle();
  recording = false;
  // Long enough for both tasks to poll again, so a first task left alive would add a 1 to the
  // list.
  executor.advance(2s);
  EXPECT_EQ(relaunched, std::vector<int>{2});
}

TEST(UpdateRelaunchPostponer, GoingAwayDropsTheWaitingRelaunch) {
  ManualExecutor executor;
  bool recording = true;
  int relaunches = 0;
  {
    UpdateRelaunchPostponer postponer(executor, [&] { return recording; });
    postponer.postpone([&] { relaunches += 1; });
    executor.runUntilIdle();
  }
  // The recording ends only after the postponer is gone, so a surviving task would relaunch within
  // the next five seconds.
  recording = false;
  executor.advance(5s);
  EXPECT_EQ(relaunches, 0);
}

}  // namespace update_rules_test
}  // namespace norvale
