#include <gtest/gtest.h>

#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "features/meetings/activity/MeetingActivityInvitationObserver.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

MeetingActivityProcessSample zoom(bool input) {
  MeetingActivityProcessSample sample;
  sample.object = 5;
  sample.pid = 4242;
  sample.bundle = "us.zoom.xos";
  sample.input = input;
  if (input) sample.inputDevices = {2};
  return sample;
}

// Readers whose readings either answer at once from `answer` or wait in
// `pending` for the test to finish them.
struct FakeReaders {
  std::function<MeetingActivityRead(int reading)> answer;
  std::vector<Completion<MeetingActivityRead>> pending = {};
  int made = 0;
  int readings = 0;

  static Task<MeetingActivityRead> read(FakeReaders* readers) {
    const int reading = readers->readings++;
    if (readers->answer) co_return readers->answer(reading);
    co_return co_await CompletionAwaiter<MeetingActivityRead>(
        [readers](Completion<MeetingActivityRead> completion, const TaskContext&) {
          readers->pending.push_back(completion);
          return std::function<void()>(
              [completion] { completion.reject(std::make_exception_ptr(CancellationError())); });
        });
  }
  MeetingActivityInvitationObserver::ReaderFactory factory() {
    return [this] {
      ++made;
      return [this] { return read(this); };
    };
  }
};

// Zoom idle at the first reading, then recording: the third reading offers.
MeetingActivityRead zoomStartsRecording(int reading) {
  return MeetingActivityRead{{zoom(reading > 0)}, false};
}

struct ObserverFixture : ::testing::Test {
  ManualExecutor executor;
  FakeReaders readers;
  MeetingActivityInvitationObserver observer{executor, readers.factory()};
  std::vector<std::optional<MeetingActivityInvitation>> told;
  bool allowed = true;

  void SetUp() override {
    observer.setOnInvitation([this](const auto& invitation) { told.push_back(invitation); });
  }
  std::uint64_t now() const {
    return static_cast<std::uint64_t>(executor.clock().now(ClockKind::uptime).count());
  }
  void startObserving() {
    observer.start({}, [this] { return allowed; });
    told.clear();  // the stop inside start tells of no offer
  }
  // Starts and runs until the offer is shown; returns its time.
  std::uint64_t offerShown() {
    readers.answer = zoomStartsRecording;
    startObserving();
    EXPECT_TRUE(executor.runUntil([&] { return observer.invitation().has_value(); }, 10s));
    return now();
  }
};

TEST_F(ObserverFixture, ShowsAnOfferOnTheThirdReadingAndWithdrawsItAfterThirtySeconds) {
  const std::uint64_t shownAt = offerShown();
  ASSERT_EQ(told.size(), 1u);
  ASSERT_TRUE(told[0]);
  EXPECT_EQ(told[0]->source, MeetingActivitySourceKind::zoom);
  EXPECT_EQ(told[0]->createdAt, shownAt);
  EXPECT_EQ(readers.readings, 3);
  EXPECT_EQ(readers.made, 1);  // one reader for every reading

  executor.advance(29s);
  EXPECT_TRUE(observer.invitation());
  EXPECT_EQ(told.size(), 1u);
  executor.advance(1s);  // the tick at exactly 30 s withdraws it
  EXPECT_FALSE(observer.invitation());
  ASSERT_EQ(told.size(), 2u);
  EXPECT_FALSE(told[1]);
  EXPECT_TRUE(observer.observing());
}

TEST_F(ObserverFixture, ConsumesOnlyTheShownCurrentOfferWhileAllowed) {
  struct Case {
    const char* name;
    Nanoseconds after;
    bool ownToken;
    bool allowed;
    bool accepted;
  };
  const Case cases[] = {
      {"own token at 29.9 s", 29'900ms, true, true, true},
      {"own token at 30 s", 30s, true, true, false},
      {"a foreign token", 1s, false, true, false},
      {"observing no longer allowed", 1s, true, false, false},
  };
  for (const Case& c : cases) {
    ManualExecutor executor;
    FakeReaders readers{zoomStartsRecording};
    MeetingActivityInvitationObserver observer(executor, readers.factory());
    bool allowed = true;
    observer.start({}, [&] { return allowed; });
    ASSERT_TRUE(executor.runUntil([&] { return observer.invitation().has_value(); }, 10s));
    const MeetingActivityInvitation shown = *observer.invitation();
    // The loop's last tick comes 100 ms before the consume, and does not
    // withdraw the offer: only consume's own tests decide.
    executor.jump(ClockKind::uptime, c.after - 100ms);
    executor.jump(ClockKind::uptime, 100ms);
    ASSERT_TRUE(observer.invitation()) << c.name;
    allowed = c.allowed;
    auto consumed = observer.consume(c.ownToken ? shown.token : crypto::UUID::random());
    EXPECT_EQ(consumed.has_value(), c.accepted) << c.name;
    if (consumed) EXPECT_EQ(*consumed, shown) << c.name;
    // A refused consume leaves the shown offer in place.
    EXPECT_EQ(observer.invitation().has_value(), !c.accepted) << c.name;
  }
}

TEST_F(ObserverFixture, StopWhileReadingDropsTheResult) {
  startObserving();
  executor.runUntilIdle();
  ASSERT_EQ(readers.pending.size(), 1u);
  ASSERT_TRUE(observer.reading());
  observer.stop(MeetingActivityInvitationObserver::PolicyMemory::forget);
  ASSERT_EQ(told.size(), 1u);  // the stop's own withdrawal
  EXPECT_FALSE(told[0]);
  // The cancelled reading completes later; its result reaches nobody.
  readers.pending[0].resolve(zoomStartsRecording(1));
  executor.runUntilIdle();
  EXPECT_FALSE(observer.reading());
  EXPECT_FALSE(observer.observing());
  EXPECT_EQ(told.size(), 1u);
  executor.advance(5s);
  EXPECT_EQ(readers.readings, 1);
}

TEST_F(ObserverFixture, StartRefusedByTheOwnerRunsNothing) {
  allowed = false;
  readers.answer = zoomStartsRecording;
  observer.start({}, [this] { return allowed; });
  ASSERT_EQ(told.size(), 1u);
  EXPECT_FALSE(told[0]);
  executor.advance(10s);
  EXPECT_EQ(readers.readings, 0);
  EXPECT_FALSE(observer.observing());
}

TEST_F(ObserverFixture, OwnerRefusingBetweenTicksStopsAndWithdraws) {
  offerShown();
  ASSERT_EQ(told.size(), 1u);
  allowed = false;
  executor.advance(1s);
  EXPECT_FALSE(observer.observing());
  EXPECT_FALSE(observer.invitation());
  ASSERT_EQ(told.size(), 2u);
  EXPECT_FALSE(told[1]);
  // The stop suspended the policy: resuming with Zoom still recording is a
  // first reading again, and that use is not offered.
  allowed = true;
  startObserving();
  executor.advance(10s);
  EXPECT_TRUE(told.empty());
}

TEST_F(ObserverFixture, DisabledKindsAreNotOffered) {
  readers.answer = zoomStartsRecording;
  observer.start({MeetingActivitySourceKind::zoom}, [this] { return allowed; });
  told.clear();
  executor.advance(10s);
  EXPECT_GE(readers.readings, 10);
  EXPECT_TRUE(told.empty());
}

TEST_F(ObserverFixture, TicksNeverQueueReadingsAndAStuckOneIsAbandoned) {
  startObserving();
  executor.runUntilIdle();
  ASSERT_EQ(readers.pending.size(), 1u);
  executor.advance(1s);  // a reading under way for 1 s: the tick waits
  EXPECT_EQ(readers.pending.size(), 1u);
  executor.advance(1s);  // 2 s: given up, with a new reader
  ASSERT_EQ(readers.pending.size(), 2u);
  EXPECT_EQ(readers.made, 2);
  // The abandoned reading was cancelled and its late answer is ignored; the
  // new one goes on.
  readers.pending[0].resolve(zoomStartsRecording(1));
  executor.runUntilIdle();
  EXPECT_TRUE(observer.reading());
  readers.answer = zoomStartsRecording;
  readers.pending[1].resolve(zoomStartsRecording(0));
  executor.runUntilIdle();
  EXPECT_FALSE(observer.reading());
  // Idle, then recording twice: the offer follows from the new reader.
  EXPECT_TRUE(executor.runUntil([&] { return observer.invitation().has_value(); }, 10s));
}

TEST_F(ObserverFixture, ASecondOfferWhileOneIsShownIsDropped) {
  // Zoom recording from the second reading; Teams starts once the Zoom
  // offer is shown, and its offer is dropped.
  int shownAt = -1;
  readers.answer = [&](int reading) {
    MeetingActivityRead read{{zoom(reading > 0)}, false};
    if (shownAt >= 0 && reading > shownAt) {
      read.processes[0].input = false;
      read.processes[0].inputDevices.clear();
      MeetingActivityProcessSample teams;
      teams.object = 9;
      teams.pid = 99;
      teams.bundle = "com.microsoft.teams2";
      teams.input = reading > shownAt + 1;
      if (teams.input) teams.inputDevices = {2};
      read.processes.push_back(teams);
    }
    return read;
  };
  startObserving();
  ASSERT_TRUE(executor.runUntil([&] { return observer.invitation().has_value(); }, 10s));
  shownAt = readers.readings - 1;
  executor.advance(5s);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(observer.invitation()->source, MeetingActivitySourceKind::zoom);
  // Once the Zoom offer goes, Teams is not offered: its start was consumed.
  observer.dismiss();
  executor.advance(5s);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_FALSE(told[1]);
}

}  // namespace
}  // namespace norvale
